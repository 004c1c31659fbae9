// The install assistant on real bundles in a temporary root and home: the decision on an opened file,
// installs for the current user and, through the real install helper, for all users, removals, the
// paths it refuses, and the dialogs that follow its flags.
#include "tessary/panes/InstallAssistant.h"
#include "tessary/panes/InstallAssistantTestAccess.h"
#include "tessary/panes/InstallDialogs.h"
#include "tessary/panes/Localization.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"
#include "lodrin/security/authorization/Authorization.h"
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include "ServiceFakes.h"
#include "TempDir.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
namespace helper = lodrin::security::installhelper;

namespace {

// These three paths fill the extension map in SetUp and also name the folders the tests create, so
// the assistant and the test look at the same places. A leading "~" is resolved against the
// temporary home by m_root, never against the home of the person running the tests.
constexpr char kUserFolder[] = "~/Library/PreferencePanes";
constexpr char kAllUsersFolder[] = "/Library/PreferencePanes";
constexpr char kSystemFolder[] = "/System/Library/PreferencePanes";

// Answers the dialogs as a test tells it to.
class FakePresenter : public InstallDialogPresenter {
public:
    // Each show call only records what it was given and keeps the callbacks; no dialog answers
    // itself. A test has to call answerInstall or answerReplace, and until then the assistant
    // considers its dialog open and turns the next file away.
    void showInstallDialog(const InstallDialog& dialog, std::function<void(bool)> locationChanged,
        std::function<void(bool)> answered) override
    {
        install = dialog;
        ++installShown;
        changeLocation = std::move(locationChanged);
        answerInstall = std::move(answered);
    }
    void showReplaceDialog(const QString& title, std::function<void(bool)> answered) override
    {
        replaceTitle = title;
        ++replaceShown;
        answerReplace = std::move(answered);
    }
    // Both kinds of dialog share one counter, and dismissing does not clear the stored callbacks.
    // That is why installThroughDialog empties them itself before it opens a file.
    void dismissInstallDialog() override { ++dismissed; }
    void dismissReplaceDialog() override { ++dismissed; }
    void setInstallingSheetVisible(bool visible) override { sheet << visible; }

    InstallDialog install;
    int installShown = 0;
    QString replaceTitle;
    int replaceShown = 0;
    int dismissed = 0;
    QList<bool> sheet;
    // These three belong to the dialog shown last. changeLocation takes true for all users, while
    // the two answers take true for going ahead and false for cancel.
    std::function<void(bool)> changeLocation;
    std::function<void(bool)> answerInstall;
    std::function<void(bool)> answerReplace;
};

// The fixture wires a real InstallAssistant to a temporary root, a fake pane center and a fake
// presenter. What the assistant reports through its options ends up in m_errors, m_rights and
// m_sounds, so a test drives it with begin(), installThroughDialog() or uninstall() and then
// compares those records with what lies on disk.
class InstallAssistantTest : public ::testing::Test {
protected:
    // The order matters: the map and the strings file must exist before makeAssistant builds an
    // assistant that uses them. Only some keys get a text here; several tests rely on a key
    // without a text coming back unchanged as the title or description.
    void SetUp() override
    {
        // The map's key is the file extension in lower case, and moduleName is the prefix of the
        // text keys, as in "PrefPane_INSTALL_ASSISTANT_CAPTION". A bundle of a kind that is
        // missing from this map is not installable.
        const QVariantMap prefPane { { "bundleid", "com.kelvane.preference" }, { "openOnly", false },
            { "localInstallPath", kUserFolder }, { "sharedInstallPath", kAllUsersFolder },
            { "systemInstallPath", kSystemFolder }, { "moduleName", "PrefPane" } };
        m_map = std::make_unique<ExtensionMap>(QVariantMap { { "prefpane", prefPane } });
        // Texts with placeholders, and a key that a bundle's name must never reach.
        m_root.writeFile("/System/Applications/Tessary.app/Resources/en.lproj/Localizable.strings",
            lodrin::plist::writeXml(QVariantMap {
                { "PrefPane_INSTALL_ASSISTANT_CAPTION", "Install “%@”?" },
                { "PrefPane_INSTALL_ASSISTANT_CAPTION_A", "Install “%@” for everyone?" },
                { "PrefPane_INSTALL_ASSISTANT_MIN_VERS_DESC", "Needs %1$@, this is %2$@." },
                { "PrefPane_INSTALL_ASSISTANT_KELVANE_CONFLICT_TITLE ", "“%@” is the system’s" },
                { "PrefPane_INSTALL_ASSISTANT_KELVANE_CONFLICT_TITLE_Trap", "taken from a bundle" },
                { "INSTALL_FOR_ALL_USERS_NOT_AUTHORIZED", "Only with an administrator’s password." },
            }));
        // The cache has to be emptied after the strings file is written, otherwise texts looked up
        // by an earlier test could answer for this root.
        resetLocalizationCache();
        makeAssistant({});
    }

    void TearDown() override
    {
        // The view refers to the assistant and therefore goes first. The assistant's callbacks
        // write into members declared below it, such as m_errors and m_sounds, which the fixture's
        // destructor would destroy before the assistant; ending it here keeps them alive long
        // enough. The final drain runs blocks still queued while the fixture exists, so they do
        // not leak into the next test.
        m_view.reset();
        m_assistant.reset();
        resetLocalizationCache();
        lodrin::dispatch::drainMainQueue();
    }

    // Builds the assistant anew, with its view. The adjust function runs after all defaults are
    // set, so it can replace a single option and keep the rest; an empty one leaves the defaults.
    // Tests call this again when they need another map, helper or authorization.
    void makeAssistant(std::function<void(InstallAssistant::Options&)> adjust)
    {
        m_view.reset();
        InstallAssistant::Options options;
        options.extensionMap = m_map.get();
        options.prefPanesCenter = &m_panes;
        // The lambda reads the member at the time of the call, so a test can change the version
        // without building a new assistant. The authorization result below works the same way.
        options.productVersion = [this] { return m_productVersion; };
        options.showErrorAlert = [this](const InstallError& error) { m_errors << error; };
        options.playSound = [this] { ++m_sounds; };
        options.authorize = [this](const QString& right, bool interactive) {
            m_rights << right;
            // An all-users operation must be allowed to ask a person, and it must do so off the
            // main thread, because waiting for a password there would freeze the dialogs. Both
            // expectations are checked for every test that gets this far.
            EXPECT_TRUE(interactive);
            EXPECT_FALSE(lodrin::dispatch::isMainThread());
            return m_authorization;
        };
        options.helper.helperPath = helperPath();
        // The root argument makes the real helper work inside the temporary tree instead of on the
        // folders of the machine.
        options.helper.helperArguments = { QStringLiteral("--root"), m_root.root() };
        if (adjust) adjust(options);
        m_assistant = std::make_unique<InstallAssistant>(std::move(options));
        m_view = std::make_unique<InstallAssistantView>(*m_assistant, m_presenter);
        // The history is cleared before subscribing because the subscription delivers the current
        // value at once. Each history therefore begins with false, and a full all-users install
        // reads false, true, false.
        m_sheetHistory.clear();
        m_assistant->showInstallingDialog()
            .sink([this](bool shown) { m_sheetHistory << shown; })
            .store(m_subscriptions);
    }

