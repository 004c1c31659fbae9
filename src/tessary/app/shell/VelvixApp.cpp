#include "VelvixApp.h"

#include "AccountStore.h"
#include "AppDelegate.h"
#include "AppNavigation.h"
#include "AppShellServices.h"
#include "ContentView.h"
#include "LaunchSignposts.h"
#include "OutsideRequests.h"
#include "PaneToolbar.h"
#include "PreferencePaneView.h"
#include "PreferencesApp.h"
#include "ToolbarManager.h"
#include "tessary/SecondStart.h"
#include "tessary/app/dock/BadgeController.h"
#include "tessary/app/dock/MenuCache.h"
#include "tessary/app/navigation/AppPreferences.h"
#include "tessary/app/navigation/WindowHistory.h"

#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/Analytics.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/search/ExtensionIndexer.h"
#include "tessary/search/suggestions/SearchSuggestionsModel.h"
#include "tessary/services/Services.h"
#include "tessary/sidebar/model/Cache.h"
#include "tessary/sidebar/model/IndexSearchQuery.h"
#include "tessary/sidebar/model/Sidebar.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/views/IconView.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/events/LaunchRequest.h"
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/FocusRing.h"
#include "lodrin/ui/Icons.h"
#include "lodrin/ui/PerformanceTests.h"
#include "lodrin/ui/Termination.h"
#include "lodrin/ui/Window.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

