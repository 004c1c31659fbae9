// The install helper through its client, started directly as root (pkexec asks a person, so tests
// run where the caller already is root).
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/security/authorization/Authorization.h"
#include "lodrin/security/installhelper/InstallHelperClient.h"
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn below, so the helper
// sees variables set with qputenv just before.
extern char** environ;

using namespace lodrin::security;
using namespace lodrin::security::installhelper;

namespace {

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave only that function and the test would go on.
#define REQUIRE_ROOT()                                                                                                 \
    if (::geteuid() != 0)                                                                                              \
    GTEST_SKIP() << "the helper is started directly only by root; elsewhere pkexec would ask "                         \
                    "a person to authenticate"

class InstallHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is only named here, not created. An accepted install makes it, and a refused
        // one can be checked by its absence.
        m_folder = m_root.root() + "/Library/PreferencePanes";
        m_options.helperPath = QStringLiteral(TESSARY_TEST_HELPER);
        // The helper takes the temporary root as its system root, so installs land below it and
        // not in the real all-users folders.
        m_options.helperArguments = { QStringLiteral("--root"), m_root.root() };
    }

    // A pane bundle with a manifest, a library, a resource and a relative link inside.
    QString makeBundle(const QString& folder, const QString& name, const QString& version,
        const QVariantMap& manifestOverride = {}) const
    {
        // An existing bundle of the same name is written over, not emptied first; a test that
        // wants a fresh one removes the old folder before.
        const QString path = folder + "/" + name;
        QDir().mkpath(path + "/Resources");
        QVariantMap manifest { { "LDBundleIdentifier", "com.example.pane" }, { "LDBundleExecutable", "libpane.so" },
            { "LDBundleName", "Pane" }, { "LDBundleVersion", version } };
        // An override with an invalid QVariant removes its key, so { "LDBundleIdentifier",
        // QVariant() } gives a manifest without an identifier. A valid value replaces or adds one.
        for (auto it = manifestOverride.begin(); it != manifestOverride.end(); ++it) {
            if (it.value().isValid())
                manifest.insert(it.key(), it.value());
            else
                manifest.remove(it.key());
        }
        write(path + "/Info.plist", lodrin::plist::writeXml(manifest));
        // The literal is split after \x7f because a hex escape takes in as many hex digits as
        // follow, and the E of ELF is one. The version at the end lets a test tell which copy is
        // installed.
        write(path + "/libpane.so",
            "\x7f"
            "ELF library "
                + version.toUtf8());
        // The library gets mode 0700 here, while the install test expects 0755, so the installed
        // mode cannot be a mere copy of the source's.
        QFile::setPermissions(path + "/libpane.so", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(path + "/Resources/icon.png", "icon");
        QFile::link("Resources/icon.png", path + "/icon.png");
        return path;
    }

    // ASSERT_TRUE needs a function returning void. When it fails it leaves write() only, and the
    // calling test goes on.
    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    // A file that cannot be opened reads as empty, so comparing it with expected contents fails
    // instead of needing a check of its own.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs one call of the client and waits for its completion on the main thread.
    InstallHelperReply await(
        const std::function<void(InstallHelperClient::Completion, InstallHelperClient::Step)>& call,
        bool* authorizedFirst = nullptr)
    {
        // Completions are counted rather than flagged, so that a second one shows up in the check
        // after the wait.
        int completions = 0;
        bool authorized = false;
        bool authorizedBeforeCompletion = false;
        InstallHelperReply reply;
        call(
            [&](const InstallHelperReply& r) {
                EXPECT_TRUE(lodrin::dispatch::isMainThread());
                // The flag is copied at the moment of completion, so an authorization step that
                // arrives later does not count as having come first.
                authorizedBeforeCompletion = authorized;
                reply = r;
                ++completions;
            },
            [&] {
                EXPECT_TRUE(lodrin::dispatch::isMainThread());
                authorized = true;
            });
        // The callbacks arrive through the main thread's event loop, which qWaitFor keeps running.
        // They write to the locals above, so they must not run after this function returns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 20000));
        // A second completion would come from the helper's connection; nothing marks its absence but a
        // moment's wait.
        QTest::qWait(50);
        EXPECT_EQ(completions, 1);
        if (authorizedFirst) *authorizedFirst = authorizedBeforeCompletion;
        return reply;
    }

    InstallHelperReply install(const QString& source, bool* authorizedFirst = nullptr)
    {
        // The client is a local that outlives await(), since the call inside it only starts the
        // work and the callbacks come later.
        InstallHelperClient client(m_options);
        return await(
            [&](auto completion, auto step) { client.install(source, m_folder, completion, step); }, authorizedFirst);
    }

    InstallHelperReply uninstall(const QString& path, const QString& destination = {})
    {
        InstallHelperClient client(m_options);
        return await([&](auto completion, auto step) { client.uninstall(path, destination, completion, step); });
    }

    // The request is written out as JSON instead of going through install() or uninstall(), so
    // tests can give fields and paths freely, unknown fields included.
    InstallHelperReply send(const QJsonObject& request)
    {
        return sendRaw(QJsonDocument(request).toJson(QJsonDocument::Compact), true);
    }

    InstallHelperReply sendRaw(const QByteArray& bytes, bool framed)
    {
        QByteArray input;
        // A frame is a four-byte length, highest byte first, and then the bytes. A request of 300
        // bytes starts with 00 00 01 2c. Unframed input goes out as it is, so a test can supply a
        // wrong header or none.
        if (framed) {
            const auto size = static_cast<quint32>(bytes.size());
            for (int shift = 24; shift >= 0; shift -= 8)
                input.append(static_cast<char>((size >> shift) & 0xff));
        }
        input.append(bytes);
        return InstallHelperClient::exchange(m_options, input);
    }

    // Entries of the all-users folder, hidden ones included (temporary copies must not stay).
    QStringList folderEntries() const
    {
        // System adds entries such as pipes and dangling links, which a plain listing leaves out.
        // A folder that does not exist lists as empty too, so an empty result also fits a helper
        // that never created it.
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    testsupport::TempRoot m_root;
    QString m_folder;
    InstallHelperClient::Options m_options;
};

TEST_F(InstallHelperTest, InstallsReplacesAndRemovesForAllUsers)
{
    REQUIRE_ROOT();
    const QString source = makeBundle(m_root.home() + "/Downloads", "Pane.prefPane", "1.0");

    bool authorizedFirst = false;
    InstallHelperReply reply = install(source, &authorizedFirst);
    ASSERT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_TRUE(authorizedFirst);
    const QString installed = m_folder + "/Pane.prefPane";
    // Both sides are made canonical, so a symbolic link somewhere above the temporary root makes
    // no difference.
    EXPECT_EQ(QFileInfo(reply.path).canonicalFilePath(), QFileInfo(installed).canonicalFilePath());
    EXPECT_EQ(read(installed + "/libpane.so"),
        QByteArray("\x7f"
                   "ELF library 1.0"));
    // symLinkTarget() resolves the relative target against the folder of the link, so this holds
    // only if the link leads into the installed copy and not back to the source.
    EXPECT_EQ(
        QFileInfo(installed + "/icon.png").symLinkTarget(), QFileInfo(installed + "/Resources/icon.png").filePath());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(installed + "/libpane.so").constData(), &st), 0);
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so none of them may
    // be set on the installed file either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(::stat(QFile::encodeName(installed + "/Info.plist").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // A newer version replaces the old copy; nothing of the old or of the temporary copy stays.
    write(installed + "/stale", "from 1.0");
    // The source is rebuilt under the same name with other contents. The stale file exists only in
    // the installed copy, so it would survive a helper that merged the new files into the old
    // folder.
    QDir(source).removeRecursively();
    makeBundle(m_root.home() + "/Downloads", "Pane.prefPane", "2.0");
    reply = install(source);
    ASSERT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_EQ(read(installed + "/libpane.so"),
        QByteArray("\x7f"
                   "ELF library 2.0"));
    EXPECT_FALSE(QFileInfo::exists(installed + "/stale"));
    EXPECT_EQ(folderEntries(), QStringList { "Pane.prefPane" });

    // Removal hands the bundle back to the caller at the destination, then deletes it.
    const QString destination = m_root.home() + "/tmp-removal/Pane.prefPane";
    // Just the parent of the destination is made; the bundle folder itself has to come from the
    // helper.
    QDir().mkpath(m_root.home() + "/tmp-removal");
    reply = uninstall(installed, destination);
    ASSERT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_EQ(reply.path, destination);
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_EQ(read(destination + "/libpane.so"),
        QByteArray("\x7f"
                   "ELF library 2.0"));

    // Without a destination the bundle is simply removed.
    ASSERT_EQ(install(source).status, StatusOK);
    ASSERT_EQ(uninstall(installed).status, StatusOK);
    EXPECT_TRUE(folderEntries().isEmpty());
}