    static QString helperPath()
    {
        // Without the environment variable the path starts at "/src", where no helper is expected;
        // REQUIRE_HELPER then skips the test instead of letting it fail.
        return qEnvironmentVariable("TESSARY_BINARY_DIR")
            + QStringLiteral("/src/lodrin/security/installhelper/tessary-install-helper");
    }

    // A bundle with a manifest, a library, a resource and a relative link inside. Returns its real path.
    QString makeBundle(const QString& realFolder, const QString& name, const QString& identifier,
        const QString& version, const QVariantMap& extra = {}) const
    {
        const QString path = realFolder + "/" + name;
        QDir().mkpath(path + "/Resources");
        QVariantMap manifest { { "LDBundleIdentifier", identifier }, { "LDBundleExecutable", "libpane.so" },
            { "LDBundleName", "Sample" } };
        // An empty version leaves the key out of the manifest altogether, which is how the replace
        // test gets bundles without a version.
        if (!version.isEmpty()) manifest.insert("LDBundleVersion", version);
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            // An invalid QVariant in extra removes the key, a valid one adds or overwrites it. So
            // { "LDBundleName", QVariant() } gives a bundle without a display name, and {
            // "LDBundleName", 7 } one whose name is a number.
            if (it.value().isValid())
                manifest.insert(it.key(), it.value());
            else
                manifest.remove(it.key());
        }
        write(path + "/Info.plist", lodrin::plist::writeXml(manifest));
        // The library's content carries the version, so reading it after an install tells which
        // copy is on disk: version "2.0" gives "library 2.0".
        write(path + "/libpane.so", "library " + version.toUtf8());
        write(path + "/Resources/icon.png", "icon");
        // The link's target is relative to the bundle, so it stays valid when the bundle is copied
        // elsewhere, provided it is copied as a link.
        QFile::link("Resources/icon.png", path + "/icon.png");
        return path;
    }

