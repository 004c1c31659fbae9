// cmake --install as a packager stages it (DESTDIR) and as a user puts it under a prefix other than the
// configured one. Staged, the polkit action lies where polkitd reads actions and names the helper of the
// prefix, the install says nothing that only a developer could act on, and the desktop's caches are left
// to the package. Under another prefix, the installed program and helper find the root installed with
// them, also when the prefix lies in the user's home, and the files that name the prefix name it as it
// is, spaces, quotes and all. An install writes nothing into the build folder, and under an
// administrator's umask it makes nothing private.
#include "Install.h"
#include "PrivateBus.h"
#include "ProcessProbe.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/security/installhelper/InstallHelperClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Where polkitd reads the actions it knows.
const QString kPolkitActions = QStringLiteral("/usr/share/polkit-1/actions");

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The mode bits of a file or folder (not followed when a link); -1 when it cannot be looked at.
int modeOf(const QString& path)
{
    struct stat status { };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// What under `top` every user could not use as an installation's own: each folder that is not 0755 and
// each file that is neither 0644 nor 0755 ("path mode" each).
QStringList notForEveryUser(const QString& top)
{
    QStringList found;
    QDirIterator it(
        top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int mode = modeOf(path);
        const bool fine = it.fileInfo().isDir() ? mode == 0755 : mode == 0644 || mode == 0755;
        if (!fine) found << path + QStringLiteral(" ") + QString::number(mode, 8);
    }
    return found;
}

// The panes that an installed program offers the desktop's launchers ("identifier path" each), run
// without LODRIN_ROOT and with the home given, as `user` when given (the test runs as root).
std::vector<std::string> dockMenuBundles(const QString& program, const QString& home, std::optional<uid_t> user = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))) environment.remove(key);
    }
    environment.insert(QStringLiteral("HOME"), home);
    QProcess tessary;
    tessary.setProcessEnvironment(environment);
    if (user) runAsUser(tessary, *user);
    tessary.start(program, { QStringLiteral("--dock-menu-json") });
    if (!tessary.waitForFinished(60000) || tessary.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " --dock-menu-json failed: " << tessary.readAllStandardError().toStdString();
        return {};
    }
    std::vector<std::string> bundles;
    const QByteArray output = tessary.readAllStandardOutput();
    for (const QJsonValue& record : QJsonDocument::fromJson(output).object().value("bundleRecords").toArray()) {
        const QJsonObject object = record.toObject();
        bundles.push_back(
            (object.value("identifier").toString() + " " + object.value("path").toString()).toStdString());
    }
    return bundles;
}

// The entries of the build folder (relative paths), without those that other tests running meanwhile
// write there: CTest's logs, pictures of windows, and the manifests that CMake writes at each install.
QSet<QString> buildTreeEntries()
{
    const QString tree = qEnvironmentVariable("TESSARY_BINARY_DIR");
    static const QRegularExpression concurrent(
        QStringLiteral("^(Testing|screenshots)(/|$)|^install_manifest.*\\.txt$"));
    QSet<QString> entries;
    QDirIterator it(
        tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = QDir(tree).relativeFilePath(it.next());
        if (!entry.contains(concurrent)) entries.insert(entry);
    }
    return entries;
}

} // namespace