TEST_F(InstallHelperTest, RefusesSourcesThatAreNoPlainValidBundle)
{
    REQUIRE_ROOT();
    const QString downloads = m_root.home() + "/Downloads";
    const QString good = makeBundle(downloads, "Good.prefPane", "1.0");
    makeBundle(downloads, ".prefPane", "1.0");
    makeBundle(downloads, "Pane.bundle", "1.0");
    makeBundle(downloads, "NoId.prefPane", "1.0", { { "LDBundleIdentifier", QVariant() } });
    makeBundle(downloads, "NoLib.prefPane", "1.0", { { "LDBundleExecutable", QVariant() } });
    QDir().mkpath(downloads + "/Empty.prefPane");
    // The target is a valid bundle, so the refusal is for the source itself being a link.
    QFile::link(good, downloads + "/Linked.prefPane");
    // makeBundle returns the path of the new bundle, so the link is placed inside a bundle that is
    // valid apart from it.
    QFile::link("/etc/passwd", makeBundle(downloads, "LinkOut.prefPane", "1.0") + "/passwd");
    // Read from the top of LinkUp.prefPane, the first ".." is Downloads and the second is the home
    // folder, so the target lies outside the bundle.
    QFile::link("../../Good.prefPane", makeBundle(downloads, "LinkUp.prefPane", "1.0") + "/up");
    // Each link stays inside when read on its own, but "b" is itself a link to the top: "a" leads out.
    const QString chain = makeBundle(downloads, "LinkChain.prefPane", "1.0");
    // Read as text, x/b/../.. comes back to the top of the bundle. Followed for real, x/b is
    // already the top, so the two steps up lead to Downloads and then to the home folder. A check
    // that only tidies the text would let this pass.
    QDir().mkpath(chain + "/x");
    QFile::link("..", chain + "/x/b");
    QFile::link("b/../..", chain + "/x/a");
    const QString fifoBundle = makeBundle(downloads, "Fifo.prefPane", "1.0");
    // Opening a pipe for reading blocks until somebody writes to it, so a helper that treated it
    // as a plain file would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoBundle + "/pipe").constData(), 0644), 0);
    write(downloads + "/File.prefPane", "not a folder");

    // The first six fail on the last part of the path alone: an empty name, a bare suffix, "..", a
    // trailing slash, a foreign suffix and a control character. Good.prefPane exists and is valid,
    // yet its trailing slash is enough for a refusal.
    const struct {
        QString source;
        int status;
    } cases[] = {
        { downloads + "/", StatusBadName },
        { downloads + "/.prefPane", StatusBadName },
        { downloads + "/..", StatusBadName },
        { downloads + "/Good.prefPane/", StatusBadName },
        { downloads + "/Pane.bundle", StatusBadName },
        { downloads + "/Bad\x01Name.prefPane", StatusBadName },
        { downloads + "/Missing.prefPane", StatusNotFound },
        { downloads + "/NoId.prefPane", StatusInvalidBundle },
        { downloads + "/NoLib.prefPane", StatusInvalidBundle },
        { downloads + "/Empty.prefPane", StatusInvalidBundle },
        { downloads + "/Linked.prefPane", StatusInvalidBundle },
        { downloads + "/LinkOut.prefPane", StatusInvalidBundle },
        { downloads + "/LinkUp.prefPane", StatusInvalidBundle },
        { downloads + "/LinkChain.prefPane", StatusInvalidBundle },
        { downloads + "/Fifo.prefPane", StatusInvalidBundle },
        { downloads + "/File.prefPane", StatusInvalidBundle },
        { "relative/Good.prefPane", StatusMalformedRequest },
    };
    for (const auto& c : cases) {
        const InstallHelperReply reply = send({ { "request", "install" }, { "source", c.source } });
        EXPECT_EQ(reply.status, c.status) << c.source.toStdString() << ": " << reply.message.toStdString();
        // The folder is checked after each case, so a leftover copy is reported with the source
        // that caused it.
        EXPECT_TRUE(folderEntries().isEmpty())
            << c.source.toStdString() << " left " << folderEntries().join(", ").toStdString();
    }
}

