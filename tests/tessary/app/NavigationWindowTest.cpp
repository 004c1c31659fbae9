// The history, the Help menu, the resize detector and quitting in the real window: the application in
// this process on the staged default root with real extension processes, its window offscreen.
//
// The quit test has the application end (QCoreApplication::exit(), as the real program's end does): it
// comes last, and under CTest each test runs in a process of its own. That the program then ends is
// shown by the process-level test of QuitTest.cpp.
#include "Printing.h"
#include "StagedAppEnvironment.h"

#include "tessary/app/shell/AlertManager.h"
#include "tessary/app/shell/AppDelegate.h"
#include "tessary/app/shell/AppNavigation.h"
#include "tessary/app/navigation/AppQuitMonitor.h"
#include "tessary/app/shell/ContentView.h"
#include "tessary/app/navigation/HistoryManager.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/navigation/QuitController.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/PPExtensionBundle.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/ui/MenuButton.h"
#include "lodrin/ui/Window.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

const QString kAppearance = QStringLiteral("com.kelvane.Appearance-Settings.extension");
const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");
constexpr int kLimit = 30000;

StagedAppEnvironment* g_environment
    = static_cast<StagedAppEnvironment*>(::testing::AddGlobalTestEnvironment(new StagedAppEnvironment));

class NavigationWindow : public ::testing::Test {
protected:
    VelvixApp& app() { return *g_environment->app; }
    PPCenter& center() { return PPCenter::shared(); }
    HistoryManager& history() { return HistoryManager::shared(); }
    PreferencePaneView& paneView() { return app().contentView().paneView(); }

    // The window shows the pane's page of that id, drawn by its extension.
    bool showsPage(const QString& identifier, const QString& page)
    {
        const SettingsBundleRef shown = paneView().bundle();
        if (!shown || shown->identifier != identifier || !paneView().showsPaneContent()) return false;
        return app().window().findChild<QWidget*>(QStringLiteral("page:") + page) != nullptr;
    }
    // The page is drawn and the history has it as its current entry: the extension reports its page to
    // the history in a message after the page itself, and a choice made between the two would leave
    // the page out of the history.
    void waitForPage(const QString& identifier, const QString& page)
    {
        const QString entry = identifier + (page == "root" ? QStringLiteral(":root") : QStringLiteral(":root/") + page);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return showsPage(identifier, page) && !history().targetItem() && current() == entry; }, kLimit))
            << identifier.toStdString() << " " << page.toStdString() << ", the history at " << current().toStdString();
    }
    QString current() const
    {
        const auto& items = HistoryManager::shared().history();
        const qsizetype index = HistoryManager::shared().currentIndex();
        if (index < 0 || index >= items.size()) return {};
        const auto& item = *items[index];
        const auto& path = item.token ? item.token->navigationPath : std::nullopt;
        return item.bundleID + QLatin1Char(':') + (path ? path->components().join(QLatin1Char('/')) : QString());
    }
    lodrin::ui::MenuButton* button(const char* identifier)
    {
        return app().window().findChild<lodrin::ui::MenuButton*>(QLatin1String(identifier));
    }

    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().isVisible() && center().sidebarIsReady(); }, kLimit));
        app().window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app().window()));
    }
};

} // namespace

TEST_F(NavigationWindow, ThreePanesAndASubpageBackTwiceAndForwardThroughTheMenu)
{
    waitForPage(kAppearance, "root");
    center().select(kNetwork, nullptr);
    waitForPage(kNetwork, "root");
    auto* advanced = app().window().findChild<QWidget*>(QStringLiteral("row:Advanced"));
    ASSERT_TRUE(advanced);
    advanced->findChild<QPushButton*>()->click();
    waitForPage(kNetwork, "advanced");
    center().select(kDisplays, nullptr);
    waitForPage(kDisplays, "root");
    ASSERT_EQ(history().history().size(), 4);
    EXPECT_EQ(current(), kDisplays + ":root");

    // Back with the toolbar's button, then with the View menu's command.
    ASSERT_TRUE(QTest::qWaitFor([&] { return button("go back")->isEnabled(); }, kLimit));
    button("go back")->click();
    waitForPage(kNetwork, "advanced");
    EXPECT_EQ(current(), kNetwork + ":root/advanced");
    ASSERT_TRUE(QTest::qWaitFor([&] { return app().backAction()->isEnabled(); }, kLimit));
    app().backAction()->trigger();
    waitForPage(kNetwork, "root");
    EXPECT_EQ(current(), kNetwork + ":root");
    EXPECT_TRUE(button("go forward")->isEnabled());

    // The forward button's menu lists the way ahead, nearest first; its last row jumps there.
    QMenu* menu = button("go forward")->menu();
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().first()->text(), "Advanced");
    menu->actions().last()->trigger();
    waitForPage(kDisplays, "root");
    EXPECT_EQ(history().currentIndex(), 3);
    EXPECT_EQ(history().history().size(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button("go forward")->isEnabled(); }, kLimit));
    EXPECT_TRUE(button("go back")->isEnabled());
    EXPECT_FALSE(app().forwardAction()->isEnabled());
}

TEST_F(NavigationWindow, TheWindowHasItsResizeDetectorAndTheHelpItems)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return app().delegate().resizeDetector() != nullptr; }, kLimit));
    QStringList items;
    for (QAction* action : app().helpMenu()->actions())
        items.append(action->isSeparator() ? "|" : action->text());
    ASSERT_GE(items.size(), 7);
    EXPECT_EQ(items.mid(0, 4), QStringList({ "Lodrin Help", "User Manual", "Lodrin Support", "|" }));
    EXPECT_TRUE(items[4].endsWith(" Specifications")) << items[4].toStdString();
    EXPECT_EQ(items[5], "Hardware Support");
}

// Last: it ends the application.
TEST_F(NavigationWindow, QuitIsRefusedWhileAPaneHoldsATransactionAndGoesAheadWithout)
{
    center().select(kDisplays, nullptr);
    waitForPage(kDisplays, "root");
    auto displays = std::dynamic_pointer_cast<PPExtensionBundle>(center().currentBundleFinal().get());
    ASSERT_TRUE(displays);
    lodrin::log::LogCapture log;
    // What QCoreApplication::quit() does inside the event loop (the Quit command, a termination signal).
    auto requestQuit = [] {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    };

    // The extension opens a transaction, as its service's message does.
    displays->openTransactionWithReason("Saving", QString("writing the display arrangement"));
    requestQuit();
    EXPECT_TRUE(log.contains("terminateCancel"));
    ASSERT_TRUE(QTest::qWaitFor([] { return AlertManager::shared().isPresented().get(); }, kLimit));
    EXPECT_TRUE(AlertManager::shared().title().get().contains(displays->iconLabel().get()));
    EXPECT_TRUE(AlertManager::shared().description().get()->contains("writing the display arrangement"));
    EXPECT_TRUE(app().window().isVisible());
    AlertManager::shared().setPresented(false);

    displays->closeTransaction();
    EXPECT_TRUE(AppQuitMonitor::shared().transactions().isEmpty());
    requestQuit();
    EXPECT_TRUE(log.contains("terminateLater"));
    // The analytics have sent what they held (or the time limit passed): the application ends.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return log.contains("reply toApplicationShouldTerminate: true")
                || log.contains("Terminating after timeout!");
        },
        kLimit));
    EXPECT_TRUE(AppNavigation::of(app())->quitController().didReplyToShouldTerminate());
}