    static void write(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        // ASSERT_TRUE returns only from this function, not from the test that called it. The
        // failure is still recorded, but the caller goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        // A file that is missing or cannot be opened reads as empty. Comparing the result with a
        // non-empty text thus also proves that the file exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QStringList entries(const QString& folder)
    {
        // Hidden and system entries are included so that a forgotten staging folder, a broken link
        // or a pipe shows up too. A folder that does not exist gives an empty list, so an empty
        // result does not prove that the folder is there.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString downloads() const { return m_root.mkdir("~/Downloads"); }

    // Asks the assistant about an opened file and waits for its answer and what it queued.
    std::optional<bool> begin(const QString& path)
    {
        // The optional tells three outcomes apart: true when the assistant took the file, false
        // when it left it to the center, and unset when no answer came within five seconds. An
        // unset value equals neither true nor false, so a comparison with either one fails.
        std::optional<bool> answer;
        beginPrefPaneInstall(QUrl::fromLocalFile(path), *m_assistant, m_center, [&](bool value) {
            EXPECT_TRUE(lodrin::dispatch::isMainThread());
            answer = value;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        // The answer may arrive before the blocks queued behind it have run. Draining here means
        // that dialogs and alerts are already recorded when the caller looks at them.
        lodrin::dispatch::drainMainQueue();
        return answer;
    }

    // Lets every outcome of an install or removal arrive: waits until the condition holds.
    static void waitFor(const std::function<bool()>& done, int ms = 20000)
    {
        // On a timeout the assertion leaves only this helper, so the tests check the outcome again
        // after calling it instead of relying on the wait.
        ASSERT_TRUE(QTest::qWaitFor(done, ms));
        lodrin::dispatch::drainMainQueue();
    }

    // Installs through the dialog: opens the file, answers the install dialog, waits for the end.
    void installThroughDialog(const QString& source, bool allUsers)
    {
        // The presenter keeps the callbacks of earlier dialogs. Emptying them first means that the
        // assertions below hold only if this file really brought up its own dialog.
        m_presenter.answerInstall = nullptr;
        m_presenter.answerReplace = nullptr;
        ASSERT_EQ(begin(source), true);
        // The counts are taken before the answer is given, so that a second install in the same
        // test does not end its wait on the result of the first.
        const auto finishedBefore = m_center.finishedInstalls.size();
        const auto errorsBefore = m_errors.size();
        if (m_assistant->showReplaceDialog().get()) {
            // A replacement goes where the installed copy is.
            ASSERT_TRUE(m_presenter.answerReplace);
            ASSERT_EQ(m_assistant->installShared().get(), allUsers);
            m_presenter.answerReplace(true);
        } else {
            ASSERT_TRUE(m_presenter.answerInstall);
            // The location is changed only when it differs from what the dialog offers. For a
            // bundle without a picker the caller must therefore ask for the location the dialog
            // already has.
            if (allUsers != m_presenter.install.allUsers) m_presenter.changeLocation(allUsers);
            m_presenter.answerInstall(true);
        }
        // The wait ends on success as well as on an error, so callers look at m_errors next. A
        // cancelled authentication brings neither and would run into the timeout; the test for
        // that case gives its answers by hand.
        waitFor([&] { return m_center.finishedInstalls.size() > finishedBefore || m_errors.size() > errorsBefore; });
    }

    // Removes a bundle and waits until it ended (completion, error or a quiet cancel).
    int uninstall(const QString& path)
    {
        // Returns -1 when the assistant refuses to begin, otherwise the number of completions: 1
        // for a finished removal, 0 when it ended in an error or a cancel. A result above 1 would
        // show a callback that ran twice.
        int completions = 0;
        const auto errorsBefore = m_errors.size();
        const auto rightsBefore = m_rights.size();
        const bool started = m_assistant->uninstall(QUrl::fromLocalFile(path), [&] { ++completions; });
        if (!started) return -1;
        // A cancelled authentication ends without any sign but the right that was asked for.
        const bool usesHelper = QFileInfo(path).absoluteFilePath().startsWith(m_root.root() + "/Library/");
        // Three things end the wait: a completion, an error, or a request for a right that is not
        // going to be granted. In the last case a denial may still be on its way as an error, and
        // the pause that follows lets it arrive. A pane of the user lies under the home, not under
        // "/Library/" of the root, so it never ends the wait this way.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return completions > 0 || m_errors.size() > errorsBefore
                    || (usesHelper && m_authorization != 0 && m_rights.size() > rightsBefore);
            },
            20000));
        // A cancelled authentication leaves no sign on the worker that asked for it: the removal's
        // worker gets a moment to post what it still would, then the main queue runs it.
        QTest::qWait(50);
        lodrin::dispatch::drainMainQueue();
        return completions;
    }

    // The root is the first member, so it is destroyed last and its folders outlive everything
    // that works in them.
    testsupport::TempRoot m_root;
    std::unique_ptr<ExtensionMap> m_map;
    lodrin::prefpanes::LDPrefPanesCenter m_panes;
    testfakes::FakePaneCenter m_center;
    testfakes::Installed<testfakes::FakeApp> m_app;
    FakePresenter m_presenter;
    std::unique_ptr<InstallAssistant> m_assistant;
    std::unique_ptr<InstallAssistantView> m_view;
    lodrin::reactive::CancellableSet m_subscriptions;
    QList<bool> m_sheetHistory;
    // The minimum version test depends on this value: 26.2 has to be above it and 10.15 below it.
    QString m_productVersion = QStringLiteral("26.1");
    // This is what the authorize option returns. A test sets it before it starts the operation,
    // because it is read only when a right is asked for.
    int m_authorization = lodrin::security::kAuthorizationSuccess;
    QStringList m_rights;
    QList<InstallError> m_errors;
    int m_sounds = 0;
};

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function the test would carry on. It belongs at the start of a test body, and the semicolon that
// ends its last statement comes from the place where it is used.
#define REQUIRE_HELPER()                                                                                               \
    if (::geteuid() != 0)                                                                                              \
        GTEST_SKIP() << "the install helper is started directly only by root; elsewhere pkexec would ask a "           \
                        "person to authenticate";                                                                      \
    if (!QFileInfo(helperPath()).isExecutable())                                                                       \
    GTEST_SKIP() << "the install helper is not built at " << helperPath().toStdString()

// ---------------------------------------------------------------------------------------------
// Deciding what to do with an opened file

TEST_F(InstallAssistantTest, FilesThatAreNoInstallableBundleAreLeftToTheCenter)
{
    const QString folder = downloads();
    struct Case {
        const char* what;
        QString path;
    };
    // Each bundle misses one thing that an install needs, while the rest of it is in order: a kind
    // the map knows, a manifest, an identifier, and a display name that is a text. The answer
    // false hands the file to the center, and neither a dialog nor an alert may appear for it.
    const QList<Case> cases {
        { "unknown kind", makeBundle(folder, "Sample.paneish", "org.example.sample", "1.0") },
        { "no bundle", m_root.mkdir("~/Downloads/Empty.prefPane") },
        { "no identifier",
            makeBundle(folder, "NoID.prefPane", "org.example.noid", "1.0", { { "LDBundleIdentifier", QVariant() } }) },
        { "no display name",
            makeBundle(folder, "NoName.prefPane", "org.example.noname", "1.0", { { "LDBundleName", QVariant() } }) },
        { "display name no text",
            makeBundle(folder, "BadName.prefPane", "org.example.badname", "1.0", { { "LDBundleName", 7 } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(begin(c.path), false);
    }
    EXPECT_EQ(m_presenter.installShown, 0);
    EXPECT_TRUE(m_app.alerts.isEmpty());

    // While a dialog is up, even an installable bundle is not taken.
    const QString good = makeBundle(folder, "Good.PREFPANE", "org.example.good", "1.0");
    // The flag is set directly, without a real dialog, to show that the flag alone blocks a new
    // file. The refused file must not be remembered either, hence the empty install path.
    InstallAssistantTestAccess(*m_assistant).setReplaceDialogShown(true);
    EXPECT_EQ(begin(good), false);
    EXPECT_EQ(m_assistant->installPath(), QString());
    InstallAssistantTestAccess(*m_assistant).setReplaceDialogShown(false);
    // The kind is compared in lower case.
    EXPECT_EQ(begin(good), true);
    EXPECT_EQ(m_assistant->installPath(), good);
}

// The two bundles have the same display name and version but differ in their identifiers. One that
// begins with "com.kelvane." is offered for all users only, with the caption ending in "_A" and no
// choice of location; the other starts with the current user and lets the person choose.
TEST_F(InstallAssistantTest, InstallDialogOffersThePickerForOtherMakersOnly)
{
    const QString other = makeBundle(downloads(), "Other.prefPane", "org.example.other", "1.0");
    ASSERT_EQ(begin(other), true);
    EXPECT_TRUE(m_assistant->showInstallDialog().get());
    EXPECT_EQ(m_assistant->installMessage(), QStringLiteral("Install “Sample”?"));
    EXPECT_TRUE(m_assistant->installShowShared());
    EXPECT_FALSE(m_assistant->installShared().get());
    EXPECT_EQ(m_assistant->bundleID(), QStringLiteral("org.example.other"));
    EXPECT_EQ(m_presenter.installShown, 1);
    EXPECT_TRUE(m_presenter.install.showLocationPicker);
    EXPECT_FALSE(m_presenter.install.allUsers);

    // Cancel closes the dialog and installs nothing; the next file is looked at again.
    m_presenter.answerInstall(false);
    // The flag drops as soon as the answer is given. This is what allows the next file to be
    // taken, since begin() is refused while a dialog is up.
    EXPECT_FALSE(m_assistant->showInstallDialog().get());
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(entries(m_root.real(kUserFolder)).isEmpty());

    const QString maker = makeBundle(downloads(), "Maker.prefPane", "com.kelvane.maker", "1.0");
    ASSERT_EQ(begin(maker), true);
    EXPECT_EQ(m_assistant->installMessage(), QStringLiteral("Install “Sample” for everyone?"));
    EXPECT_FALSE(m_assistant->installShowShared());
    EXPECT_TRUE(m_assistant->installShared().get());
    EXPECT_EQ(m_presenter.installShown, 2);
    EXPECT_FALSE(m_presenter.install.showLocationPicker);
}

TEST_F(InstallAssistantTest, MinimumSystemVersionIsComparedWithTheRunningSystem)
{
    const QString tooNew = makeBundle(
        downloads(), "TooNew.prefPane", "org.example.toonew", "1.0", { { "LDMinimumSystemVersion", "26.2" } });
    // The answer is true although nothing can be installed: the assistant has dealt with the file
    // by showing an alert, so the center must not open it as well.
    ASSERT_EQ(begin(tooNew), true);
    ASSERT_EQ(m_app.alerts.size(), 1);
    // The strings file has no text for this key, so the key itself is the title. The description
    // does have one, where the first placeholder takes the required version and the second the
    // running one.
    EXPECT_EQ(m_app.alerts[0].title, QStringLiteral("PrefPane_INSTALL_ASSISTANT_MIN_VERS_TITLE"));
    EXPECT_EQ(m_app.alerts[0].description, QStringLiteral("Needs 26.2, this is 26.1."));
    EXPECT_FALSE(m_assistant->showInstallDialog().get());

    const QString oldEnough
        = makeBundle(downloads(), "Old.prefPane", "org.example.old", "1.0", { { "LDMinimumSystemVersion", "10.15" } });
    ASSERT_EQ(begin(oldEnough), true);
    // The count is still that of the first bundle: 10.15 is below 26.1, so no second alert came
    // and the install dialog opened instead.
    EXPECT_EQ(m_app.alerts.size(), 1);
    EXPECT_TRUE(m_assistant->showInstallDialog().get());
}

TEST_F(InstallAssistantTest, OpeningTheInstalledCopyOpensItsPane)
{
    const QString installed = makeBundle(m_root.mkdir(kUserFolder), "Mine.prefPane", "org.example.mine", "1.0");
    // The same bundle, reached by a path that is written differently.
    const QString roundabout = m_root.real("~/Library/PreferencePanes/../PreferencePanes/Mine.prefPane");
    ASSERT_EQ(begin(roundabout), true);
    ASSERT_EQ(m_center.openedInstalls.size(), 1);
    EXPECT_EQ(m_center.openedInstalls[0].bundleID, QStringLiteral("org.example.mine"));
    // The path handed to the center is the plain one, without the detour through "..". A
    // comparison of the paths as written would have missed that this is the installed copy and
    // offered to replace it.
    EXPECT_EQ(m_center.openedInstalls[0].path, installed);
    EXPECT_EQ(m_presenter.installShown + m_presenter.replaceShown, 0);
}

TEST_F(InstallAssistantTest, SystemCopiesAndMakerBundlesAreNeverReplaced)
{
    // The same name exists in the system folder and in the user's folder. The system copy decides,
    // so the offered version 2.0 brings an alert and not the replace dialog that the user's copy
    // alone would have brought.
    makeBundle(m_root.mkdir(kSystemFolder), "Trap.prefPane", "org.example.trap", "1.0");
    makeBundle(m_root.mkdir(kUserFolder), "Trap.prefPane", "org.example.trap", "1.0");
    // The display name is chosen to match the end of a key in SetUp. If the name got into the
    // lookup, the title could read "taken from a bundle" instead of the fixed text with the name
    // filled in.
    const QString opened
        = makeBundle(downloads(), "Trap.prefPane", "org.example.trap", "2.0", { { "LDBundleName", "Trap" } });
    ASSERT_EQ(begin(opened), true);
    ASSERT_EQ(m_app.alerts.size(), 1);
    // The bundle's name is an argument of a fixed text, never part of a key.
    EXPECT_EQ(m_app.alerts[0].title, QStringLiteral("“Trap” is the system’s"));
    // This key ends in a space, which is part of it. No text is stored for it, so it comes back as
    // it is, space included.
    EXPECT_EQ(m_app.alerts[0].description, QStringLiteral("PrefPane_INSTALL_ASSISTANT_KELVANE_CONFLICT_DESC "));

    // There is no system copy here, only one for all users. The identifier alone is enough for the
    // conflict alert, which raises the count from 1 to 2.
    makeBundle(m_root.mkdir(kAllUsersFolder), "Maker.prefPane", "com.kelvane.maker", "1.0");
    ASSERT_EQ(begin(makeBundle(downloads(), "Maker.prefPane", "com.kelvane.maker", "2.0")), true);
    EXPECT_EQ(m_app.alerts.size(), 2);
    EXPECT_EQ(m_presenter.replaceShown, 0);
}

TEST_F(InstallAssistantTest, ReplaceDialogComparesVersionsAndKeepsTheCopysLocation)
{
    struct Case {
        QString installed;
        QString offered;
        const char* folder;
        QString key;
        bool allUsers;
    };
    // The parts of a version are compared as numbers: 1.10 is newer than 1.2 because 10 is above
    // 2, which gives the key ending in "_1". 2.0 and 2.0.0 count as equal, as do two missing
    // versions, and the key has no suffix. 2.9 offered over 3.0 is older and gives "_2".
    const QList<Case> cases {
        { "1.2", "1.10", kUserFolder, "PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE_1", false },
        { "2.0", "2.0.0", kAllUsersFolder, "PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE", true },
        { "", "", kUserFolder, "PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE", false },
        { "3.0", "2.9", kAllUsersFolder, "PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE_2", true },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " " + c.folder);
        // Earlier copies stay on disk, so each round uses a new file name, from Pane1 to Pane4.
        // The identifier is the same throughout, which shows that the copy to replace is found by
        // its file name: otherwise Pane1 in the user's folder would get in the way of the later
        // rounds.
        const QString name = QStringLiteral("Pane%1.prefPane").arg(++n);
        makeBundle(m_root.mkdir(c.folder), name, "org.example.pane", c.installed);
        // The picker showed the other location before: the replacement goes where the copy is.
        m_assistant->setInstallShared(!c.allUsers);
        const QString source = makeBundle(downloads(), name, "org.example.pane", c.offered);
        ASSERT_EQ(begin(source), true);
        EXPECT_TRUE(m_assistant->showReplaceDialog().get());
        EXPECT_EQ(m_assistant->installMessage(), c.key);
        EXPECT_EQ(m_presenter.replaceTitle, c.key);
        EXPECT_EQ(m_assistant->installShared().get(), c.allUsers);
        EXPECT_EQ(m_assistant->installPath(), source);
        // Declining closes the dialog, which the next round needs, because begin() answers false
        // while a replace dialog is up.
        m_presenter.answerReplace(false);
        EXPECT_FALSE(m_assistant->showReplaceDialog().get());
    }
    // A copy for the user and one for all users: the user's is the one replaced.
    makeBundle(m_root.mkdir(kUserFolder), "Both.prefPane", "org.example.both", "1.0");
    makeBundle(m_root.mkdir(kAllUsersFolder), "Both.prefPane", "org.example.both", "1.0");
    ASSERT_EQ(begin(makeBundle(downloads(), "Both.prefPane", "org.example.both", "2.0")), true);
    // The last round of the loop ended with the location set to all users, so false can only come
    // from finding the user's copy first.
    EXPECT_FALSE(m_assistant->installShared().get());
}

// ---------------------------------------------------------------------------------------------
// Installing for the current user

TEST_F(InstallAssistantTest, InstallsAndReplacesForTheCurrentUser)
{
    const QString folder = m_root.real(kUserFolder);
    // The user's folder must not exist yet, so that the install has to create it.
    ASSERT_FALSE(QFileInfo::exists(folder));
    const QString v1 = makeBundle(downloads(), "Sample.prefPane", "org.example.sample", "1.0");
    installThroughDialog(v1, false);
    ASSERT_TRUE(m_errors.isEmpty());
    const QString installed = folder + "/Sample.prefPane";
    EXPECT_EQ(read(installed + "/libpane.so"), QByteArray("library 1.0"));
    // Qt resolves a relative target against the folder of the link. The result lies inside the
    // installed bundle, so the link was copied as a link and does not point back into the
    // downloads.
    EXPECT_EQ(QFileInfo(installed + "/icon.png").symLinkTarget(), installed + "/Resources/icon.png");
    ASSERT_EQ(m_center.finishedInstalls.size(), 1);
    EXPECT_EQ(m_center.finishedInstalls[0].bundleID, QStringLiteral("org.example.sample"));
    EXPECT_EQ(m_center.finishedInstalls[0].path, installed);
    // The completion callback is used up by a successful install. After a failed one it is kept,
    // as the next test shows.
    EXPECT_FALSE(m_assistant->awaitsInstall());
    EXPECT_TRUE(m_panes.cachedPrefPanes().contains("org.example.sample"));
    // No right is asked for and the installing sheet never shows.
    EXPECT_TRUE(m_rights.isEmpty());
    EXPECT_FALSE(m_sheetHistory.contains(true));

    // The new version sits in a folder of its own because its file name has to stay
    // Sample.prefPane; under another name it would be a second pane instead of a replacement.
    const QString v2 = QFileInfo(downloads() + "/v2").absoluteFilePath();
    QDir().mkpath(v2);
    makeBundle(v2, "Sample.prefPane", "org.example.sample", "2.0");
    installThroughDialog(v2 + "/Sample.prefPane", false);
    ASSERT_TRUE(m_errors.isEmpty());
    EXPECT_EQ(m_presenter.replaceShown, 1);
    EXPECT_EQ(read(installed + "/libpane.so"), QByteArray("library 2.0"));
    EXPECT_EQ(m_center.finishedInstalls.size(), 2);
    // Only the pane itself is left. The listing includes hidden entries, so the old copy or a
    // half-finished one beside it would be noticed.
    EXPECT_EQ(entries(folder), QStringList { "Sample.prefPane" });
}

TEST_F(InstallAssistantTest, AFailedCopyLeavesTheInstalledPaneIntact)
{
    const QString folder = m_root.mkdir(kUserFolder);
    makeBundle(folder, "Sample.prefPane", "org.example.sample", "1.0");
    const QString source = makeBundle(downloads(), "Sample.prefPane", "org.example.sample", "2.0");
    // A pipe in the bundle cannot be copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/Resources/pipe").constData(), 0644), 0);
    installThroughDialog(source, false);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0].domain, QLatin1String(kInstallAssistantErrorDomain));
    EXPECT_EQ(read(folder + "/Sample.prefPane/libpane.so"), QByteArray("library 1.0"));
    EXPECT_EQ(entries(folder), QStringList { "Sample.prefPane" });
    EXPECT_TRUE(m_center.finishedInstalls.isEmpty());
    // The callback stays for a later attempt.
    EXPECT_TRUE(m_assistant->awaitsInstall());
}

TEST_F(InstallAssistantTest, RefusesBadNamesAndASourceThatIsItsOwnDestination)
{
    const QString folder = m_root.mkdir(kUserFolder);
    const QString installed = makeBundle(folder, "Sample.prefPane", "org.example.sample", "1.0");
    // The dialog is prepared directly, because begin() would recognise the installed copy and open
    // its pane. Preparing hands over the configuration with the install folders; the dialog is
    // then dismissed and install() is called without any question to the user.
    m_assistant->prepareInstallDialog(installed, "org.example.sample", {}, *m_map->configuration("prefpane"),
        &InstallAssistant::localizedInstallText, "PrefPane", "Sample");
    m_assistant->dismissInstallDialog();

    struct Case {
        QString source;
        int code;
    };
    const QString d = downloads();
    // The first two sources are the destination itself, once written plainly and once with a
    // detour; copying them would mean replacing a bundle with itself. The others have a last part
    // that is empty, ".", "..", hidden, broken by a newline or of another kind, so no name for the
    // destination can be taken from them.
    const QList<Case> cases {
        { installed, helper::StatusSourceIsDestination },
        { m_root.real("~/Library/PreferencePanes/../PreferencePanes/Sample.prefPane"),
            helper::StatusSourceIsDestination },
        { d + "/", helper::StatusBadName },
        { d + "/.", helper::StatusBadName },
        { d + "/..", helper::StatusBadName },
        { d + "/.Hidden.prefPane", helper::StatusBadName },
        { d + "/Bad\nName.prefPane", helper::StatusBadName },
        { d + "/Other.kind", helper::StatusBadName },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        m_errors.clear();
        m_assistant->install(c.source, false, {});
        waitFor([&] { return !m_errors.isEmpty(); });
        ASSERT_EQ(m_errors.size(), 1);
        // The description is taken from the actual error, so the comparison covers only the domain
        // and the code.
        EXPECT_EQ(m_errors[0], (InstallError { kInstallAssistantErrorDomain, c.code, m_errors[0].description }));
    }
    EXPECT_EQ(read(installed + "/libpane.so"), QByteArray("library 1.0"));
    EXPECT_EQ(entries(folder), QStringList { "Sample.prefPane" });
    EXPECT_TRUE(m_center.finishedInstalls.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// All users, through the helper

TEST_F(InstallAssistantTest, InstallsAndRemovesForAllUsersThroughTheHelper)
{
    REQUIRE_HELPER();
    // The capture has to exist before the first operation, since the log entry is looked for only
    // at the end of the test.
    lodrin::log::LogCapture log;
    const QString source = makeBundle(downloads(), "Shared.prefPane", "org.example.shared", "1.0");
    installThroughDialog(source, true);
    // value(0) gives a default error when the list is empty, so building the message does not read
    // past the end.
    ASSERT_TRUE(m_errors.isEmpty()) << m_errors.value(0).description.toStdString();
    const QString installed = m_root.real(kAllUsersFolder) + "/Shared.prefPane";
    EXPECT_EQ(read(installed + "/libpane.so"), QByteArray("library 1.0"));
    ASSERT_EQ(m_center.finishedInstalls.size(), 1);
    EXPECT_EQ(m_center.finishedInstalls[0].path, installed);
    EXPECT_TRUE(m_panes.cachedPrefPanes().contains("org.example.shared"));
    // The sheet showed once the right was obtained, and went away at the end.
    EXPECT_EQ(m_sheetHistory, (QList<bool> { false, true, false }));
    // The presenter hears only of changes, while the history also holds the value present when the
    // subscription began. This is why it has one false more.
    EXPECT_EQ(m_presenter.sheet, (QList<bool> { true, false }));
    EXPECT_EQ(m_rights, QStringList { "pravell.install" });

    // Removal: through the helper, then into the user's Trash.
    EXPECT_EQ(uninstall(installed), 1);
    ASSERT_TRUE(m_errors.isEmpty()) << m_errors.value(0).description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installed));
    const QString trashed = m_root.real("~/.local/share/Trash/files/Shared.prefPane");
    EXPECT_EQ(read(trashed + "/libpane.so"), QByteArray("library 1.0"));
    const QByteArray info = read(m_root.real("~/.local/share/Trash/info/Shared.prefPane.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\n"));
    EXPECT_TRUE(info.contains("DeletionDate="));
    EXPECT_FALSE(m_panes.cachedPrefPanes().contains("org.example.shared"));
    EXPECT_EQ(m_sounds, 1);
    // A right for each operation, never kept.
    EXPECT_EQ(m_rights.size(), 2);
    // The temporary folder of the hand-back is gone.
    EXPECT_TRUE(entries(m_root.real("~/.cache/Tessary/TemporaryItems")).isEmpty());
    // The removal is logged, with its paths private.
    bool logged = false;
    for (const auto& entry : log.entries()) {
        // rfind with position 0 asks whether the text begins with the prefix, so other entries of
        // the log are passed over.
        if (entry.format.rfind("Uninstalled '", 0) != 0) continue;
        logged = true;
        EXPECT_EQ(entry.format, "Uninstalled '%{private}s' to '%{private}s' via '%{private}s'");
        ASSERT_EQ(entry.args.size(), 3u);
        // The arguments follow the format: source, destination and the way the removal took. The
        // destination is logged as a URL, so the expected value is built as one.
        EXPECT_EQ(std::get<std::string>(entry.args[1]), QUrl::fromLocalFile(trashed).toString().toStdString());
    }
    EXPECT_TRUE(logged);
}

// Each installable kind of the map goes to its own all-users folder through the helper and comes out
// again; a helper with another system root refuses instead of installing where nobody looks.
TEST_F(InstallAssistantTest, InstallsEachKindForAllUsersWhereTheMapSays)
{
    REQUIRE_HELPER();
    const QVariantMap screenEffect { { "bundleid", "com.kelvane.preference.desktopscreeneffect" },
        { "openOnly", false }, { "localInstallPath", "~/Library/Screen Effects" },
        { "sharedInstallPath", "/Library/Screen Effects" }, { "systemInstallPath", "/System/Library/Screen Effects" },
        { "moduleName", "ScreenEffect" } };
    QVariantMap kinds = *m_map->extensionDictMap();
    kinds.insert("screeneffect", screenEffect);
    // The assistant was given a plain pointer to the old map, which ends here. It must be built
    // anew before anything else uses it, as the next line does.
    m_map = std::make_unique<ExtensionMap>(kinds);
    makeAssistant({});

    // The file's extension is written "screenEffect" while the map's key is "screeneffect"; the
    // match ignores case and the installed name keeps its spelling.
    installThroughDialog(makeBundle(downloads(), "Glow.screenEffect", "org.example.glow", "1.0"), true);
    ASSERT_TRUE(m_errors.isEmpty()) << m_errors.value(0).description.toStdString();
    const QString installed = m_root.real("/Library/Screen Effects/Glow.screenEffect");
    EXPECT_EQ(read(installed + "/libpane.so"), QByteArray("library 1.0"));
    ASSERT_EQ(m_center.finishedInstalls.size(), 1);
    EXPECT_EQ(m_center.finishedInstalls[0].path, installed);
    EXPECT_EQ(uninstall(installed), 1);
    ASSERT_TRUE(m_errors.isEmpty()) << m_errors.value(0).description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installed));
    EXPECT_TRUE(QFileInfo::exists(m_root.real("~/.local/share/Trash/files/Glow.screenEffect/Info.plist")));

    QTemporaryDir otherRoot;
    makeAssistant([&](InstallAssistant::Options& options) {
        // The assistant still works in m_root, while this helper takes another folder as its root.
        // The two then disagree about the shared folder, and the helper answers with a
        // configuration error before it writes to either of them.
        options.helper.helperArguments = { QStringLiteral("--root"), otherRoot.path() };
    });
    installThroughDialog(makeBundle(downloads(), "Other.prefPane", "org.example.other", "1.0"), true);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0].code, helper::StatusConfiguration);
    EXPECT_TRUE(entries(otherRoot.path() + "/Library/PreferencePanes").isEmpty());
    EXPECT_TRUE(entries(m_root.real(kAllUsersFolder)).isEmpty());
    // The one finished install is that of the first kind; the refused one added none.
    EXPECT_EQ(m_center.finishedInstalls.size(), 1);
}

