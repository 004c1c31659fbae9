// The window's diagnostics, with the application in this process on the staged default root, real
// extension processes and the window offscreen: the performance tests a harness runs through the
// toolkit's hook, the content clicks that feed the suggested panes (also in panes opened from outside the
// window), and the bug-report button.
#include "StagedAppEnvironment.h"
#include "UrlCatcher.h"

#include "tessary/app/events/CenterScriptingTarget.h"
#include "tessary/app/events/EventHandler.h"
#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/PaneToolbar.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/Analytics.h"
#include "tessary/diagnostics/QLNTestManager.h"
#include "tessary/diagnostics/TapToTrekkoViewModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/PerformanceTests.h"
#include "lodrin/ui/Window.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <mutex>

using namespace tessary;
using lodrin::ui::PerformanceTest;
using lodrin::ui::PerformanceTests;
using State = PerformanceTest::State;

namespace {

// Runs the application once for the whole binary and watches it through captured signposts,
// published visits and caught links. AppEnvironment starts it and asks for two launch tests; the
// fixture's SetUp then holds a test back until the window shows, the sidebar is ready and the
// second launch test has ended. Window, pane center and signpost capture are shared, so what one
// test shows or logs is still there for the next. That is why tests move to a known pane first and
// compare with earlier signposts or look at the last one.
const QString kAppearance = QStringLiteral("com.kelvane.Appearance-Settings.extension");
const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");
const QString kWallpaper = QStringLiteral("com.kelvane.Wallpaper-Settings.extension");
const QString kDesktop = QStringLiteral("com.kelvane.Desktop-Settings.extension");
const QString kSharing = QStringLiteral("com.kelvane.Sharing-Settings.extension");
// In milliseconds, so 30 seconds. It is a ceiling and not a delay: qWaitFor keeps the event loop
// running and returns as soon as its condition holds.
constexpr int kLimit = 30000;

// The application of the binary; a harness runs the pane-launch test while it launches, before any
// pane is shown, after one whose time limit passes before the first pane is.
class AppEnvironment : public StagedAppEnvironment {
public:
    void SetUp() override
    {
        // The capture has to exist before the application starts, or the signposts of the launch
        // itself would be missing from it.
        capture = std::make_unique<lodrin::log::LogCapture>();
        StagedAppEnvironment::SetUp();
        // Stays set for the life of the environment, so both launch tests below name Network.
        // runLaunchTest puts another value over it for a single run.
        m_extensionID = std::make_unique<ScopedEnv>(QLNTestManager::extensionIDVariable, kNetwork);
        // This test is asked for first and waits for a pane that comes later than its one
        // millisecond. The second can finish only if the dropped one does not stand in its way.
        expiredTest = PerformanceTests::run(QLNTestManager::testName, std::chrono::milliseconds(1));
        launchTest = PerformanceTests::run(QLNTestManager::testName);
    }
    void TearDown() override
    {
        // The application goes first, so that what it logs on its way out still finds the capture.
        StagedAppEnvironment::TearDown();
        capture.reset();
    }

    std::unique_ptr<lodrin::log::LogCapture> capture;
    std::shared_ptr<PerformanceTest> expiredTest;
    std::shared_ptr<PerformanceTest> launchTest;

private:
    std::unique_ptr<ScopedEnv> m_extensionID;
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership and
// deletes the environment, so this pointer is for access only and must not be deleted here.
AppEnvironment* g_environment = static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));

// The panes the analytics publish as visited (the user clicked in them) from its creation on.
class VisitedPanes {
public:
    VisitedPanes()
    {
        Analytics::shared()
            .visitedPanePublisher()
            .sink([this](const QString& pane) {
                std::lock_guard lock(m_mutex);
                m_visited << pane;
            })
            .store(m_subscriptions);
    }
    // Once the analytics have taken in what was reported so far.
    QStringList list()
    {
        // The sync comes before the lock. The sink takes the same mutex, which is not recursive,
        // so waiting for the sink with the lock held could block forever.
        Analytics::shared().sync();
        std::lock_guard lock(m_mutex);
        return m_visited;
    }
    QString last()
    {
        // With nothing visited the answer is an empty string, so a comparison with an identifier
        // fails as an ordinary expectation instead of last() running on an empty list.
        const QStringList visited = list();
        return visited.isEmpty() ? QString() : visited.last();
    }

private:
    std::mutex m_mutex;
    QStringList m_visited;
    // Declared last and therefore destroyed first: the subscription, whose sink uses this object,
    // goes while the mutex and the list still exist.
    lodrin::reactive::CancellableSet m_subscriptions;
};

