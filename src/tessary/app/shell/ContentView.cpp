/*
 * Builds the two columns of the main window and keeps them, its alert and its sign-in sheet in
 * step with shared state. Changes arrive through subscriptions: a general change of the pane
 * center schedules a refresh, while a new final pane or a pending link acts at once. The two
 * present functions compare a manager's flag with the dialog now up, then open, update or close
 * it, so they can run repeatedly in any state. Closing a dialog writes back to its manager, which
 * keeps flag and screen equal.
 */
#include "ContentView.h"

#include "AlertManager.h"
#include "AppDelegate.h"
#include "KelvaneAccountAlertManager.h"
#include "PaneToolbar.h"
#include "PreferencePaneView.h"
#include "ToolbarManager.h"

#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/TapToTrekkoViewModel.h"
#include "tessary/panes/InstallDialogs.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/sidebar/views/SidebarView.h"
#include "tessary/sidebar/model/SidebarViewModel.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/ui/Alert.h"
#include "lodrin/ui/Beep.h"
#include "lodrin/ui/Sheets.h"
#include "lodrin/ui/Window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

namespace tessary {

ContentView::ContentView(lodrin::ui::Window& window, PPCenter& center, SidebarViewModel& sidebarModel)
    : QWidget(&window)
    , m_window(window)
    , m_center(center)
    , m_sidebar(new SidebarView(sidebarModel, center, { [](QWidget* shown) {
        // The view may be built without an application delegate; the window is then reported to
        // nobody.
        if (AppDelegate* delegate = AppDelegate::shared()) delegate->setMainWindow(shown);
    } },
          this))
    , m_toolbar(new PaneToolbar(this))
    , m_tapToTrekkoVM(std::make_unique<TapToTrekkoViewModel>())
{
    setObjectName(QStringLiteral("contentView"));
    // The bug-report components are read once for the window.
    m_tapToTrekkoVM->loadComponents();
    PreferencePaneView::Options paneOptions;
    paneOptions.tapToTrekkoVM = m_tapToTrekkoVM.get();
    // The search text is read from the model when the pane view asks for it, so it is the current
    // one and not that of construction.
    paneOptions.searchText = [&sidebarModel] { return sidebarModel.searchString().get(); };
    m_paneView = new PreferencePaneView(*m_toolbar, paneOptions, this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sidebar);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout->addWidget(separator);
    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("detailColumn"));
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(m_toolbar);
    detailLayout->addWidget(m_paneView, 1);
    // The detail column has the only stretch factor in this row, so extra window width goes to it
    // and not to the sidebar.
    layout->addWidget(detail, 1);

    // The pane center: re-read after any published change.
    m_center.objectWillChange().sink([this](auto) { m_refresh.schedule(); }).store(m_subscriptions);
    // The pane shown is taken at once: the frame that draws its page draws its title and toolbar too.
    m_center.currentBundleFinal()
        .publisher()
        .dropFirst()
        .sink([this](const SettingsBundleRef&) { updateDetail(); })
        .store(m_subscriptions);
    m_center.pendingURLOpenedBundleID()
        .publisher()
        .dropFirst()
        .sink([this](const std::optional<QString>& identifier) {
            if (!identifier) return;
            // The pane view is brought up to date first, because the scheduled refresh may not
            // have run yet and the focus is meant for the pane just opened.
            refresh();
            m_paneView->focusPane(*identifier);
            m_center.resetPendingURLOpenedBundleID();
        })
        .store(m_subscriptions);

    AlertManager& alerts = AlertManager::shared();
    // Unlike the texts below, the flag is observed without dropFirst(), so an alert raised before
    // this view existed is shown as well. The texts need no first delivery, since presentAlert()
    // reads them itself.
    alerts.isPresented().publisher().sink([this](bool) { presentAlert(); }).store(m_subscriptions);
    alerts.title().publisher().dropFirst().sink([this](const QString&) { presentAlert(); }).store(m_subscriptions);
    alerts.description()
        .publisher()
        .dropFirst()
        .sink([this](const std::optional<QString>&) { presentAlert(); })
        .store(m_subscriptions);

    KelvaneAccountAlertManager& signIn = KelvaneAccountAlertManager::shared();
    signIn.isPresented().publisher().sink([this](bool) { presentSignInSheet(); }).store(m_subscriptions);
    signIn.requestingBundle()
        .publisher()
        .dropFirst()
        .sink([this](const SettingsBundleRef&) { presentSignInSheet(); })
        .store(m_subscriptions);

    connect(m_window.sheetTracker(), &lodrin::ui::SheetTracker::sheetPresentedChanged, this,
        &ContentView::sheetPresentedChanged);

