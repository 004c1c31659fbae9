#pragma once
// VelvixApp: the application - its start-up conditions, its shared objects, the one window scene
// "main" and the menu commands.
//
// main() is the process's: it starts only inside a login session and outside an application sandbox
// (a refused start logs why and ends with status 0), hands its request to the instance of the session
// that runs, if one does, before it makes the application object (OutsideRequests.h), makes the
// application object, and - when no other instance took its request meanwhile - runs the application
// until it quits. It returns the process's status: 0, but
// 2 for a command line it cannot understand and 1 when the running instance could not be reached.
//
// Constructing a VelvixApp attaches the application delegate and creates the shared objects that the
// window and its neighbours use - the pane center (whose creation starts the discovery of panes), the
// analytics, the suggested panes, the toolbar state - and the application shell's answers to the pane
// model (alerts, sign-in, accounts). The scene's window starts hidden; every change of
// WindowManager::openWindowSignal opens it or brings it forward and clears the center's deep-link flag;
// requests from outside bring it forward too, once the center has asked for it the first time.
// Its width limits follow the pane shown (ContentWidth.h); its default size is the standard width by
// 625. Neither its limits nor its size reach beyond its screen's available area.
//
// The window, asked for while its first pane's page is not in it yet, waits for that page (or its
// error) for 200 ms at most, so that its first frame shows it; its first size and limits leave room for
// the frame where the platform knows it before the window is mapped. The first frame that shows the
// first pane's page comes before what the launch does besides it: the center's delayed start-up, the
// filing of the extensions' search items, the application's icon and "LDQuitAlwaysKeepsWindows" false in
// its preferences (2 s into the launch at the latest, for a window kept back or a pane that shows an
// error).
//
// Menus: File (Quit), View (on internal builds the bug-report switch; Back Ctrl+[, Alt+Left and the
// Back key, Forward Ctrl+], Alt+Right and the Forward key, Search Ctrl+F; one entry per pane of the
// sidebar model's View-menu list, by name (shown literally) and icon, the selected pane's checked,
// disabled while a sheet is open), Help (the help items, About).
// Back and Search need the window to be the active one; Back and Forward follow the history
// (setHistory()).
//
// Main thread; one VelvixApp per process.
#include "ContentWidth.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/reactive/Reactive.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace lodrin::ui {
class Window;
}

namespace tessary {

class AccountStore;
class AppDelegate;
class AppShellServices;
class ContentView;
class LaunchSignposts;
class OutsideRequests;
class PPCenter;
class WindowHistory;

// Asks for the window (`openWindow`, as the center's window signal does) when the first pane begins to
// show (or cannot be shown) while the center's sidebar is not ready yet, rather than when discovery
// ends: for a sidebar whose first rows come from a cache written for the panes installed now, which
// discovery then puts the panes behind. What needs the panes (choices, links, alerts) still waits for
// the center's readiness, which asks for the window as always.
void openWindowWhenFirstPaneShows(
    PPCenter& center, std::function<void()> openWindow, lodrin::reactive::CancellableSet& subscriptions);

// The window's first showing waits for the first pane's page, so that its first frame shows it: asked
// for while the page is not in the window yet, the window is shown once it is (pageChanged() with
// `pageShown` true) or `limit` after the first ask, whichever comes first. From then on every ask shows
// it at once.
class FirstPageWait {
public:
    FirstPageWait(std::function<bool()> pageShown, std::function<void()> show, std::chrono::milliseconds limit);
    ~FirstPageWait();

    void ask();
    // What the window shows of the pane changed.
    void pageChanged();

private:
    void end();

    std::function<bool()> m_pageShown;
    std::function<void()> m_show;
    std::chrono::milliseconds m_limit;
    bool m_over = false;
    lodrin::dispatch::TimerHandle m_limitTimer;
};

class VelvixApp : public QObject {
    Q_OBJECT
public:
    static inline const QString windowIdentifier = QStringLiteral("main");