class DiagnosticsWindowTest : public ::testing::Test {
protected:
    VelvixApp& app() { return *g_environment->app; }
    PPCenter& center() { return PPCenter::shared(); }
    PreferencePaneView& paneView() { return app().contentView().paneView(); }

    bool shows(const QString& identifier) { return windowShowsPane(app(), identifier); }
    // A click into the first row of the page the window shows.
    ::testing::AssertionResult clickFirstRow()
    {
        // Call this once a hosted pane is on show, as the host view and its controller are taken
        // to be present. A page without groups or rows is reported as a failure with its reason.
        const auto* page = paneView().hostView()->controller()->currentPage();
        if (!page || page->groups.isEmpty() || page->groups.first().rows.isEmpty())
            return ::testing::AssertionFailure() << "no page with rows";
        QWidget* row = paneView().hostView()->rowWidget(page->groups.first().rows.first().id);
        if (!row) return ::testing::AssertionFailure() << "no widget for the first row";
        // Four pixels in from the left edge at half height: a row 40 pixels high is clicked at (4,
        // 20).
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, row->height() / 2));
        return ::testing::AssertionSuccess();
    }
    // A failed ASSERT leaves only this helper, and the calling test carries on with its next line.
    void showPane(const QString& identifier) { ASSERT_TRUE(selectPaneAndWait(app(), identifier, kLimit)); }

    // The signposts of an interval name so far, as "begin: <message>" and "end: <message>".
    QStringList interval(const char* name)
    {
        // Reads the capture from the application's start on, in the order recorded, so signposts
        // of earlier tests are included. Callers compare with a list taken before, or look at the
        // last entry.
        QStringList seen;
        for (const auto& signpost : g_environment->capture->signposts())
            if (signpost.name == name)
                seen << QString::fromStdString(
                    (signpost.kind == lodrin::log::SignpostKind::Begin ? "begin: " : "end: ") + signpost.message);
        return seen;
    }

    std::shared_ptr<PerformanceTest> runLaunchTest(
        const std::optional<QString>& pane, lodrin::dispatch::Duration limit = PerformanceTests::defaultTimeLimit)
    {
        // No pane passes a null value in place of the environment's Network. The encoded name is a
        // temporary that lives to the end of this declaration, and the variable is scoped to this
        // function, so the run has to read it before run() returns.
        ScopedEnv variable(QLNTestManager::extensionIDVariable, pane ? QFile::encodeName(*pane).constData() : nullptr);
        return PerformanceTests::run(QLNTestManager::testName, limit);
    }

    void SetUp() override
    {
        // The launch test must have ended because the manager runs one test at a time; a test
        // started before that would be refused. If the wait fails, GoogleTest skips the test body.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return app().window().isVisible() && center().sidebarIsReady() && g_environment->launchTest->hasEnded();
            },
            kLimit));
    }
};

} // namespace

TEST_F(DiagnosticsWindowTest, ATestRunAtLaunchWaitsForTheFirstPaneAndThenLaunchesItsOwn)
{
    const auto& test = g_environment->launchTest;
    EXPECT_EQ(test->state().get(), State::finished) << test->failureReason().value_or(QString()).toStdString();
    EXPECT_TRUE(interval("PrefPaneLaunch").contains("end: Finished loading " + kNetwork));
    EXPECT_TRUE(interval("LaunchPrefPane").contains("end: finished"));

    // The test whose limit passed while it waited was dropped: it never launched a pane of its own.
    EXPECT_EQ(g_environment->expiredTest->failureReason(), "Timed out after 0.001 s");
    // The count covers the whole process, so this test has to come before others that launch
    // Network through the harness. One begin for two requested tests shows that only the second
    // got that far.
    EXPECT_EQ(interval("PrefPaneLaunch").count("begin: Launching " + kNetwork), 1);
}