namespace tessary {

namespace {

// The application bundle's extensions (the General pane lives there).
constexpr const char* appPlugInsFolder = "/System/Applications/Tessary.app/PlugIns";
// How long the center's delayed start-up waits for the first frame with the first pane in it (a pane
// that shows an error, or a window kept back, draws none).
constexpr std::chrono::milliseconds firstPaneDrawnTimeLimit { 250 };
// How long what the launch does besides the first page waits for it at most (a window kept back, a
// pane that shows an error).
constexpr std::chrono::seconds afterFirstPageTimeLimit { 2 };
// How long the window, asked for while its first pane is loading, waits for the page at most.
constexpr std::chrono::milliseconds firstPageTimeLimit { 200 };

// What keeps the toolkit from opening its window system, said to whoever started the program. The
// toolkit tries the window systems named (QT_QPA_PLATFORM, "-platform"; a list separated by ';'), else
// Wayland where the session says so (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland") and then X11.
// Each is named by its display: Wayland's (WAYLAND_DISPLAY, else "wayland-0" as its client library takes
// it), X11's (DISPLAY, "-display"), any other window system by its name.
QString whyNoDisplay(int argc, char** argv)
{
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    QString display = qEnvironmentVariable("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray option = QByteArray(argv[i]).startsWith("--") ? QByteArray(argv[i] + 1) : QByteArray(argv[i]);
        if (option == "-platform") platform = QString::fromLocal8Bit(argv[i + 1]);
        if (option == "-display") display = QString::fromLocal8Bit(argv[i + 1]);
    }
    QStringList tried;
    if (!platform.isEmpty()) {
        for (const QString& entry : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            tried << entry.section(QLatin1Char(':'), 0, 0);
    } else {
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland")
            tried << QStringLiteral("wayland");
        tried << QStringLiteral("xcb");
    }
    QStringList notOpened;
    bool noX11Display = false;
    for (const QString& name : std::as_const(tried)) {
        if (name.startsWith(QLatin1String("wayland"))) {
            const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
            notOpened << QStringLiteral("the Wayland display \"%1\"").arg(wayland);
        } else if (name != QLatin1String("xcb")) {
            notOpened << QStringLiteral("the window system \"%1\"").arg(name);
        } else if (display.isEmpty()) {
            noX11Display = true;
        } else {
            // Named "the display" where X11 was all there was to try, as DISPLAY names it.
            const QString x11 = tried.size() == 1 ? QStringLiteral("the display") : QStringLiteral("the X display");
            notOpened << QStringLiteral("%1 \"%2\"").arg(x11, display);
        }
    }
    QString why;
    if (!notOpened.isEmpty()) why = notOpened.join(QLatin1String(" and ")) + QStringLiteral(" could not be opened");
    if (noX11Display)
        why += why.isEmpty() ? QStringLiteral("DISPLAY is not set") : QStringLiteral(", and DISPLAY is not set");
    return why;
}

// For as long as the application object opens the display. Where there is none to open (no DISPLAY, as
// in a terminal over ssh), the toolkit says so in a few lines of its own and aborts, which leaves a core
// file: said here in one line instead, and the program ends with status 1. What the toolkit and its
// window system plug-ins say meanwhile on this thread (the plug-in's own lines on what it could not open)
// is held back, and said after all once the display is open.
class DisplayOpening {
public:
    DisplayOpening(int argc, char** argv)
    {
        // Before the application object takes the toolkit's options out of the command line.
        s_whyNot = whyNoDisplay(argc, argv);
        s_openingThread = std::this_thread::get_id();
        s_previous = qInstallMessageHandler(&DisplayOpening::message);
    }
    // Once the application object is made: a window system that opened without a screen (a frame
    // buffer device that is not there) could show no window either, and the toolkit would abort at the
    // first one. Said so here too, in one line, and the program ends with status 1.
    void requireScreen()
    {
        if (QGuiApplication::primaryScreen()) return;
        exitWithoutDisplay(
            QStringLiteral("the window system \"%1\" has no screen").arg(QGuiApplication::platformName()));
    }
    ~DisplayOpening()
    {
        qInstallMessageHandler(s_previous);
        for (const Held& held : std::exchange(s_held, {}))
            s_previous(held.type, QMessageLogContext(held.file, held.line, held.function, held.category), held.text);
    }

private:
    struct Held {
        QtMsgType type;
        const char* file;
        int line;
        const char* function;
        const char* category;
        QString text;
    };

    [[noreturn]] static void exitWithoutDisplay(const QString& why)
    {
        printStartError(QStringLiteral("no display to show the window on (%1)").arg(why));
        std::fflush(nullptr);
        std::_Exit(1);
    }

    static void message(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtFatalMsg) exitWithoutDisplay(s_whyNot);
        if (std::this_thread::get_id() == s_openingThread) {
            s_held.append({ type, context.file, context.line, context.function, context.category, text });
            return;
        }
        s_previous(type, context, text);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QString s_whyNot;
    static inline std::thread::id s_openingThread;
    static inline QList<Held> s_held;
};

} // namespace

int VelvixApp::main(int argc, char** argv)
{
    // The main thread never waits for the disk to write a preference: a worker writes them shortly
    // after they change, and what is still pending when the program ends is written before it does.
    const lodrin::prefs::DeferredWrites preferenceWrites;
    // The tessary program has checked that it may start and has found no instance to hand its request
    // to (tessary/SecondStart.h). The fixed scheduling priority of the main thread for user-interface
    // work has no counterpart here.

    // Read before the application object: Qt's X11 platform takes the startup id out of the environment.
    const QString activationToken = lodrin::events::LaunchRequest::environmentActivationToken();
    // The sidebar cache's file (with its listing of the extension folders, the application's own
    // included) is read while the application object connects to the display.
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder(
        lodrin::paths::toReal(QString::fromLatin1(appPlugInsFolder)));
    SidebarCache::readSharedAhead();
    auto opening = std::make_optional<DisplayOpening>(argc, argv);
    PreferencesApp application(argc, argv);
    opening->requireScreen();
    opening.reset();
    // The application's preferences are synchronized once, 3 s into the launch, off the main thread.
    lodrin::dispatch::after(std::chrono::seconds(3), [] {
        lodrin::dispatch::globalAsync(
            lodrin::dispatch::Priority::Default, [] { lodrin::prefs::Domain(appPreferenceDomain).synchronize(); });
    });
    lodrin::ui::quitOnTerminationSignals();

    // A performance-test harness starts the application with its test's URL ("qlntest:<test>"): the
    // toolkit runs the test once the launch is under way, which goes on as the rest of the command line
    // asks. A start that hands its request to a running instance runs no test.
    QStringList arguments = PreferencesApp::arguments().mid(1);
    const QList<QUrl> performanceTests = lodrin::ui::PerformanceTests::takeURLs(arguments);

    // One instance per session, before anything else is built: a second start hands its request to the
    // instance that runs and ends.
    OutsideRequests requests;
    if (const std::optional<int> status = requests.claim(arguments, activationToken)) return *status;
    // What the window's first frame would wait for on the main thread is loaded beside it: the label
    // order's collation data (the sidebar sorts its rows), the image format plug-ins (the first icon
    // read loads them all) and the painting threads (the first paint made them one by one). Only in
    // the instance that runs: a start that ends above takes the application down at once.
    lodrin::dispatch::globalAsync(lodrin::dispatch::Priority::UserInitiated, [] { prepareLabelOrder(); });
    lodrin::dispatch::globalAsync(
        lodrin::dispatch::Priority::UserInitiated, [] { lodrin::ui::loadImageFormatPlugins(); });
    lodrin::dispatch::globalAsync(
        lodrin::dispatch::Priority::UserInitiated, [] { lodrin::ui::startPaintingThreads(); });

    VelvixApp velvix(&requests);
    velvix.launch();
    for (const QUrl& url : performanceTests)
        lodrin::dispatch::mainAsync([url] { lodrin::ui::PerformanceTests::openURL(url); });
    PreferencesApp::exec();
    velvix.delegate().applicationWillTerminate();
    // Before the application object goes, which would wait for the writer's delay to pass.
    lodrin::prefs::flushPendingWrites(std::chrono::seconds(5));
    return 0;
}

VelvixApp::VelvixApp(OutsideRequests* requests)
    : m_delegate(std::make_unique<AppDelegate>())
    , m_accounts(std::make_unique<AccountStore>())
    , m_shell(std::make_unique<AppShellServices>())
    , m_center([]() -> PPCenter& {
        lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder(
            lodrin::paths::toReal(QString::fromLatin1(appPlugInsFolder)));
        return PPCenter::shared();
    }())
{
    // The texts of the platform layer's widgets (an extension's page, its states, its back button) and
    // of Qt's own (a question's Cancel, a text field's menu) in the user's language.
    installTranslations(this);
    // What readers are told of headings and combo boxes (the panes' too).
    lodrin::ui::installAccessibleInterfaces();
    // A focused text field shows a ring people see (the panes' too).
    lodrin::ui::installFocusRings();
    // Shortcuts in the order of the keys while assistive technology listens (Alt+V keeps its menu open).
    lodrin::ui::keepShortcutsInKeyOrder();
    // The shared objects of the window and its neighbours, made now for the process. The sidebar model
    // comes right after the center, before its discovery takes a turn, so that discovery finds the
    // sidebar cache.
    SidebarViewModel::shared();
    // The View menu's entries also make the dock menu; the pane center's final readiness call makes the
    // attention badges' controller, which updates them from then on.
    setDockMenuCache(&MenuCache::shared());
    // The sidebar's search looks up the shared indexer; the platform keeps no follow-up items here.
    static IndexSearchQuery searchQuery;
    setSidebarSearchQuery(&searchQuery);
    static NoFollowUpItems followUps;
    setFollowUpService(&followUps);
    m_shell->setBadgeUpdater([] { BadgeController::shared().update(); });
    Analytics::shared();
    SearchSuggestionsModel::shared();
    ToolbarManager::shared();

    // Launching begins. The launch's event is handled before the window is made, so that the pane's
    // extension starts while the window is being built. Without requests from outside it is an
    // open-application event naming no pane: the center puts up the initial pane.
    m_delegate->applicationWillFinishLaunching();
    // Until the first page is drawn, only the pane being shown starts its extension's process; the
    // questions that discovery asks of other extensions (the account pane's items) wait for it.
    m_extensionStartHold = lodrin::extensions::ExtensionProcessManager::shared().holdStarts();
    m_requests = requests;
    if (m_requests)
        m_requests->launch(*this);
    else
        m_center.makeInitialBundle();

    m_window = std::make_unique<lodrin::ui::Window>(windowIdentifier);
    m_window->setDefaultSize(QSize(standardContentWidth(), defaultWindowHeight));
    m_contentView = new ContentView(*m_window, m_center, SidebarViewModel::shared());
    m_window->setCentralWidget(m_contentView);
    m_signposts = new LaunchSignposts(
        *m_window, m_center, m_contentView->paneView(), [this] { return m_contentView->sidebar().hasRows(); },
        *m_contentView->sidebar().list());
    // The center's delayed start-up comes after the first frame that shows the first pane, and so does
    // what the launch does besides it (afterFirstPage()).
    m_center.awaitFirstPaneDrawn(firstPaneDrawnTimeLimit);
    ExtensionIndexer::holdShared();
    // A search typed before the extensions' items were filed finds them once they are.
    ExtensionIndexer::whenSharedFiled([] { SidebarViewModel::shared().searchIndexChanged(); });
    m_afterFirstPageLimit = lodrin::dispatch::after(afterFirstPageTimeLimit, [this] { afterFirstPage(); });
    // The window's first frame shows the first pane's page (or its error): asked for while the page is
    // still coming, the window waits for it, firstPageTimeLimit at most.
    m_firstPageWait = std::make_unique<FirstPageWait>([this] { return showsFirstPage(); },
        [this] {
            if (m_windowAskedFor && !m_windowHeld) orderFrontWindow();
        },
        firstPageTimeLimit);
    connect(&m_contentView->paneView(), &PreferencePaneView::contentChanged, this,
        [this] { m_firstPageWait->pageChanged(); });
    connect(m_window.get(), &lodrin::ui::Window::drawn, this, [this] {
        if (!m_contentView->paneView().showsPaneContent()) return;
        m_center.firstPaneDrawn();
        afterFirstPage();
    });
    // Without its initial pane no first page comes: what waits for one goes on at once.
    m_center.initialPaneMissing()
        .publisher()
        .sink([this](bool missing) {
            if (missing) afterFirstPage();
        })
        .store(m_subscriptions);

    buildMenus();
    applyWidthLimits();
    // Once the window has its frame, its limits and its place take it into account.
    connect(m_window.get(), &lodrin::ui::Window::mapped, this, [this] { applyWidthLimits(); });
    m_center.usesLegacyWidth()
        .publisher()
        .dropFirst()
        .sink([this](bool) { applyWidthLimits(); })
        .store(m_subscriptions);
    WindowManager::shared()
        .openWindowSignal.publisher()
        .dropFirst()
        .sink([this](bool) { openWindow(); })
        .store(m_subscriptions);
    // A sidebar filled from a cache written for the panes installed now need not wait for discovery.
    if (SidebarViewModel::shared().startedFromCurrentCache())
        openWindowWhenFirstPaneShows(
            m_center, [this] { openWindow(); }, m_subscriptions);
    ToolbarManager::shared()
        .isSheetPresented.publisher()
        .sink([this](bool) { updateCommands(); })
        .store(m_subscriptions);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &VelvixApp::updateCommands);
    // The history, the quit path, the resize detection and the Help menu's items.
    new AppNavigation(*this);
}

void openWindowWhenFirstPaneShows(
    PPCenter& center, std::function<void()> openWindow, lodrin::reactive::CancellableSet& subscriptions)
{
    center.finishedExtendedAppLaunch()
        .publisher()
        .sink([&center, openWindow = std::move(openWindow)](bool finished) {
            if (finished && !center.sidebarIsReady()) openWindow();
        })
        .store(subscriptions);
}

void VelvixApp::afterFirstPage()
{
    if (std::exchange(m_afterFirstPageDone, true)) return;
    m_afterFirstPageLimit.cancel();
    m_extensionStartHold.reset();
    PreferencesApp::setApplicationIcon();
    ExtensionIndexer::releaseShared();
    prepareLaunchPreferences();
}

VelvixApp::~VelvixApp()
{
    // A filing held for a first page that never came is not lost.
    if (!m_afterFirstPageDone) ExtensionIndexer::releaseShared();
    m_afterFirstPageLimit.cancel();
    m_subscriptions.clear();
    m_historySubscriptions.clear();
    m_window.reset();
}

void VelvixApp::launch()
{
    lodrin::dispatch::mainAsync([this] {
        m_delegate->applicationDidFinishLaunching();
        if (m_requests) m_requests->attach(*this);
        checkServicesInstalled();
    });
}

void VelvixApp::openWindow()
{
    m_windowAskedFor = true;
    if (!m_windowHeld) m_firstPageWait->ask();
}

bool VelvixApp::showsFirstPage() const
{
    const PreferencePaneView& pane = m_contentView->paneView();
    if (pane.showsPaneContent()) return true;
    using lodrin::extensions::SettingsExtensionHostView;
    return pane.content() == PreferencePaneView::Content::extensionHost
        && pane.hostView()->display() == SettingsExtensionHostView::Display::Error;
}

FirstPageWait::FirstPageWait(
    std::function<bool()> pageShown, std::function<void()> show, std::chrono::milliseconds limit)
    : m_pageShown(std::move(pageShown))
    , m_show(std::move(show))
    , m_limit(limit)
{
}

FirstPageWait::~FirstPageWait()
{
    m_limitTimer.cancel();
}

void FirstPageWait::ask()
{
    if (m_over || m_pageShown()) {
        end();
        return;
    }
    if (!m_limitTimer.isPending()) m_limitTimer = lodrin::dispatch::after(m_limit, [this] { end(); });
}

void FirstPageWait::pageChanged()
{
    if (m_limitTimer.isPending() && m_pageShown()) end();
}

void FirstPageWait::end()
{
    m_over = true;
    m_limitTimer.cancel();
    m_show();
}

void VelvixApp::bringWindowForward(const QString& activationToken)
{
    m_windowHeld = false;
    if (!activationToken.isEmpty()) m_activationToken = activationToken;
    if (m_windowAskedFor) orderFrontWindow();
}

void VelvixApp::orderFrontWindow()
{
    // Qt's Wayland platform activates a window with the token it finds in the environment.
    const QString token = std::exchange(m_activationToken, QString());
    if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    // The platform window before the limits: where the platform knows its frame before the window is
    // mapped, the limits leave room for it.
    (void)m_window->winId();
    applyWidthLimits();
    m_window->orderFront();
    if (!token.isEmpty()) qunsetenv("XDG_ACTIVATION_TOKEN");
    m_center.clearOpeningDeepLink();
}

bool VelvixApp::hasMainWindow() const
{
    return m_window && m_window->isVisible();
}

void VelvixApp::showSearch(const QString& text)
{
    SidebarViewModel::shared().setSearchString(text);
    bringWindowForward();
    m_contentView->sidebar().focusSearchField();
}

ContentWidthLimits VelvixApp::widthLimits() const
{
    return contentWidthLimits(m_center.allowHResizing(), m_center.usesLegacyWidth().get(), m_center.maxContentWidth(),
        standardContentWidth());
}

void VelvixApp::applyWidthLimits()
{
    // Never beyond the screen (a small screen, a large scale): the pane then scrolls rather than
    // leaving its edge or its lower rows out of reach.
    const QSize available = m_window->availableSize();
    const ContentWidthLimits limits = widthLimits();
    const int minimum = std::min(limits.minimum, available.width());
    m_window->setMinimumWidth(minimum);
    m_window->setMaximumWidth(std::max(minimum, std::min(limits.maximum, available.width())));
    const int menuHeight = m_window->menuBar() ? m_window->menuBar()->sizeHint().height() : 0;
    m_contentView->setMinimumHeight(std::min(minimumContentHeight, available.height() - menuHeight));
    if (m_window->isVisible()) m_window->fitToScreen();
}

void VelvixApp::setHistory(WindowHistory* history)
{
    m_historySubscriptions.clear();
    m_history = history;
    m_contentView->toolbar().setHistory(history);
    if (history) {
        history->canGoBack().sink([this](bool) { updateCommands(); }).store(m_historySubscriptions);
        history->canGoForward().sink([this](bool) { updateCommands(); }).store(m_historySubscriptions);
    }
    updateCommands();
}

void VelvixApp::buildMenus()
{
    // The menu bar follows the keys in their order while assistive technology listens.
    m_window->setMenuBar(new lodrin::ui::MenuBar);
    QMenuBar* bar = m_window->menuBar();

    QMenu* file = bar->addMenu(localizedString(QStringLiteral("&File")));
    QAction* quit = file->addAction(localizedString(QStringLiteral("&Quit")));
    quit->setShortcut(QKeySequence::Quit);
    // A held Ctrl+Q asks once: its repeats could reach the window before the alert that the first one
    // brought up has the keyboard.
    quit->setAutoRepeat(false);
    quit->setMenuRole(QAction::QuitRole);
    // A quit request: the quit controller (AppNavigation) answers it.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    m_viewMenu = bar->addMenu(localizedString(QStringLiteral("&View")));
    if (hasInternalUI()) {
        m_bugReportSwitch = m_viewMenu->addAction(QString());
        connect(m_bugReportSwitch, &QAction::triggered, this, [] { setEnableTTK(!enableTTK()); });
        m_viewMenu->addSeparator();
    }
    m_back = m_viewMenu->addAction(localizedString(QStringLiteral("Back")));
    m_back->setObjectName(QStringLiteral("go back"));
    // Besides the application's own shortcut, the ones of the desktop's other programs: Alt+Left and
    // the keyboard's Back key (Alt+Right and Forward below).
    m_back->setShortcuts({ QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), QKeySequence(Qt::ALT | Qt::Key_Left),
        QKeySequence(Qt::Key_Back) });
    connect(m_back, &QAction::triggered, this, [this] {
        if (m_history) m_history->goBack();
    });
    m_forward = m_viewMenu->addAction(localizedString(QStringLiteral("Forward")));
    m_forward->setObjectName(QStringLiteral("go forward"));
    m_forward->setShortcuts({ QKeySequence(Qt::CTRL | Qt::Key_BracketRight), QKeySequence(Qt::ALT | Qt::Key_Right),
        QKeySequence(Qt::Key_Forward) });
    connect(m_forward, &QAction::triggered, this, [this] {
        if (m_history) m_history->goForward();
    });
    // Alt+Left and Alt+Right with no step to take do nothing. Without an action to take them they would
    // go on to the focused control as arrows, which a button takes to move the focus on (out of the
    // pane, round to the search field) and a slider to change its value.
    for (const auto& [step, key] : { std::pair { m_back, Qt::Key_Left }, std::pair { m_forward, Qt::Key_Right } }) {
        auto* none = new QShortcut(QKeySequence(Qt::ALT | key), m_window.get());
        none->setEnabled(!step->isEnabled());
        connect(step, &QAction::enabledChanged, none, [none](bool enabled) { none->setEnabled(!enabled); });
    }
    m_search = m_viewMenu->addAction(localizedString(QStringLiteral("Search")));
    m_search->setShortcut(QKeySequence::Find);
    connect(m_search, &QAction::triggered, this, [this] { m_contentView->sidebar().focusSearchField(); });
    m_paneEntriesAnchor = m_viewMenu->addSeparator();
    connect(m_viewMenu, &QMenu::aboutToShow, this, &VelvixApp::rebuildViewMenu);

