#pragma once
// AppNavigation: puts the navigation history, the quit path, the resize detection and the Help menu
// into the application, when the application object is made:
//   - the history (HistoryManager::shared()) behind the window's Back and Forward, reading the sidebar
//     model's rows through a link of its own;
//   - the quit monitor behind the shell's quit calls of the pane model, and the quit controller over
//     the application object's quit requests (the Quit command, termination signals, the session
//     manager), which writes the pending changes of the sidebar cache and the dock-menu cache before
//     the application ends;
//   - a horizontal resize detector for each main window the sidebar view reports;
//   - the Help menu's items before the About item.
//
// A child of the application object (VelvixApp), destroyed with it; it touches the application only
// while it is being made. Main thread.
#include <QObject>

#include <memory>

namespace tessary {

class QuitController;
class VelvixApp;

class AppNavigation : public QObject {
    Q_OBJECT
public:
    explicit AppNavigation(VelvixApp& app);
    ~AppNavigation() override;

    QuitController& quitController() const { return *m_quit; }
    // The navigation of the application object; none before it is made.
    static AppNavigation* of(const VelvixApp& app);

private:
    class SidebarLink;

    std::unique_ptr<SidebarLink> m_sidebar;
    std::unique_ptr<QuitController> m_quit;
};

} // namespace tessary