TEST_F(DiagnosticsWindowTest, AHarnessURLLaunchesTheNamedPaneAndFinishesWhenItIsShown)
{
    showPane(kAppearance);
    const QStringList before = interval("LaunchPrefPane");
    {
        // The variable is needed only while the URL is opened; the wait below runs after this
        // scope has closed.
        ScopedEnv pane(QLNTestManager::extensionIDVariable, kDisplays);
        ASSERT_TRUE(PerformanceTests::openURL(QUrl("qlntest:LaunchPrefPane")));
    }
    // One run adds two signposts, a begin and an end: with 2 entries before, the wait is for 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return interval("LaunchPrefPane").size() == before.size() + 2; }, kLimit));
    EXPECT_EQ(interval("LaunchPrefPane").last(), "end: finished");
    EXPECT_EQ(center().currentBundleFinal().get()->identifier, kDisplays);
    const QStringList launch = interval("PrefPaneLaunch");
    // Searching from the last begin on keeps an earlier load of Displays from satisfying the
    // check.
    const qsizetype begun = launch.lastIndexOf("begin: Launching " + kDisplays);
    ASSERT_GE(begun, 0);
    EXPECT_TRUE(launch.mid(begun).contains("end: Finished loading " + kDisplays));
    EXPECT_EQ(QLNTestManager::shared().currentExtensionID(), std::nullopt);
}

TEST_F(DiagnosticsWindowTest, ATestForThePaneShownFinishesAtOnce)
{
    showPane(kNetwork);
    // There is no wait after this call: with the pane already shown, the test has finished by the
    // time run() returns.
    const auto test = runLaunchTest(kNetwork);
    EXPECT_EQ(test->state().get(), State::finished);
    EXPECT_EQ(interval("PrefPaneLaunch").last(), "end: Finished loading " + kNetwork);
}

TEST_F(DiagnosticsWindowTest, AFailedTestEndsItsIntervalAndLeavesTheManagerFree)
{
    // Starting from Network matters for the last part: if Wallpaper were already shown, its test
    // would finish at once and the second would not be refused.
    showPane(kNetwork);
    const struct {
        const char* name;
        std::optional<QString> pane;
        QString reason;
        std::optional<QString> intervalEnd; // none: no interval was begun
    } cases[] = {
        { "no pane named", std::nullopt, "No extension ID was specified. Aborting.", std::nullopt },
        { "a pane nobody knows", QString("org.example.Missing"), "Extension org.example.Missing not available",
            QString("end: Failed: Extension org.example.Missing not available") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = interval("PrefPaneLaunch");
        const auto test = runLaunchTest(c.pane);
        EXPECT_EQ(test->state().get(), State::failed);
        EXPECT_EQ(test->failureReason(), c.reason);
        EXPECT_EQ(QLNTestManager::shared().currentExtensionID(), std::nullopt);
        // A missing name is refused before the interval begins, so the list must be unchanged. An
        // unknown pane is refused after the begin, so the interval has to be closed with the
        // reason.
        if (c.intervalEnd) {
            EXPECT_EQ(interval("PrefPaneLaunch").last(), *c.intervalEnd);
        } else {
            EXPECT_EQ(interval("PrefPaneLaunch"), before);
        }
    }

    // A second test while one runs fails; the running one goes on and finishes.
    const auto running = runLaunchTest(kWallpaper);
    // No event loop turn lies between the two runs in this test, so Wallpaper is still loading.
    // The refusal must not overwrite the current identifier, which stays Wallpaper.
    const auto second = runLaunchTest(kDesktop);
    EXPECT_EQ(second->failureReason(), "Already running a test. Aborting.");
    EXPECT_EQ(QLNTestManager::shared().currentExtensionID(), kWallpaper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->hasEnded(); }, kLimit));
    EXPECT_EQ(running->state().get(), State::finished);
}