// The helper reads a bundle in a child process. Once that child is reaped its process id may belong
// to an unrelated process, which a root helper must never signal. A probe preloaded into the helper
// records such signals; each bundle here is refused only after it was read completely.
TEST_F(InstallHelperTest, NeverSignalsAReaderItHasReaped)
{
    REQUIRE_ROOT();
    const QString downloads = m_root.home() + "/Downloads";
    // Neither fault shows from the name or the type of the source: one needs the manifest, the
    // other the links inside, so a reader child has to run first.
    const QString noId = makeBundle(downloads, "NoId.prefPane", "1.0", { { "LDBundleIdentifier", QVariant() } });
    const QString chain = makeBundle(downloads, "LinkChain.prefPane", "1.0");
    QDir().mkpath(chain + "/x");
    QFile::link("..", chain + "/x/b");
    QFile::link("b/../..", chain + "/x/a");

    const QString probe = m_root.root() + "/probe";
    // The options are taken before the block changes them, so the probe's setting is added to what
    // the sanitizer was already given.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    {
        // LD_PRELOAD acts when a program starts, so it reaches the helpers started inside this
        // block and leaves the running test process as it is.
        ScopedEnv preload("LD_PRELOAD", TESSARY_REAPED_CHILD_PROBE);
        ScopedEnv probeFile("TESSARY_REAPED_PROBE", probe);
        // Under the address sanitizer the probe comes before its runtime.
        ScopedEnv asan("ASAN_OPTIONS", (asanOptions + ":verify_asan_link_order=0").constData());
        for (const QString& source : { noId, chain }) {
            const InstallHelperReply reply = send({ { "request", "install" }, { "source", source } });
            EXPECT_EQ(reply.status, StatusInvalidBundle) << source.toStdString() << ": " << reply.message.toStdString();
        }
    }
    const QByteArray recorded = read(probe);
    // Without this line the next check would prove nothing: a probe that was not loaded records no
    // signals either.
    ASSERT_TRUE(recorded.startsWith("loaded\n")) << "the probe was not loaded into the helper";
    EXPECT_FALSE(recorded.contains("signalled")) << recorded.toStdString();
    EXPECT_TRUE(folderEntries().isEmpty()) << folderEntries().join(", ").toStdString();
}