// The helper hands a removed bundle back into a temporary folder of the user. When that copy cannot
// go to the Trash it is the only one left: it stays, and the error says where.
TEST_F(InstallAssistantTest, AHandedBackCopyThatCannotGoToTheTrashIsKept)
{
    REQUIRE_HELPER();
    installThroughDialog(makeBundle(downloads(), "Shared.prefPane", "org.example.shared", "1.0"), true);
    ASSERT_TRUE(m_errors.isEmpty()) << m_errors.value(0).description.toStdString();
    const QString installed = m_root.real(kAllUsersFolder) + "/Shared.prefPane";
    ASSERT_TRUE(QFileInfo::exists(installed));

    // A file where the Trash should be: nothing can be moved into it.
    m_root.writeFile("~/.local/share/Trash", "in the way");
    // The result is 0 because the removal did not complete, although the bundle is already gone
    // from the shared folder. The error and the copy in the temporary folder are then all that is
    // left to the user.
    EXPECT_EQ(uninstall(installed), 0);
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(installed));
    const QString temporary = m_root.real("~/.cache/Tessary/TemporaryItems");
    const QStringList folders = entries(temporary);
    // The folder's name is not known in advance, so it is read from the listing. Exactly one is
    // expected, as the successful install before left none behind.
    ASSERT_EQ(folders.size(), 1);
    const QString copy = temporary + "/" + folders[0] + "/Shared.prefPane";
    EXPECT_EQ(read(copy + "/libpane.so"), QByteArray("library 1.0"));
    EXPECT_TRUE(m_errors[0].description.contains(copy)) << m_errors[0].description.toStdString();
    EXPECT_EQ(m_sounds, 0);
}

