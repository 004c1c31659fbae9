// The window on a screen of 1280 by 800 pixels at a scale factor of 2 (640 by 400 points): it opens
// within the screen, and the pane's right edge and the sidebar's last row can be reached, also for a
// pane that asks for the wider legacy layout. The application in this process on the staged default
// root with real extension processes, offscreen.
#include "StagedAppEnvironment.h"

#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/ui/Window.h"

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessary;

namespace {

// Before the application object (which test_main makes) exists: the offscreen platform with the one
// screen of screen-1280x800.json, at twice the scale.
const bool g_smallScreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TESSARY_SCREEN_1280X800, 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    return true;
}();

constexpr int kLimit = 30000;

StagedAppEnvironment* g_environment
    = static_cast<StagedAppEnvironment*>(::testing::AddGlobalTestEnvironment(new StagedAppEnvironment));

// Whether a widget lies wholly inside the window.
bool insideWindow(const QWidget& widget)
{
    const QWidget* window = widget.window();
    return window->rect().contains(QRect(widget.mapTo(window, QPoint(0, 0)), widget.size()));
}

// Scrolls each control of the pane's page into view and answers the first that is still not inside the
// window (none when all can be reached).
QString unreachableControl(PreferencePaneView& paneView)
{
    auto* scroll = paneView.hostView()->findChild<QScrollArea*>();
    if (!scroll || !scroll->widget()) return QStringLiteral("no page");
    const QList<QWidget*> controls = scroll->widget()->findChildren<QWidget*>();
    for (QWidget* control : controls) {
        if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus) continue;
        scroll->ensureWidgetVisible(control, 0, 0);
        const QRect shown(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
        if (!scroll->viewport()->rect().contains(shown) || !insideWindow(*scroll))
            return control->accessibleName() + QLatin1Char(' ') + control->metaObject()->className();
    }
    return {};
}

} // namespace

TEST(ScaledWindowTest, TheWindowFitsASmallScreenAndItsPartsCanBeReached)
{
    VelvixApp& app = *g_environment->app;
    lodrin::ui::Window& window = app.window();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The whole list, whose last row comes late.
            return window.isVisible() && app.contentView().paneView().showsPaneContent()
                && sidebarShowsItsLateRows(app);
        },
        kLimit));
    const QScreen* screen = window.screen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->geometry().size(), QSize(640, 400)) << "the test's screen is not the one it asks for";
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(available.contains(window.frameGeometry()))
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();

    PreferencePaneView& paneView = app.contentView().paneView();
    EXPECT_TRUE(insideWindow(paneView));
    EXPECT_EQ(unreachableControl(paneView), QString());

    // Scrolled to its end, the sidebar shows its last row whole (once the list has laid out the rows
    // that came last).
    SidebarListView* list = app.contentView().sidebar().list();
    QRect lastRow;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            lastRow = list->visualRect(list->lastRow());
            return list->viewport()->rect().contains(lastRow);
        },
        kLimit))
        << lastRow.y() << " " << lastRow.height();
    EXPECT_TRUE(insideWindow(*list));

    // A pane at the legacy width keeps the window within the screen too (legacy panes come once the
    // extensions are there).
    const QString legacyPane = QStringLiteral("org.example.QuietHours");
    ASSERT_TRUE(QTest::qWaitFor([&] { return PPCenter::shared().ppBundleMap().contains(legacyPane); }, kLimit));
    ASSERT_TRUE(selectPaneAndWait(app, legacyPane));
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(window.frameGeometry()));
    EXPECT_LE(window.minimumWidth(), available.width());
}