TEST(Install, StagedForAPackage)
{
    QTemporaryDir stage;
    const QString prefix = QStringLiteral("/opt/tessary");
    const InstallRun run = cmakeInstall(prefix, {}, stage.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    static const QRegularExpression warning(QStringLiteral("CMake (\\w+ )?Warning"));
    EXPECT_FALSE(run.output.contains(warning)) << run.output.toStdString();

    // The polkit action goes where polkitd reads it, whatever the prefix, and names the helper installed
    // under the prefix.
    const QString policy = read(stage.path() + kPolkitActions + "/org.lodrin.pravell.install.policy");
    ASSERT_FALSE(policy.isEmpty()) << "no polkit action in " << kPolkitActions.toStdString();
    EXPECT_TRUE(policy.contains(">" + prefix + "/libexec/tessary/tessary-install-helper</annotate>"))
        << policy.toStdString();
    EXPECT_TRUE(QFileInfo(stage.path() + prefix + "/libexec/tessary/tessary-install-helper").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(stage.path() + prefix + "/share/polkit-1"));

    // The desktop's caches are for the package to update on the machine it is installed on.
    EXPECT_TRUE(QFileInfo::exists(stage.path() + prefix + "/share/mime/packages/com.kelvane.pravell.xml"));
    EXPECT_FALSE(QFileInfo::exists(stage.path() + prefix + "/share/mime/mime.cache"));
    EXPECT_FALSE(QFileInfo::exists(stage.path() + prefix + "/share/applications/mimeinfo.cache"));
}

TEST(Install, WritesOnlyUnderTheDestination)
{
    // A prefix of its own: files that an earlier install made for it in the build folder would be there
    // before.
    QTemporaryDir stage;
    const QString prefix = "/opt/" + QFileInfo(stage.path()).fileName();
    const QSet<QString> before = buildTreeEntries();
    ASSERT_FALSE(before.isEmpty());
    // An administrator's umask does not make the installed files private: neither what CMake's rules
    // install, nor the files that name the prefix, nor the folders made for them (polkit's too), up to
    // the stage, which was there before and is left as it is.
    const InstallRun run = cmakeInstall(prefix, {}, stage.path(), 077);
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_EQ(modeOf(stage.path()), 0700);
    const QStringList closed = notForEveryUser(stage.path());
    EXPECT_TRUE(closed.isEmpty()) << closed.join('\n').toStdString();
    const QSet<QString> added = buildTreeEntries() - before;
    EXPECT_TRUE(added.isEmpty()) << QStringList(added.begin(), added.end()).join(' ').toStdString();

    // The files that name the prefix are installed as every other file: announced, world-readable.
    const QString service = stage.path() + prefix + "/share/dbus-1/services/com.kelvane.pravell.service";
    const QString policy = stage.path() + kPolkitActions + "/org.lodrin.pravell.install.policy";
    EXPECT_TRUE(read(service).contains("Exec=\"" + prefix + "/bin/tessary\" --service")) << read(service).toStdString();
    for (const QString& file : { service, policy }) {
        EXPECT_TRUE(run.output.contains("-- Installing: " + file)) << run.output.toStdString();
        EXPECT_EQ(modeOf(file), 0644) << file.toStdString();
    }
}

TEST(Install, UnderAnAdministratorsUmaskEveryUserHasTheInstallation)
{
    // umask 077, as hardened systems set it and sudo keeps it. The prefix's folder was there before, open
    // to others only to be entered: it stays so.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    const QString prefix = dir.filePath("usr");
    ASSERT_TRUE(QDir().mkpath(prefix));
    ASSERT_EQ(::chmod(QFile::encodeName(prefix).constData(), 0711), 0);
    // Live, so that the desktop's caches are updated (not the component "polkit": see cmakeInstall()).
    const InstallRun run = cmakeInstall(prefix, { QStringLiteral("Unspecified"), QStringLiteral("desktop") }, {}, 077);
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    EXPECT_EQ(modeOf(prefix), 0711);

    // Every folder that the install made is 0755, every file 0644 or 0755: the root, the program's
    // module and helper, the bus's service file, and the caches of file types and their handlers that the
    // install updated.
    const QStringList closed = notForEveryUser(prefix);
    EXPECT_TRUE(closed.isEmpty()) << closed.join('\n').toStdString();
    if (!QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(prefix + "/share/mime/mime.cache"));
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(prefix + "/share/applications/mimeinfo.cache"));
    }

    // Another user's Tessary finds the root installed with it, as the installer's does.
    if (::geteuid() != 0) return;
    const auto installers = dockMenuBundles(prefix + "/bin/tessary", dir.filePath("home"));
    ASSERT_FALSE(installers.empty());
    EXPECT_EQ(dockMenuBundles(prefix + "/bin/tessary", dir.filePath("home"), 65534), installers);
}