    static int main(int argc, char** argv);

    // Needs the application object. Makes the shared objects, begins launching (the delegate's
    // will-finish step and the launch's event: the requests' own, else an open-application event
    // naming no pane, which asks the center for the initial pane), then builds the window scene.
    // `requests` (not owned) outlive the application.
    explicit VelvixApp(OutsideRequests* requests = nullptr);
    ~VelvixApp() override;

    // The end of launching: the delegate's did-finish step, the requests from outside answered and the
    // start-up check of the services, in a later turn.
    void launch();

    // Opens the main window or brings it forward; the token lets it take the focus. Before the pane
    // center has asked for the window (it does once the first pane can be shown) the window waits for
    // it and takes the token then.
    void bringWindowForward(const QString& activationToken = {});
    // Keeps the window back, even when the center asks for it, until bringWindowForward().
    void holdWindow() { m_windowHeld = true; }
    // Whether the main window is open.
    bool hasMainWindow() const;
    // The desktop's search text in the sidebar's search field, and the window forward.
    void showSearch(const QString& text);

    AppDelegate& delegate() const { return *m_delegate; }
    lodrin::ui::Window& window() const { return *m_window; }
    ContentView& contentView() const { return *m_contentView; }
    // Whether the window's content is made (launch() makes it, after the launch request was handled).
    bool hasContentView() const { return m_contentView; }
    AppShellServices& shellServices() const { return *m_shell; }

    // The navigation history behind Back and Forward (not owned; null: none).
    void setHistory(WindowHistory* history);

    QMenu* viewMenu() const { return m_viewMenu; }
    // The View menu's pane entries as it last showed them (their data: the pane identifier).
    const QList<QAction*>& paneEntries() const { return m_paneEntries; }
    QMenu* helpMenu() const { return m_helpMenu; }
    // The separator before which the help items go.
    QAction* helpItemsAnchor() const { return m_helpItemsAnchor; }
    QAction* backAction() const { return m_back; }
    QAction* forwardAction() const { return m_forward; }
    QAction* searchAction() const { return m_search; }

    // The width limits of the window now.
    ContentWidthLimits widthLimits() const;

private:
    void buildMenus();
    void rebuildViewMenu();
    void updateCommands();
    void applyWidthLimits();
    void openWindow();
    void orderFrontWindow();
    void afterFirstPage();
    // Whether the pane view shows its first page, or the error that stands for it.
    bool showsFirstPage() const;

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<AccountStore> m_accounts;
    std::unique_ptr<AppShellServices> m_shell;
    PPCenter& m_center;
    std::unique_ptr<lodrin::ui::Window> m_window;
    ContentView* m_contentView = nullptr;
    LaunchSignposts* m_signposts = nullptr;
    WindowHistory* m_history = nullptr;
    OutsideRequests* m_requests = nullptr;
    bool m_windowAskedFor = false;
    bool m_windowHeld = false;
    QString m_activationToken;
    bool m_afterFirstPageDone = false;
    lodrin::dispatch::TimerHandle m_afterFirstPageLimit;
    // Other extensions' processes start after the first page's, which starts alone.
    std::shared_ptr<void> m_extensionStartHold;
    std::unique_ptr<FirstPageWait> m_firstPageWait;

    QMenu* m_viewMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_helpItemsAnchor = nullptr;
    QAction* m_bugReportSwitch = nullptr;
    QAction* m_back = nullptr;
    QAction* m_forward = nullptr;
    QAction* m_search = nullptr;
    QAction* m_paneEntriesAnchor = nullptr;
    // The View menu's pane entries, after m_paneEntriesAnchor; made again each time the menu opens.
    QList<QAction*> m_paneEntries;

    lodrin::reactive::CancellableSet m_subscriptions;
    lodrin::reactive::CancellableSet m_historySubscriptions;
};

} // namespace tessary