// Each kind of bundle goes to the all-users folder of its kind, and is removed only from there.
TEST_F(InstallHelperTest, InstallsEachKindIntoItsOwnFolder)
{
    REQUIRE_ROOT();
    const QString effects = m_root.root() + "/Library/Screen Effects";
    const QString effect = makeBundle(m_root.home(), "Glow.screenEffect", "1.0");
    // The destination is named here because the fixture's install() gives the pane folder, which
    // does not fit a screen effect.
    InstallHelperReply reply = send({ { "request", "install" }, { "source", effect }, { "destination", effects } });
    ASSERT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    const QString installed = effects + "/Glow.screenEffect";
    EXPECT_EQ(QFileInfo(reply.path).canonicalFilePath(), QFileInfo(installed).canonicalFilePath());
    EXPECT_EQ(read(installed + "/libpane.so"),
        QByteArray("\x7f"
                   "ELF library 1.0"));
    EXPECT_TRUE(folderEntries().isEmpty());
    ASSERT_EQ(install(makeBundle(m_root.home(), "Pane.prefPane", "1.0")).status, StatusOK);

    // A bundle lying in the folder of another kind is not removed from there.
    makeBundle(effects, "Stray.prefPane", "1.0");
    // Both bundles are complete and lie directly in an all-users folder, so the suffix not
    // matching the folder is what is left to refuse them for.
    makeBundle(m_folder, "Stray.screenEffect", "1.0");
    EXPECT_EQ(send({ { "request", "uninstall" }, { "path", effects + "/Stray.prefPane" } }).status, StatusBadName);
    EXPECT_EQ(send({ { "request", "uninstall" }, { "path", m_folder + "/Stray.screenEffect" } }).status, StatusBadName);
    EXPECT_TRUE(QFileInfo::exists(effects + "/Stray.prefPane/Info.plist"));

    reply = uninstall(installed);
    ASSERT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installed));
    // The exact list shows both that the pane was untouched by the effect's removal and that the
    // stray bundle outlived its refused uninstall.
    EXPECT_EQ(folderEntries(), (QStringList { "Pane.prefPane", "Stray.screenEffect" }));
}