TEST_F(DiagnosticsWindowTest, TheHarnessTimeLimitEndsATestWhosePaneIsStillLoading)
{
    showPane(kNetwork);
    const auto test = runLaunchTest(kSharing, std::chrono::milliseconds(1));
    // The pane's extension has not even started when the limit passes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test->hasEnded(); }, kLimit));
    EXPECT_EQ(test->failureReason(), "Timed out after 0.001 s");
    EXPECT_EQ(interval("PrefPaneLaunch").last(), "end: Failed: Timed out after 0.001 s");
    EXPECT_EQ(QLNTestManager::shared().currentExtensionID(), std::nullopt);

    // The pane still comes; nothing waits for it any more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kSharing); }, kLimit));
    // This looks through the whole capture, so no earlier test may have finished loading Sharing
    // through the harness. It must also stay ahead of the next run, which finishes with that very
    // pane.
    EXPECT_FALSE(interval("PrefPaneLaunch").contains("end: Finished loading " + kSharing));
    const auto next = runLaunchTest(kSharing);
    EXPECT_EQ(next->state().get(), State::finished);
}

TEST_F(DiagnosticsWindowTest, TheSidebarScrollTestScrollsTheList)
{
    const auto test = PerformanceTests::run("ScrollSidebar");
    ASSERT_TRUE(QTest::qWaitFor([&] { return test->hasEnded(); }, kLimit));
    EXPECT_EQ(test->state().get(), State::finished) << test->failureReason().value_or(QString()).toStdString();
    // The capture spans all tests, but ScrollSidebar is run only here, so the message belongs to
    // this run.
    EXPECT_TRUE(g_environment->capture->contains("Start Sidebar scroll perf test"));
}

TEST_F(DiagnosticsWindowTest, AClickInAHostedPageIsAVisitOfItsPane)
{
    VisitedPanes visited;

    SidebarViewModel::shared().selectFromSidebar(kDisplays, NavigationMethods::sidebar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kDisplays); }, kLimit));
    // The toolbar is the window's, not the pane's.
    PaneToolbar& toolbar = app().contentView().toolbar();
    // Near the top right corner: a toolbar 600 wide is clicked at (598, 2). The list staying empty
    // also shows that selecting a pane in the sidebar is no visit by itself.
    QTest::mouseClick(&toolbar, Qt::LeftButton, {}, QPoint(toolbar.width() - 2, 2));
    EXPECT_EQ(visited.list(), QStringList {});

    ASSERT_TRUE(clickFirstRow());
    EXPECT_EQ(visited.list(), QStringList { kDisplays });
    // Published once per change of pane, however often the user clicks.
    ASSERT_TRUE(clickFirstRow());
    EXPECT_EQ(visited.list(), QStringList { kDisplays });
}

// A pane opened from outside the window - a launcher's menu, a second start's pane request, a script -
// is where the user's next clicks count.
TEST_F(DiagnosticsWindowTest, AClickInAPaneOpenedFromOutsideIsAVisitOfThatPane)
{
    VisitedPanes visited;
    SidebarViewModel::shared().selectFromSidebar(kAppearance, NavigationMethods::sidebar);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kAppearance); }, kLimit));
    ASSERT_TRUE(clickFirstRow());
    // Makes Appearance the last visited pane, so the first case below has to change it.
    ASSERT_EQ(visited.last(), kAppearance);

    EventHandler events(center(), {});
    CenterScriptingTarget scripts(center(), {});
    using lodrin::events::KEEvent;
    // Each case opens another pane than the one before it: Appearance, Network, Wallpaper,
    // Sharing. So shows() cannot already hold from the previous step, and a click still counted
    // for the old pane would leave last() behind.
    const struct {
        const char* how;
        QString pane;
        std::function<void()> open;
    } cases[] = {
        { "a launcher's menu", kNetwork,
            [&] { events.handle(KEEvent::reopenApplication(KEEvent::dockPaneData(kNetwork))); } },
        { "a pane request", kWallpaper,
            [&] { events.handle(KEEvent::reopenApplication(KEEvent::paneData(kWallpaper))); } },
        { "a script", kSharing, [&] { scripts.select(kSharing, std::nullopt); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows(c.pane); }, kLimit));
        ASSERT_TRUE(clickFirstRow());
        EXPECT_EQ(visited.last(), c.pane);
    }
}

