// The application in this process on the staged default root, with a home of its own, real extension
// processes and its window offscreen, and Tessary's desktop entry installed for a desktop of the
// test's own: another program of the session changes "AttentionPrefBundleIDs" and posts the refresh
// notification, and the rows of the running window show (and speak) the counts; the dock-menu cache
// that the View menu made, the actions of the user's copy of the desktop entry, and what
// `tessary --dock-menu-json` prints for launchers all list the window's panes. A change of the View
// menu that is still waiting for its write when the application quits is written on the way out.
#include "ScopedEnv.h"

#include "tessary/app/dock/DockMenuDataProvider.h"
#include "tessary/app/dock/MenuCache.h"
#include "tessary/app/navigation/QuitController.h"
#include "tessary/app/shell/AppNavigation.h"
#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/events/ApplicationObject.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Window.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kGeneral = QStringLiteral("com.kelvane.pravell.GeneralSettings");
const QString kAbout = QStringLiteral("com.kelvane.Quenlor.AboutExtension");
const QString kSoftwareUpdate = QStringLiteral("com.kelvane.Software-Update-Settings.extension");
constexpr int kLimit = 30000;

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Another program that sets the attention counts and posts the refresh; it stays until it is let go.
class Poster {
public:
    explicit Poster(const QStringList& pairs)
    {
        m_process.start(QStringLiteral(TESSARY_ATTENTION_POSTER), pairs);
        m_posted = m_process.waitForStarted(10000)
            && QTest::qWaitFor(
                [&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, kLimit)
            && m_process.readLine().trimmed() == "posted";
    }
    ~Poster()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) m_process.kill();
    }
    bool posted() const { return m_posted; }

private:
    QProcess m_process;
    bool m_posted = false;
};

class DockMenuBadgeTest : public ::testing::Test {
protected:
    // One home and one desktop for the whole process: the application's shared objects (its paths, the
    // caches that write into the home) outlive each test's application object.
    static void SetUpTestSuite()
    {
        s_folders = std::make_unique<Folders>();
        Folders& folders = *s_folders;
        ASSERT_TRUE(folders.home.isValid() && folders.installed.isValid());
        // The desktop's own folders: the installed entry, the user's data and cache folders in the home.
        QDir().mkpath(folders.installed.filePath("applications"));
        ASSERT_TRUE(
            QFile::copy(qEnvironmentVariable("TESSARY_SOURCE_DIR") + "/resources/desktop/com.kelvane.pravell.desktop",
                folders.installed.filePath("applications/com.kelvane.pravell.desktop")));
        auto& env = folders.env;
        env.push_back(std::make_unique<ScopedEnv>("LODRIN_ROOT", kStagedRoot));
        env.push_back(std::make_unique<ScopedEnv>("LODRIN_HOME", folders.home.path()));
        env.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", nullptr));
        env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", folders.home.filePath(".local/share")));
        env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_DIRS", folders.installed.path()));
    }
    static void TearDownTestSuite() { s_folders.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_folders);
        app = std::make_unique<VelvixApp>();
        app->launch();
    }
    void TearDown() override
    {
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
        app.reset();
    }

    SidebarListModel& rows() const { return app->contentView().sidebar().listModel(); }
    // The count the row shows; none without a badge.
    std::optional<qint64> badge(const QString& id) const
    {
        const QVariant count = rows().data(rows().indexOf(id), SidebarItemModel::BadgeCountRole);
        return count.isValid() ? std::optional<qint64>(count.toLongLong()) : std::nullopt;
    }
    QString spoken(const QString& id) const
    {
        return rows().data(rows().indexOf(id), Qt::AccessibleTextRole).toString();
    }
    static QString cacheFile() { return s_folders->home.filePath(".cache/com.kelvane.tessary.menucache"); }
    static QString userEntry()
    {
        return s_folders->home.filePath(".local/share/applications/com.kelvane.pravell.desktop");
    }

    std::unique_ptr<VelvixApp> app;

private:
    struct Folders {
        QTemporaryDir home;
        QTemporaryDir installed;
        std::vector<std::unique_ptr<ScopedEnv>> env;
    };
    static inline std::unique_ptr<Folders> s_folders;
};

} // namespace