TEST_F(InstallAssistantTest, HelperRemovesOnlyDirectChildrenOfItsFolder)
{
    REQUIRE_HELPER();
    const QString folder = m_root.mkdir(kAllUsersFolder);
    const QString other = m_root.mkdir("/Library/Other");
    const QString target = makeBundle(other, "Target.prefPane", "org.example.target", "1.0");
    const QString outer = makeBundle(folder, "Outer.prefPane", "org.example.outer", "1.0");
    // This bundle lies inside another one. Its path begins with the shared folder, so a check of
    // the prefix alone would let it through; it is refused because it is not directly in that
    // folder.
    const QString nested = makeBundle(outer, "Nested.prefPane", "org.example.nested", "1.0");
    ASSERT_TRUE(QFile::link(target, folder + "/Link.prefPane"));
    // Each of these begins with "/Library/", so the helper is asked, and each is refused.
    for (const QString& path : { target, nested, folder + "/Link.prefPane" }) {
        SCOPED_TRACE(path.toStdString());
        m_errors.clear();
        EXPECT_EQ(uninstall(path), 0);
        ASSERT_EQ(m_errors.size(), 1);
        EXPECT_EQ(m_errors[0].domain, QLatin1String(kInstallAssistantErrorDomain));
        EXPECT_EQ(m_errors[0].code, helper::StatusOutsideFolder);
    }
    EXPECT_TRUE(QFileInfo::exists(target + "/Info.plist"));
    EXPECT_TRUE(QFileInfo::exists(nested + "/Info.plist"));
    // The link must still be a link, and the bundle it points to must still have its manifest:
    // neither was removed in place of the other.
    EXPECT_TRUE(QFileInfo(folder + "/Link.prefPane").isSymLink());
    EXPECT_EQ(m_sounds, 0);
    EXPECT_FALSE(QFileInfo::exists(m_root.real("~/.local/share/Trash/files")));
}