    m_helpMenu = bar->addMenu(localizedString(QStringLiteral("&Help")));
    // The help items go before this separator.
    m_helpItemsAnchor = m_helpMenu->addSeparator();
    QAction* about = m_helpMenu->addAction(localizedString(QStringLiteral("About Tessary")));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { PreferencesApp::orderFrontStandardAboutPanel(m_window.get()); });

    updateCommands();
}

void VelvixApp::rebuildViewMenu()
{
    if (m_bugReportSwitch)
        m_bugReportSwitch->setText(
            enableTTK() ? QStringLiteral("Hide Tap-to-Trekko") : QStringLiteral("Show Tap-to-Trekko"));

    // One entry per pane of the View menu's list, by name and icon, the shown one checked; choosing one
    // clears the search and opens the pane.
    qDeleteAll(std::exchange(m_paneEntries, {}));
    SidebarViewModel& sidebar = SidebarViewModel::shared();
    for (const ViewMenuItem& item : sidebar.viewMenuItems()) {
        QAction* entry = m_viewMenu->addAction(iconOf(item.iconView()), lodrin::ui::literalText(item.title()));
        entry->setData(item.id);
        entry->setCheckable(true);
        entry->setChecked(sidebar.selectedBundleID() == item.id);
        connect(
            entry, &QAction::triggered, this, [id = item.id] { SidebarViewModel::shared().clearSearchAndSelect(id); });
        m_paneEntries.append(entry);
    }
    updateCommands();
}

void VelvixApp::updateCommands()
{
    // Back and Search act on the active window's sidebar; Forward follows the history alone.
    const bool windowActive = m_window && m_window->isActiveWindow();
    m_back->setEnabled(windowActive && m_history && m_history->canGoBack().get());
    m_forward->setEnabled(m_history && m_history->canGoForward().get());
    m_search->setEnabled(windowActive);
    // While a sheet is open no pane is chosen from the menu.
    const bool sheetOpen = ToolbarManager::shared().isSheetPresented.get();
    for (QAction* entry : std::as_const(m_paneEntries))
        entry->setEnabled(!sheetOpen);
}

} // namespace tessary