// The client says where it will look for the bundle. A helper whose folder is another one (another
// system root) refuses rather than install where the client never looks.
TEST_F(InstallHelperTest, RefusesAnInstallTheClientExpectsElsewhere)
{
    REQUIRE_ROOT();
    const QString source = makeBundle(m_root.home(), "Pane.prefPane", "1.0");
    const QString otherRoot = m_root.root() + "/other";
    // This folder really exists, so its refusal cannot come from a missing path. The other cases
    // are a missing folder, the folder of another kind and the file system root.
    QDir().mkpath(otherRoot + "/Library/PreferencePanes");
    for (const QString& expected : { otherRoot + "/Library/PreferencePanes", otherRoot + "/Library/Missing",
             m_root.root() + "/Library/Screen Effects", QString("/") }) {
        const InstallHelperReply reply
            = send({ { "request", "install" }, { "source", source }, { "destination", expected } });
        EXPECT_EQ(reply.status, StatusConfiguration) << expected.toStdString() << ": " << reply.message.toStdString();
        EXPECT_TRUE(folderEntries().isEmpty());
        // The folder the client named must stay empty as well: a refusal must not turn into an
        // install at the other place.
        EXPECT_TRUE(QDir(otherRoot + "/Library/PreferencePanes").isEmpty());
    }
    // The same folder written another way is the same folder.
    const InstallHelperReply reply = send({ { "request", "install" }, { "source", source },
        { "destination", m_root.root() + "/Library/../Library/PreferencePanes/" } });
    // The destination goes through Library and back and ends in a slash, so it matches only when
    // folders are compared after resolving, not as text.
    EXPECT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_EQ(folderEntries(), QStringList { "Pane.prefPane" });
}

TEST_F(InstallHelperTest, RefusesToInstallTheInstalledCopyOverItself)
{
    REQUIRE_ROOT();
    const QString source = makeBundle(m_root.home(), "Pane.prefPane", "1.0");
    ASSERT_EQ(install(source).status, StatusOK);
    const QString installed = m_folder + "/Pane.prefPane";

    // The installed copy itself, and the same copy reached through a link to the folder.
    QFile::link(m_folder, m_root.home() + "/panes");
    // The second path differs from the first as text and names the same folder. An install
    // replaces the old copy, so going on would remove the very bundle being read.
    for (const QString& path : { installed, m_root.home() + "/panes/Pane.prefPane" }) {
        const InstallHelperReply reply = send({ { "request", "install" }, { "source", path } });
        EXPECT_EQ(reply.status, StatusSourceIsDestination) << path.toStdString();
        // The status alone would not show a copy that was damaged before the refusal, so the
        // contents are read again.
        EXPECT_EQ(read(installed + "/libpane.so"),
            QByteArray("\x7f"
                       "ELF library 1.0"));
        EXPECT_EQ(folderEntries(), QStringList { "Pane.prefPane" });
    }
}