    m_installAssistantView = std::make_unique<InstallAssistantView>(m_center.installAssistant(), &m_window);

    // The subscription to the final pane drops its first value, so the pane already current is
    // shown by this call.
    updateDetail();
}

// Defined here, where the types held by unique_ptr are complete; the header only declares them.
ContentView::~ContentView() = default;

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // With a sheet up, the center may hold the sheet's undo manager, which showing the window
    // again must not replace.
    if (!m_window.sheetTracker()->isSheetPresented()) m_center.setUndoManager(m_window.undoManager());
}

void ContentView::refresh()
{
    updateDetail();
}

void ContentView::updateDetail()
{
    // A legacy pane is shown from the moment it is loaded; the other kinds once they are hosted.
    SettingsBundleRef pane = m_center.currentBundle();
    // While pane A loads over pane B, a legacy A is shown at once, but any other A leaves B on
    // screen until A becomes the final one.
    if (!pane || !pane->usesLegacyWidth()) pane = m_center.currentBundleFinal().get();
    m_paneView->setBundle(pane);
}

void ContentView::handleOpenURL(const QString& url)
{
    AppLog::shared().debug(QStringLiteral("openURL ") + url);
    if (m_window.sheetTracker()->isSheetPresented()) {
        AppLog::shared().debug(QStringLiteral("-- ignoring url request because of open sheet"));
        lodrin::ui::beep();
        return;
    }
    m_center.openURL(url, std::nullopt, PPCenter::openURLSource::url);
}

void ContentView::paneRequested(const QString& identifier)
{
    // The window's focus, also while another window is active.
    QWidget* focused = m_window.focusWidget();
    // isAncestorOf() is true for descendants only. With no focus widget at all, the pane takes the
    // focus.
    if (focused && (m_sidebar->isAncestorOf(focused) || m_paneView->isAncestorOf(focused))) return;
    m_paneView->focusPane(identifier);
}

void ContentView::presentAlert()
{
    AlertManager& alerts = AlertManager::shared();
    if (!alerts.isPresented().get()) {
        // Should closing run the dismissal callback, its write of false equals the value held and
        // notifies nobody, so this does not loop.
        if (m_alert) m_alert->close();
        return;
    }
    const QString title = alerts.title().get();
    const std::optional<QString> description = alerts.description().get();
    // With "A"/"a" up, show("B", "b") comes through here twice: the title write gives "B"/"a", the
    // description write "B"/"b". The flag is already true, so its write causes no third call.
    if (m_alert) {
        // A new alert while one is up replaces its texts.
        lodrin::ui::setAlertTexts(m_alert, title, description);
        return;
    }
    m_alert = lodrin::ui::showAlert(&m_window, title, description, [] { AlertManager::shared().setPresented(false); });
    m_alert->setObjectName(QStringLiteral("applicationAlert"));
}

void ContentView::presentSignInSheet()
{
    KelvaneAccountAlertManager& signIn = KelvaneAccountAlertManager::shared();
    const SettingsBundleRef requesting = signIn.requestingBundle().get();
    if (!signIn.isPresented().get()) {
        if (m_signInSheet) m_signInSheet->close();
        return;
    }
    if (m_signInSheet) {
        m_signInSheet->setRequestingBundle(requesting);
        return;
    }
    // Presented without a pane, nothing opens yet; a later write of the requesting pane runs this
    // function again and opens the sheet.
    if (!requesting) return;
    m_signInSheet = new KelvaneIDSignupAlert(requesting, &m_window);
    // However the sheet goes (either button, Escape, closed by the desktop).
    connect(m_signInSheet, &QDialog::finished, this, [] { KelvaneAccountAlertManager::shared().dismiss(); });
    // Presented only after finished() is connected, so that even a sheet closed at once resets the
    // manager.
    lodrin::ui::presentSheet(&m_window, m_signInSheet);
}

void ContentView::sheetPresentedChanged(bool presented)
{
    lodrin::ui::SheetTracker* sheets = m_window.sheetTracker();
    QWidget* last = sheets->lastSheet();
    lodrin::ui::UndoManager* undoManager = lodrin::ui::sheetUndoManager(last);
    // A sheet without an undo manager of its own, or the end of the last sheet, hands the center
    // back to the window's.
    m_center.setUndoManager(undoManager ? undoManager : m_window.undoManager());
    const SettingsBundleRef shown = m_center.currentBundleFinal().get();
    // Decided at the moment the sheet state changes; a later change of pane does not revisit a
    // sheet already open.
    if (shown && shown->allowsTerminationWhenModal() && last)
        lodrin::ui::setPreventsApplicationTermination(last, false);
    ToolbarManager::shared().isSheetPresented = presented;
}

} // namespace tessary