TEST_F(InstallAssistantTest, AllUsersOperationsWithoutRightOrHelperEndInAnError)
{
    const QString source = makeBundle(downloads(), "Shared.prefPane", "org.example.shared", "1.0");
    const QString installed = makeBundle(m_root.mkdir(kAllUsersFolder), "Old.prefPane", "org.example.old", "1.0");
    // A helper whose start pkexec refused, as its client reports it.
    const QString refusedHelper = m_root.real("~/refused-helper");
    const QByteArray refusal = R"({"status":-60005,"message":"the right was not obtained"})";
    // The script answers as the helper does, with a length in four bytes and then the JSON text.
    // The text has 56 bytes, which is 70 in octal, so the shell's printf gets three zero bytes and
    // then "\70". This holds up to 255 bytes, as only the last of the four is filled.
    write(refusedHelper,
        "#!/bin/sh\nprintf '\\000\\000\\000\\" + QByteArray::number(refusal.size(), 8) + refusal + "'\n");
    QFile::setPermissions(refusedHelper, QFile::ReadOwner | QFile::ExeOwner);
    // One refusal reads the same wherever the right was refused, in the application's words.
    const InstallError refused { kAuthorizationStatusErrorDomain, lodrin::security::kAuthorizationDenied,
        QStringLiteral("Only with an administrator’s password.") };
    struct Case {
        const char* what;
        int authorization;
        QString helper; // empty: the real one
        std::optional<InstallError> expected; // none: ends silently
    };
    // The cases stop at different points: at the request for the right, at the start of the
    // helper, or because there is no helper to start. The first two never reach the helper, so
    // they run without root as well.
    const QList<Case> cases {
        { "cancelled", lodrin::security::kAuthorizationCanceled, {}, std::nullopt },
        { "denied before the helper starts", lodrin::security::kAuthorizationDenied, {}, refused },
        { "denied at the helper's start", lodrin::security::kAuthorizationSuccess, refusedHelper, refused },
        { "no helper", lodrin::security::kAuthorizationSuccess, m_root.root() + "/no-such-helper",
            InstallError { kInstallAssistantErrorDomain, kInstallAssistantHelperUnavailable, {} } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root starts a helper directly; elsewhere pkexec would ask a person.
        if (c.helper == refusedHelper && ::geteuid() != 0) continue;
        m_authorization = c.authorization;
        // Each case gets its own assistant, since the helper's path is fixed when it is built. It
        // also starts the sheet history afresh, so the check below covers only this case.
        makeAssistant([&](InstallAssistant::Options& options) {
            if (!c.helper.isEmpty()) options.helper.helperPath = c.helper;
        });
        m_errors.clear();
        m_rights.clear();

        ASSERT_EQ(begin(source), true);
        m_presenter.changeLocation(true);
        m_presenter.answerInstall(true);
        waitFor([&] { return c.expected ? !m_errors.isEmpty() : !m_rights.isEmpty(); });
        // After a cancelled authentication nothing more is to come, and nothing marks that: the worker
        // gets a moment to post what it still would.
        QTest::qWait(50);
        lodrin::dispatch::drainMainQueue();

        EXPECT_EQ(uninstall(installed), 0);
        // The same error is expected twice, once from the install and once from the removal that
        // follows. Both must end alike for the same refusal.
        const QList<InstallError> expected
            = c.expected ? QList<InstallError> { *c.expected, *c.expected } : QList<InstallError> {};
        ASSERT_EQ(m_errors.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(m_errors[i].domain, expected[i].domain);
            EXPECT_EQ(m_errors[i].code, expected[i].code);
            // The case without a helper gives no description, which means that its wording is left
            // open and only its domain and code are compared.
            if (!expected[i].description.isEmpty()) {
                EXPECT_EQ(m_errors[i].description.toStdString(), expected[i].description.toStdString());
            }
        }
        // Nothing moved, no callback ran, and the sheet is not up.
        EXPECT_TRUE(QFileInfo::exists(installed + "/Info.plist"));
        EXPECT_FALSE(QFileInfo::exists(m_root.real(kAllUsersFolder) + "/Shared.prefPane"));
        EXPECT_TRUE(m_center.finishedInstalls.isEmpty());
        EXPECT_FALSE(m_assistant->showInstallingDialog().get());
        EXPECT_FALSE(m_sheetHistory.contains(true));
        EXPECT_EQ(m_sounds, 0);
    }
}

// The alert of a refused right says it in the user's language, and by that text alone.
TEST_F(InstallAssistantTest, ARefusedRightIsSaidInTheUsersLanguageAlone)
{
    const QString german = QStringLiteral("Nur mit dem Passwort eines Administrators.");
    m_root.writeFile("/System/Applications/Tessary.app/Resources/de.lproj/Localizable.strings",
        lodrin::plist::writeXml(QVariantMap { { "INSTALL_FOR_ALL_USERS_NOT_AUTHORIZED", german } }));
    struct GermanUser {
        // Members are initialised before the constructor's body runs, so this holds the locale
        // from before the switch. The destructor puts it back even when an assertion ends the test
        // early; otherwise later tests would look for German texts.
        const QLocale before;
        GermanUser() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
        ~GermanUser() { QLocale::setDefault(before); }
    } user;
    // The texts read so far were those for the earlier locale, so the cache is emptied after both
    // the new strings file and the locale are in place.
    resetLocalizationCache();
    m_authorization = lodrin::security::kAuthorizationDenied;
    ASSERT_EQ(begin(makeBundle(downloads(), "Shared.prefPane", "org.example.shared", "1.0")), true);
    m_presenter.changeLocation(true);
    m_presenter.answerInstall(true);
    waitFor([&] { return !m_errors.isEmpty(); });

    std::optional<std::pair<QString, QString>> shown;
    // The alert blocks until it is closed, so the look into it is queued beforehand and runs
    // inside the alert's own event loop. It copies both texts before accepting the box, which lets
    // runInstallErrorAlert return.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.emplace(box->text(), box->informativeText());
            box->accept();
        }
    });
    runInstallErrorAlert(m_errors.first(), nullptr);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->first.toStdString(), german.toStdString());
    // The informative text stays empty: the refusal is a complete sentence for the user, and
    // neither a code nor a domain is added to it.
    EXPECT_EQ(shown->second.toStdString(), "");
}