TEST_F(InstallHelperTest, RemovesOnlyDirectChildrenOfTheAllUsersFolder)
{
    REQUIRE_ROOT();
    ASSERT_EQ(install(makeBundle(m_root.home(), "Pane.prefPane", "1.0")).status, StatusOK);
    // The bundle has a proper name and manifest, so its location is the reason for refusing it.
    const QString outside = makeBundle(m_root.root() + "/Library/Other", "Outside.prefPane", "1.0");
    makeBundle(m_folder + "/Pane.prefPane", "Nested.prefPane", "1.0");
    QFile::link(outside, m_folder + "/Linked.prefPane");
    write(m_folder + "/Plain.prefPane", "a file");

    // The folder itself has Library as its parent and counts as outside, while "/.." below it
    // fails on its name. Linked.prefPane lies in the folder but leads out of it. A plain file has
    // a good name and place and is refused for not being a bundle.
    const struct {
        QString path;
        int status;
    } cases[] = {
        { m_folder + "/../Other/Outside.prefPane", StatusOutsideFolder },
        { m_folder + "/../../Library/Other/Outside.prefPane", StatusOutsideFolder },
        { outside, StatusOutsideFolder },
        { m_folder + "/Pane.prefPane/Nested.prefPane", StatusOutsideFolder },
        { m_folder + "/Linked.prefPane", StatusOutsideFolder },
        { m_folder + "/..", StatusBadName },
        { m_folder, StatusOutsideFolder },
        { m_folder + "/Missing.prefPane", StatusNotFound },
        { m_folder + "/Plain.prefPane", StatusInvalidBundle },
        { "Pane.prefPane", StatusMalformedRequest },
    };
    for (const auto& c : cases) {
        const InstallHelperReply reply = send({ { "request", "uninstall" }, { "path", c.path } });
        EXPECT_EQ(reply.status, c.status) << c.path.toStdString() << ": " << reply.message.toStdString();
    }
    // A refusal has to leave its target alone: the bundle outside, the nested one and the link are
    // still there.
    EXPECT_TRUE(QFileInfo::exists(outside + "/Info.plist"));
    EXPECT_TRUE(QFileInfo::exists(m_folder + "/Pane.prefPane/Nested.prefPane/Info.plist"));
    EXPECT_TRUE(QFileInfo(m_folder + "/Linked.prefPane").isSymLink());

    // "." and ".." inside a path are judged after resolving: this one names the installed bundle.
    const InstallHelperReply reply
        = send({ { "request", "uninstall" }, { "path", m_folder + "/../PreferencePanes/Pane.prefPane" } });
    EXPECT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/Pane.prefPane"));
}

TEST_F(InstallHelperTest, TakesTheCallerFromTheProcessNotFromTheRequest)
{
    REQUIRE_ROOT();
    ASSERT_EQ(install(makeBundle(m_root.home(), "Pane.prefPane", "1.0")).status, StatusOK);
    const QString destination = m_root.home() + "/Removed.prefPane";
    const InstallHelperReply reply = send({ { "request", "uninstall" }, { "path", m_folder + "/Pane.prefPane" },
        { "destination", destination }, { "uid", 4242 }, { "userID", 4242 } });
    ASSERT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(destination + "/Info.plist").constData(), &st), 0);
    // The bundle handed back belongs to the user who started the helper, not to the 4242 given
    // twice in the request.
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A helper whose pkexec user differs from the peer of its channel serves nobody.
    qputenv("PKEXEC_UID", QByteArray::number(::geteuid() + 4242));
    // The test runs as root, so the variable holds 0 + 4242 = 4242 while the other end of the
    // channel belongs to user 0. The request itself would be valid, which leaves the mismatch as
    // the reason.
    const InstallHelperReply refused = send({ { "request", "install" }, { "source", destination } });
    // The variable is cleared before the checks, since helpers started by later tests would
    // inherit it.
    qunsetenv("PKEXEC_UID");
    EXPECT_EQ(refused.status, StatusCallerRefused);
    EXPECT_TRUE(folderEntries().isEmpty());
}