TEST(Install, APrefixWithSpacesAndQuotesIsNamedAsItIsByTheServiceFileAndThePolkitAction)
{
    // What the two formats give a meaning to: blanks, quotes, $, ` and # split, escape or end the
    // service file's Exec line; & < > ' " are XML's. (No backslash: CMake takes it for a slash.)
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral(R"(my apps/"Tessary" & <$HOME> `id` 'it' #x)"));
    const InstallRun run = cmakeInstall(prefix, { QStringLiteral("Unspecified"), QStringLiteral("desktop") });
    ASSERT_EQ(run.status, 0) << run.output.toStdString();

    // A session bus that starts services from the installation's service folder: a call for Tessary
    // starts the installed program, which answers it.
    const QString runtime = dir.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))
            || key.startsWith(QLatin1String("DBUS_")) || key.startsWith(QLatin1String("TESSARY_")))
            environment.remove(key);
    }
    environment.insert(QStringLiteral("HOME"), dir.filePath("home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    PrivateBus bus(prefix + "/share/dbus-1/services", environment);
    ASSERT_TRUE(bus.isRunning()) << "dbus-daemon is needed";
    QDBusConnection client = bus.connect(QStringLiteral("install-test"));
    const QString service = QStringLiteral("com.kelvane.pravell");
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/com/kelvane/pravell/Scripting"),
        QStringLiteral("com.kelvane.pravell.Scripting"), QStringLiteral("CurrentPane"));
    call.setAutoStartService(true);
    const QDBusMessage reply = client.call(call, QDBus::Block, 120000);
    // The program the bus started ends with the test, before its home goes.
    struct Started {
        qint64 pid;
        ~Started()
        {
            if (pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(pid); }, 20000));
            }
        }
    } const started { client.interface()->servicePid(service).value() };
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString() << "\n"
                                                        << bus.errors().toStdString();
    EXPECT_FALSE(reply.arguments().value(0).toString().isEmpty());
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(started.pid));
    ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
    EXPECT_EQ(commandLine.readAll(), QFile::encodeName(prefix) + QByteArray("/bin/tessary\0--service\0", 23));

    // The polkit action (staged: see cmakeInstall()) names the helper of the prefix.
    QTemporaryDir stage;
    ASSERT_EQ(cmakeInstall(prefix, { QStringLiteral("polkit") }, stage.path()).status, 0);
    QXmlStreamReader policy(read(stage.path() + kPolkitActions + "/org.lodrin.pravell.install.policy"));
    QStringList helpers;
    while (!policy.atEnd()) {
        if (policy.readNext() == QXmlStreamReader::StartElement && policy.name() == QLatin1String("annotate")
            && policy.attributes().value("key") == QLatin1String("org.freedesktop.policykit.exec.path"))
            helpers << policy.readElementText();
    }
    EXPECT_FALSE(policy.hasError()) << policy.errorString().toStdString();
    EXPECT_EQ(helpers, QStringList { prefix + "/libexec/tessary/tessary-install-helper" });
}

TEST(Install, UnderAnotherPrefixTheProgramsUseTheRootInstalledWithThem)
{
    QTemporaryDir dir;
    // A user's own installation, as "--prefix ~/.local" makes it.
    const QString home = dir.filePath("home");
    const QString prefix = home + "/.local";
    const QString root = prefix + "/share/lodrin/root";
    // Not the component "polkit", which would go to this machine's polkit folder.
    const InstallRun run = cmakeInstall(prefix, { QStringLiteral("Unspecified") });
    ASSERT_EQ(run.status, 0) << run.output.toStdString();

    // The program, without LODRIN_ROOT: the panes of its dock menu are those of the installed root,
    // extensions and legacy panes, the same whether the installation lies in the user's home or not.
    const auto elsewhere = dockMenuBundles(prefix + "/bin/tessary", dir.filePath("elsewhere"));
    ASSERT_FALSE(elsewhere.empty());
    const auto endsWith
        = [](const std::string& suffix) { return [suffix](const std::string& b) { return b.ends_with(suffix); }; };
    EXPECT_TRUE(std::any_of(elsewhere.begin(), elsewhere.end(), endsWith(".extension")));
    EXPECT_TRUE(std::any_of(elsewhere.begin(), elsewhere.end(), endsWith(".prefPane")));
    for (const std::string& bundle : elsewhere)
        EXPECT_NE(bundle.find(" " + root.toStdString() + "/"), std::string::npos) << bundle;
    EXPECT_EQ(dockMenuBundles(prefix + "/bin/tessary", home), elsewhere);

    // The helper, without "--root": it installs into the same root. Started directly only by root;
    // elsewhere pkexec would ask a person to authenticate.
    if (::geteuid() != 0) return;
    if (QFileInfo::exists(QStringLiteral("/etc/lodrin/install-helper.conf")))
        GTEST_SKIP() << "this machine names the helper's root in /etc/lodrin/install-helper.conf";
    const QString source = dir.filePath("Downloads/Sample.prefPane");
    write(source + "/Info.plist",
        lodrin::plist::writeXml(QVariantMap { { "LDBundleIdentifier", "org.example.sample" },
            { "LDBundleExecutable", "libpane.so" }, { "LDBundleName", "Sample" } }));
    write(source + "/libpane.so", "library");
    lodrin::security::InstallHelperClient::Options options;
    options.helperPath = prefix + "/libexec/tessary/tessary-install-helper";
    std::optional<lodrin::security::InstallHelperReply> reply;
    lodrin::security::InstallHelperClient(options).install(
        source, root + "/Library/PreferencePanes", [&](const auto& answer) { reply = answer; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 60000));
    EXPECT_TRUE(reply->ok()) << reply->status << " " << reply->message.toStdString();
    EXPECT_EQ(read(root + "/Library/PreferencePanes/Sample.prefPane/libpane.so"), "library");
}