// An install waits for the administrator while the user removes a pane of their own: each ends with
// its own pane.
TEST_F(InstallAssistantTest, AnInstallAndARemovalInBetweenEachEndWithTheirOwnPane)
{
    REQUIRE_HELPER();
    // Releases the authentication at the latest when the test ends, so no worker stays blocked.
    struct Gate {
        std::promise<void> promise;
        // This is declared after the promise because members are initialised in that order and the
        // future is taken from it.
        std::shared_future<void> opened = promise.get_future().share();
        std::atomic<bool> waiting = false;
        void open()
        {
            // Setting a promise twice throws, and open() is called by the test as well as by the
            // destructor. The wait of zero seconds only asks whether it was opened before.
            if (opened.wait_for(std::chrono::seconds(0)) != std::future_status::ready) promise.set_value();
        }
        ~Gate() { open(); }
    };
    auto gate = std::make_shared<Gate>();
    makeAssistant([&](InstallAssistant::Options& options) {
        options.authorize = [gate](const QString&, bool) {
            gate->waiting = true;
            gate->opened.wait();
            return lodrin::security::kAuthorizationSuccess;
        };
    });
    ASSERT_EQ(begin(makeBundle(downloads(), "Shared.prefPane", "org.example.shared", "1.0")), true);
    m_presenter.changeLocation(true);
    m_presenter.answerInstall(true);
    // The wait makes sure that the install's worker is really held in the authentication. Without
    // it the removal might be over before the install got that far, and the two would not overlap.
    waitFor([&] { return gate->waiting.load(); });

    const QString mine = makeBundle(m_root.mkdir(kUserFolder), "Mine.prefPane", "org.example.mine", "1.0");
    // The pane was written to the folder by the test, so the center does not know it yet. It is
    // entered in the cache first, otherwise the later check that it is gone would hold without a
    // removal.
    ASSERT_TRUE(m_panes.updateCacheWithPrefPaneAtPath(mine));
    // The removal completes while the install is still waiting, and its one completion must not
    // use up the callback kept for the install. The checks at the end show that the install still
    // reports its own identifier and path.
    EXPECT_EQ(uninstall(mine), 1);
    EXPECT_FALSE(m_panes.cachedPrefPanes().contains("org.example.mine"));

    gate->open();
    waitFor([&] { return !m_center.finishedInstalls.isEmpty() || !m_errors.isEmpty(); });
    ASSERT_TRUE(m_errors.isEmpty()) << m_errors.value(0).description.toStdString();
    ASSERT_EQ(m_center.finishedInstalls.size(), 1);
    EXPECT_EQ(m_center.finishedInstalls[0].bundleID, QStringLiteral("org.example.shared"));
    EXPECT_EQ(m_center.finishedInstalls[0].path, m_root.real(kAllUsersFolder) + "/Shared.prefPane");
}

// ---------------------------------------------------------------------------------------------
// Removing a bundle of the user