TEST_F(DockMenuBadgeTest, AnotherProgramsAttentionCountsShowOnTheRowsAndTheDockMenuListsThePanes)
{
    // The window with its sidebar; the View menu was made and the dock-menu cache written 2.0 s later,
    // after the pane center's final readiness call made the attention badges' controller.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->window().isVisible() && rows().indexOf(kNetwork).isValid() && QFile::exists(cacheFile()); },
        kLimit));
    EXPECT_EQ(badge(kNetwork), std::nullopt) << "no count before anyone asked for attention";

    {
        // A count for a pane with a row, and two for pages of the General pane, which adds them up.
        Poster poster({ kNetwork, "3", kAbout, "2", kSoftwareUpdate, "4" });
        ASSERT_TRUE(poster.posted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return badge(kNetwork) == 3 && badge(kGeneral) == 6; }, kLimit))
            << badge(kNetwork).value_or(-1) << " " << badge(kGeneral).value_or(-1);
        EXPECT_TRUE(spoken(kNetwork).contains(QStringLiteral("3"))) << spoken(kNetwork).toStdString();
    }
    {
        // The counts are taken back: the rows show none.
        Poster poster({});
        ASSERT_TRUE(poster.posted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return badge(kNetwork) == 0 && badge(kGeneral) == 0; }, kLimit));
        EXPECT_FALSE(spoken(kNetwork).contains(QStringLiteral("3"))) << spoken(kNetwork).toStdString();
    }

    // The dock-menu cache holds the View menu's entries.
    QString networkTitle;
    for (const ViewMenuItem& item : SidebarViewModel::shared().viewMenuItems())
        if (item.id == kNetwork) networkTitle = item.title();
    ASSERT_FALSE(networkTitle.isEmpty());
    const auto cached = lodrin::plist::readFile(cacheFile());
    ASSERT_TRUE(cached && cached->typeId() == QMetaType::QVariantList);
    EXPECT_TRUE(cached->toList().contains(QVariantMap { { "id", kNetwork }, { "label", networkTitle } }));

    // The user's copy of the desktop entry offers them as actions, the rest of the entry as installed.
    const QString entry = readAll(userEntry());
    const QString action = lodrin::events::ApplicationObject::paneActionName(kNetwork);
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/x-kelvane.pravell;")) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QRegularExpression("\nActions=[^\n]*" + action + ";"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(
        "[Desktop Action " + action + "]\nName=" + networkTitle + "\nExec=tessary --pane " + kNetwork + "\n"))
        << entry.toStdString();

    // Launchers ask the program itself.
    QProcess tessary;
    tessary.start(QStringLiteral(TESSARY_EXECUTABLE), { QStringLiteral("--dock-menu-json") });
    ASSERT_TRUE(tessary.waitForFinished(kLimit));
    EXPECT_EQ(tessary.exitCode(), 0);
    const QJsonObject json = QJsonDocument::fromJson(tessary.readAllStandardOutput()).object();
    EXPECT_TRUE(json.value("menuItems")
                    .toArray()
                    .contains(QJsonObject { { "id", kNetwork }, { "label", networkTitle },
                        { "url", "x-kelvane.pravell:" + kNetwork },
                        { "command", QJsonArray { "tessary", "--pane", kNetwork } } }))
        << QJsonDocument(json).toJson().toStdString();
    QStringList records;
    for (const QJsonValue& record : json.value("bundleRecords").toArray())
        records.append(record.toObject().value("identifier").toString());
    for (const QString& id : { kAbout, kNetwork, kGeneral })
        EXPECT_TRUE(records.contains(id)) << id.toStdString() << " among " << records.join(", ").toStdString();
}

// Last: it ends the application.
TEST_F(DockMenuBadgeTest, AChangeWaitingForItsWriteIsWrittenWhenTheApplicationQuits)
{
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rows().indexOf(kNetwork).isValid() && QFile::exists(cacheFile()); }, kLimit));
    // The View menu loses the Network pane's entry; its write waits 2.0 s.
    QList<ViewMenuItem> items = SidebarViewModel::shared().viewMenuItems();
    ASSERT_EQ(items.removeIf([](const ViewMenuItem& item) { return item.id == kNetwork; }), 1);
    MenuCache& cache = MenuCache::shared();
    cache.update(items);
    ASSERT_TRUE(cache.hasPendingWrite());
    ASSERT_NE(lodrin::plist::readFile(cacheFile()), QVariant(*cache.currentCache()));

    // What QCoreApplication::quit() does inside the event loop (the Quit command, a termination signal).
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return AppNavigation::of(*app)->quitController().didReplyToShouldTerminate(); }, kLimit));
    EXPECT_FALSE(cache.hasPendingWrite());
    const auto written = lodrin::plist::readFile(cacheFile());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->toList(), *cache.currentCache())
        << written->toList().size() << " entries written, " << cache.currentCache()->size() << " in the menu";
}