// A helper started by pkexec runs as root for a caller of another user: it must not take an explicit
// root from that caller. The caller is made by a child that becomes "nobody" and creates the channel.
TEST_F(InstallHelperTest, APkexecHelperRefusesAnExplicitRootFromItsCaller)
{
    REQUIRE_ROOT();
    const uid_t nobody = 65534;
    // The child makes its channel under another user and passes it back over this second pair.
    // Close-on-exec keeps the pair out of the helper started later.
    int carrier[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, carrier), 0);
    // The user is changed in a child because giving up root this way cannot be undone, and the
    // test process still needs root to start the helper.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int channel[2];
        // The group goes first, because after the change of user the process may no longer change
        // it. The channel comes last: a socket pair keeps the credentials its maker had at that
        // moment, and these are what the helper sees as its peer.
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0
            || ::socketpair(AF_UNIX, SOCK_STREAM, 0, channel) != 0)
            std::_Exit(1);
        // On a stream socket descriptors travel along with ordinary data, so at least one byte has
        // to be sent with them.
        char byte = 'c';
        iovec iov { &byte, 1 };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof channel)] = {};
        msghdr message {};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof channel);
        std::memcpy(CMSG_DATA(header), channel, sizeof channel);
        // _Exit leaves without running exit handlers or destructors, which belong to the parent's
        // copy of the test program.
        std::_Exit(::sendmsg(carrier[1], &message, 0) == 1 ? 0 : 1);
    }
    char byte = 0;
    iovec iov { &byte, 1 };
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The received descriptors are new ones of this process and stay open when the child ends.
    // They are marked close-on-exec, so the helper gets just the one passed to it on purpose.
    ASSERT_EQ(::recvmsg(carrier[0], &message, MSG_CMSG_CLOEXEC), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int channel[2];
    std::memcpy(channel, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof channel);

    qputenv("PKEXEC_UID", QByteArray::number(nobody));
    // argv points into these byte arrays, so they have to stay alive and unchanged until the
    // spawn, and the list must end with a null pointer.
    std::vector<QByteArray> args { QByteArray(TESSARY_TEST_HELPER), "--root", QFile::encodeName(m_root.root()) };
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating onto descriptor 0 clears close-on-exec for the copy, so the helper finds its
    // channel as standard input.
    posix_spawn_file_actions_adddup2(&actions, channel[1], 0);
    pid_t helper = -1;
    // The helper gets its environment at this point, with PKEXEC_UID equal to the peer's user. The
    // two agree, so what remains to be refused is the explicit root.
    const int spawned = ::posix_spawn(&helper, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    qunsetenv("PKEXEC_UID");
    ::close(channel[1]);
    // posix_spawn returns an error number directly and does not use errno. This side's copy of the
    // helper's end is closed by now, so a helper that dies shows as end of input instead of a wait
    // for the whole timeout.
    ASSERT_EQ(spawned, 0);

    const auto frame = readFrame(channel[0], std::chrono::seconds(20));
    ::close(channel[0]);
    ::waitpid(helper, nullptr, 0);
    ASSERT_TRUE(frame.has_value());
    const auto reply = parseObject(*frame);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->value(kKeyReady).toBool());
    // The default of -1 keeps a reply without a status from reading as 0.
    EXPECT_EQ(reply->value(kKeyStatus).toInt(-1), StatusCallerRefused);
    EXPECT_FALSE(QFileInfo::exists(m_folder));
}

TEST_F(InstallHelperTest, AnswersMalformedRequestsWithAnError)
{
    REQUIRE_ROOT();
    // The length 6 is given because the text holds zero bytes. The header 00 10 00 00 announces
    // 1048576 bytes and two follow, so the expected status has to come from the header alone.
    const QByteArray oversizedHeader("\x00\x10\x00\x00{}", 6);
    // The cut case announces 00 00 01 00, which is 256 bytes, and sends five, so the input ends
    // inside the frame. The unframed empty case ends before a header. The framed ones arrive whole
    // and fail on their contents.
    const struct {
        const char* name;
        QByteArray bytes;
        bool framed;
        int status;
    } cases[] = {
        { "garbage", QByteArray("\xff\xfe garbage"), true, StatusMalformedRequest },
        { "no object", "[1, 2]", true, StatusMalformedRequest },
        { "empty", "", false, StatusMalformedRequest },
        { "cut short", QByteArray("\x00\x00\x01\x00{\"req", 9), false, StatusMalformedRequest },
        { "oversized", oversizedHeader, false, StatusTooLarge },
        { "unknown verb", R"({"request": "format-disk"})", true, StatusUnknownRequest },
        { "no verb", R"({"source": "/x/Pane.prefPane"})", true, StatusMalformedRequest },
        { "verb no text", R"({"request": 7})", true, StatusMalformedRequest },
        { "install without source", R"({"request": "install"})", true, StatusMalformedRequest },
        { "source no text", R"({"request": "install", "source": ["/x/Pane.prefPane"]})", true, StatusMalformedRequest },
        { "uninstall without path", R"({"request": "uninstall"})", true, StatusMalformedRequest },
        { "destination no text", R"({"request": "uninstall", "path": "/x/Pane.prefPane", "destination": 1})", true,
            StatusMalformedRequest },
    };
    for (const auto& c : cases) {
        const InstallHelperReply reply = sendRaw(c.bytes, c.framed);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.message.toStdString();
    }

    // A request larger than a frame may be is refused by the client side's framing too.
    EXPECT_FALSE(writeFrame(-1, QByteArray(kMaxFrameSize + 1, 'x')));
}