TEST_F(InstallAssistantTest, RemovesAUsersPaneToTheTrashWithoutAuthorization)
{
    const QString folder = m_root.mkdir(kUserFolder);
    // The folder has the right extension but no manifest, so the assistant refuses to begin and no
    // completion, error or sound follows.
    EXPECT_EQ(uninstall(m_root.mkdir("~/Downloads/NoBundle.prefPane")), -1);

    // A pane of that name is in the Trash already: the new one gets a name of its own.
    const QString first = makeBundle(folder, "Mine.prefPane", "org.example.mine", "1.0");
    ASSERT_TRUE(m_panes.updateCacheWithPrefPaneAtPath(first));
    ASSERT_EQ(uninstall(first), 1);
    const QString second = makeBundle(folder, "Mine.prefPane", "org.example.mine", "2.0");
    ASSERT_EQ(uninstall(second), 1);

    EXPECT_TRUE(m_errors.isEmpty());
    EXPECT_TRUE(m_rights.isEmpty());
    EXPECT_TRUE(entries(folder).isEmpty());
    EXPECT_EQ(read(m_root.real("~/.local/share/Trash/files/Mine.prefPane/libpane.so")), QByteArray("library 1.0"));
    // The number goes between the name and the extension, so the second copy is still a bundle of
    // its kind. The first copy keeps both its name and its content.
    EXPECT_EQ(read(m_root.real("~/.local/share/Trash/files/Mine 2.prefPane/libpane.so")), QByteArray("library 2.0"));
    const QByteArray info = read(m_root.real("~/.local/share/Trash/info/Mine 2.prefPane.trashinfo"));
    // The entry names the place the pane came from, Mine.prefPane, and not its name in the Trash,
    // Mine 2.prefPane. The path is percent-encoded with its slashes kept, so that it can be put
    // back there.
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(second, "/") + "\n")) << info.toStdString();
    EXPECT_FALSE(m_panes.cachedPrefPanes().contains("org.example.mine"));
    EXPECT_EQ(m_sounds, 2);
    EXPECT_FALSE(m_assistant->awaitsUninstall());
}

// ---------------------------------------------------------------------------------------------
// The real dialogs

TEST_F(InstallAssistantTest, WidgetDialogsFollowTheFlagsAndAnswerThroughThePicker)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    WidgetInstallDialogPresenter presenter(&window);
    // The fixture's view is ended first so that only the view with real widgets follows the
    // assistant's flags. This view is declared after its presenter and is therefore destroyed
    // before it.
    m_view.reset();
    InstallAssistantView view(*m_assistant, presenter);
    // With a cancelled authentication the click on "Install" goes as far as asking for the right
    // and then stops, so this test needs neither root nor the helper.
    m_authorization = lodrin::security::kAuthorizationCanceled;

    ASSERT_EQ(begin(makeBundle(downloads(), "Other.prefPane", "org.example.other", "1.0")), true);
    QMessageBox* box = presenter.installDialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->text(), QStringLiteral("Install “Sample”?"));
    QStringList buttons;
    for (QAbstractButton* button : box->buttons())
        buttons << button->text();
    // The order of the buttons depends on the platform's style, so the texts are sorted before
    // they are compared.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList { "Cancel", "Install" }));
    auto* thisUser = box->findChild<QRadioButton*>("thisUserOnly");
    auto* allUsers = box->findChild<QRadioButton*>("allUsers");
    ASSERT_TRUE(thisUser && allUsers);
    EXPECT_TRUE(thisUser->isVisible());
    EXPECT_TRUE(thisUser->isChecked());
    EXPECT_EQ(allUsers->text(), QStringLiteral("Install for all users on this computer"));

    // The choice is written at once; "Install" then starts an install for all users.
    allUsers->click();
    EXPECT_TRUE(m_assistant->installShared().get());
    QAbstractButton* install = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QLatin1String("Install")) install = button;
    ASSERT_TRUE(install);
    install->click();
    EXPECT_FALSE(m_assistant->showInstallDialog().get());
    // The request for a right shows that the choice took effect: an install for the current user
    // would not ask for one. The box may go away a little later than its flag, so both are waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presenter.installDialog() && !m_rights.isEmpty(); }, 5000));
    // A cancelled authentication must bring neither an alert nor the sheet; nothing marks that the
    // worker is done, so it gets a moment before the check.
    QTest::qWait(50);
    // The authentication was cancelled: no alert, no sheet.
    EXPECT_TRUE(m_errors.isEmpty());
    EXPECT_FALSE(presenter.installingSheet());

    // The sheet follows its flag.
    InstallAssistantTestAccess(*m_assistant).showInstallingSheet();
    ASSERT_TRUE(presenter.installingSheet());
    EXPECT_TRUE(presenter.installingSheet()->isVisible());
    m_assistant->finishInstalling(std::nullopt, std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !presenter.installingSheet(); }, 5000));

    // A maker's bundle: no picker.
    ASSERT_EQ(begin(makeBundle(downloads(), "Maker.prefPane", "com.kelvane.maker", "1.0")), true);
    ASSERT_TRUE(presenter.installDialog());
    // The radio buttons are not merely hidden for such a bundle, they do not exist, so there is no
    // way to choose the location.
    EXPECT_FALSE(presenter.installDialog()->findChild<QRadioButton*>("allUsers"));
    m_assistant->dismissInstallDialog();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !presenter.installDialog(); }, 5000));
}

// Display names come from bundles and messages from the helper: markup in them is shown as written,
// never interpreted (no links, no images, no layout).
TEST_F(InstallAssistantTest, DialogsShowTextsOfBundlesAndTheHelperAsPlainText)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    WidgetInstallDialogPresenter presenter(&window);
    const QString markup = QStringLiteral("<b>Pane</b> <a href=\"https://example.org\">here</a>");
    // The labels of a dialog that show the text, and whether each takes it as plain text.
    const auto shownAs = [&markup](QWidget* box) {
        QStringList formats;
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().contains(markup))
                formats << (label->textFormat() == Qt::PlainText ? QStringLiteral("plain") : QStringLiteral("markup"));
        }
        return formats.join(' ').toStdString();
    };

    // The callbacks are empty because the dialogs are only looked at and then dismissed, never
    // answered. The presenter is used here without a view, so no flag of the assistant is
    // involved.
    presenter.showInstallDialog({ markup, true, false }, {}, {});
    ASSERT_TRUE(presenter.installDialog());
    EXPECT_EQ(presenter.installDialog()->text(), markup);
    EXPECT_EQ(shownAs(presenter.installDialog()), "plain");
    presenter.dismissInstallDialog();
    presenter.showReplaceDialog(markup, {});
    ASSERT_TRUE(presenter.replaceDialog());
    EXPECT_EQ(shownAs(presenter.replaceDialog()), "plain");
    presenter.dismissReplaceDialog();

    // The error alert runs modally: looked into, then closed.
    std::optional<std::string> alertShownAs;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alertShownAs = shownAs(box);
            box->accept();
        }
    });
    runInstallErrorAlert(InstallError { kInstallAssistantErrorDomain, helper::StatusCopyFailed, markup }, &window);
    // The value stays unset if no message box was the active modal window when the timer fired, so
    // this tells an alert that never appeared from one that shows its text in the wrong format.
    ASSERT_TRUE(alertShownAs.has_value());
    EXPECT_EQ(*alertShownAs, "plain");
}

} // namespace
