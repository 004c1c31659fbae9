#pragma once
// ContentView: the content of the main window - the sidebar column (SidebarView), fixed in width,
// beside the detail column with the pane toolbar and the pane host view - and what belongs to the window as a
// whole rather than to one pane:
//
//   - the detail column shows the pane being loaded when it is a legacy pane (from the moment it is
//     loaded), else the pane the center shows (currentBundleFinal), else nothing;
//   - the application alert (AlertManager) and the account sign-in sheet (KelvaneAccountAlertManager),
//     as sheets of the window, and the dialogs of the legacy-pane installer;
//   - the window's handling of URLs given to the application: while a sheet is open it beeps and
//     drops them; otherwise they go to the pane center as links from outside;
//   - the window's sheet state mirrored into ToolbarManager::isSheetPresented, and the undo manager of
//     the window (or of its last sheet that has one) handed to the pane center; a pane that lets the
//     application quit while modal has the last sheet marked so;
//   - the keyboard focus moved into the pane after a deep link named it, and into a pane that another
//     program asked for (paneRequested()) when the focus was neither in the sidebar, whose row follows
//     the pane, nor in the pane shown, whose content passes it on: the window comes forward with the
//     focus in the pane asked for, not on whatever held it before (the toolbar's Back, say).
//
// It re-reads the pane center in the next turn after any of its published values changes.
//
// Main thread.
#include "KelvaneAccountAlertManager.h"

#include "tessary/panes/PPBundle.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/ui/CoalescedRefresh.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace lodrin::ui {
class Window;
}

namespace tessary {

class InstallAssistantView;

class PaneToolbar;
class PPCenter;
class PreferencePaneView;
class SidebarView;
class SidebarViewModel;
class TapToTrekkoViewModel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    // Becomes the window's central widget. The window and the center outlive it.
    ContentView(lodrin::ui::Window& window, PPCenter& center, SidebarViewModel& sidebarModel);
    ~ContentView() override;

    SidebarView& sidebar() const { return *m_sidebar; }
    PaneToolbar& toolbar() const { return *m_toolbar; }
    PreferencePaneView& paneView() const { return *m_paneView; }

    // The window's open-URL handler. `url` as its sender wrote it.
    void handleOpenURL(const QString& url);
    // Another program asked for the pane `identifier` (above). Before the request reaches the center.
    void paneRequested(const QString& identifier);

    // What the window shows now (for tests and accessibility).
    QMessageBox* alert() const { return m_alert; }
    KelvaneIDSignupAlert* signInSheet() const { return m_signInSheet; }

    // Applies the pane center's state now instead of in the next turn.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateDetail();
    void presentAlert();
    void presentSignInSheet();
    void sheetPresentedChanged(bool presented);

    lodrin::ui::Window& m_window;
    PPCenter& m_center;
    SidebarView* m_sidebar;
    PaneToolbar* m_toolbar;
    std::unique_ptr<TapToTrekkoViewModel> m_tapToTrekkoVM;
    PreferencePaneView* m_paneView;
    std::unique_ptr<InstallAssistantView> m_installAssistantView;
    QPointer<QMessageBox> m_alert;
    QPointer<KelvaneIDSignupAlert> m_signInSheet;
    lodrin::reactive::CancellableSet m_subscriptions;
    lodrin::ui::CoalescedRefresh m_refresh { [this] { refresh(); } };
};

} // namespace tessary