TEST_F(DiagnosticsWindowTest, TheBugReportButtonDraftsAReportAboutWhatTheUserLooksAt)
{
    UrlCatcher catcher("tap-to-trekko");
    TapToTrekkoViewModel components;
    components.componentsByBundle.insert(kAppearance, { "1415928", "Tessary - Appearance" });
    bool internal = true;
    QString searchText;
    // Declared after the components, the flag and the search text, and so destroyed before them
    // together with its child view, whose options point at them.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* toolbar = new PaneToolbar(&window);
    PreferencePaneView::Options options;
    options.tapToTrekkoVM = &components;
    options.searchText = [&] { return searchText; };
    options.hasInternalUI = [&] { return internal; };
    auto* view = new PreferencePaneView(*toolbar, options, &window);
    layout->addWidget(toolbar);
    layout->addWidget(view);
    window.show();
    view->refresh();
    // The toolbar lays its buttons out in a later turn.
    const auto buttonShown = [&] { return toolbar->bugReportButton()->isVisibleTo(&window); };
    const auto buttonHidden = [&] { return !buttonShown(); };
    EXPECT_TRUE(QTest::qWaitFor(buttonShown, kLimit));

    // The View menu's switch hides it; a build without internal user interface never shows it.
    lodrin::prefs::Domain preferences(QStringLiteral("com.kelvane.pravell"));
    // The view follows the preference without a refresh. Setting it back to true matters beyond
    // this check, as the button is needed for the rest of the test.
    preferences.setValue(QStringLiteral("enableTTK"), false);
    ASSERT_TRUE(QTest::qWaitFor(buttonHidden, kLimit));
    preferences.setValue(QStringLiteral("enableTTK"), true);
    ASSERT_TRUE(QTest::qWaitFor(buttonShown, kLimit));
    // Unlike the preference, this flag is a plain local that announces nothing, so a refresh has
    // to follow each change.
    internal = false;
    view->refresh();
    EXPECT_TRUE(QTest::qWaitFor(buttonHidden, kLimit));
    internal = true;
    view->refresh();
    ASSERT_TRUE(QTest::qWaitFor(buttonShown, kLimit));

    // The button asks first, then opens the draft of the choice.
    const auto choose = [&](const QString& expectedTitle, const QString& choice) -> std::optional<QUrl> {
        // Emptied for each choice, so that the first link afterwards is the one this choice
        // opened.
        catcher.urls.clear();
        toolbar->bugReportButton()->click();
        // The guarded pointer turns null when the alert is deleted, which is how the wait below
        // learns that it is gone.
        QPointer<QMessageBox> box;
        if (!QTest::qWaitFor([&] { return (box = window.findChild<QMessageBox*>("bugReportChoice")); }, kLimit))
            return std::nullopt;
        EXPECT_EQ(box->text(), expectedTitle);
        // If no button carries the wanted text, nothing is clicked, the wait below runs out and
        // the answer is empty.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == choice) button->click();
        // The alert goes with the choice.
        if (!QTest::qWaitFor([&] { return !catcher.urls.isEmpty() && !box; }, kLimit)) return std::nullopt;
        return catcher.urls.first();
    };

    // The pane is selected in the application's window, yet the button of the separate window must
    // ask about it.
    showPane(kAppearance);
    auto url = choose("File Trekko against Appearance pane or Tessary App?", "Appearance");
    ASSERT_TRUE(url);
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("ComponentID"), "1415928");

    // Needs no refresh: the text changes what the next click offers, here the search bar in place
    // of the application.
    searchText = "dock";
    url = choose("File Trekko against Tessary - Appearance or Settings Search bar?", "Search bar");
    ASSERT_TRUE(url);
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("ComponentID"), "219293");
    // Full decoding turns percent escapes into their characters, so the title compares as plain
    // text.
    EXPECT_EQ(QUrlQuery(*url).queryItemValue("Title", QUrl::FullyDecoded), "[Search] - ");

    // A pane without a question files at once.
    searchText.clear();
    // Network has no entry in the components and the search text is empty again, so there is
    // nothing to choose between and the report goes to the application.
    showPane(kNetwork);
    catcher.urls.clear();
    toolbar->bugReportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.urls.isEmpty(); }, kLimit));
    EXPECT_EQ(QUrlQuery(catcher.urls.first()).queryItemValue("ComponentName", QUrl::FullyDecoded), "Tessary App");
    EXPECT_EQ(window.findChild<QMessageBox*>("bugReportChoice"), nullptr);
}