// pkexec hands its caller's resource limits on to the helper: a file-size limit must not cut a copy.
TEST_F(InstallHelperTest, CopiesWhateverFileSizeLimitTheCallerSet)
{
    REQUIRE_ROOT();
    const QString source = makeBundle(m_root.home(), "Pane.prefPane", "1.0");
    // At 65536 bytes this file is far above the limit of 1024 set below, so an inherited limit
    // would stop the copy partway.
    write(source + "/Resources/big", QByteArray(64 * 1024, 'x'));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, which lets the saved value be set
    // again afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const InstallHelperReply reply = send({ { "request", "install" }, { "source", source } });
    // The limit is restored before the checks, as it also holds for whatever this process writes
    // itself, such as the test's own output.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(reply.status, StatusOK) << reply.message.toStdString();
    EXPECT_EQ(read(m_folder + "/Pane.prefPane/Resources/big").size(), 64 * 1024);
    EXPECT_EQ(folderEntries(), QStringList { "Pane.prefPane" });
}

TEST_F(InstallHelperTest, LogsNoPathOrNameInTheOpen)
{
    REQUIRE_ROOT();
    lodrin::log::LogCapture log;
    // The word stands in both the folder and the bundle name, so leaking either one is noticed.
    // The suffix .bundle makes the request fail, which brings the error path under test.
    const QString source = makeBundle(m_root.home() + "/Secret Folder", "Secret.bundle", "1.0");
    EXPECT_EQ(install(source).status, StatusBadName);
    // The loop below would pass on an empty log, so there must be entries to look at.
    ASSERT_FALSE(log.entries().empty());
    for (const auto& entry : log.entries())
        EXPECT_EQ(entry.message.find("Secret"), std::string::npos) << entry.message;
}

TEST_F(InstallHelperTest, AnUnreachableHelperCompletesWithAnError)
{
    // The options are read when install() makes its client, so changing them here is early enough.
    // The source does not exist either, but the status expected is that of the failed start.
    m_options.helperPath = m_root.root() + "/no-such-helper";
    const InstallHelperReply reply = install(m_root.home() + "/Pane.prefPane");
    EXPECT_EQ(reply.status, kAuthorizationToolExecuteFailure);
}

TEST(InstallHelperNames, PlainBundleNames)
{
    // The limit is 255 bytes with the suffix: ".prefPane" has 9, so 246 + 9 = 255 passes and 247 +
    // 9 = 256 does not. The suffix may be in any case, must come last and needs a name before it,
    // and that name may not start with a dot.
    const struct {
        QByteArray name;
        bool plain;
    } cases[] = {
        { "Pane.prefPane", true },
        { "My Pane.PREFPANE", true },
        { "", false },
        { ".", false },
        { "..", false },
        { ".prefPane", false },
        { ".Hidden.prefPane", false },
        { "a/b.prefPane", false },
        { "Tab\t.prefPane", false },
        { "Del\x7f.prefPane", false },
        { "Pane.prefPane.zip", false },
        { "Glow.screenEffect", true },
        { "Glow.SCREENEFFECT", true },
        { ".screenEffect", false },
        { "Glow.effect", false },
        { QByteArray(246, 'a') + ".prefPane", true },
        { QByteArray(247, 'a') + ".prefPane", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPlainBundleName(c.name), c.plain) << c.name.toStdString();
}

} // namespace
