#pragma once
// The signposts of a launch, for the launch test and the start-up measurements (LODRIN_SIGNPOSTS):
//
//   "TessaryExtendedAppLaunch"  an interval from the declaration of the window scene to the end of the
//                               extended launch (the first pane's outcome is known: PPCenter::
//                               finishedExtendedAppLaunch());
//   "AppLaunch" events          "window mapped" (the main window first reached the screen), "sidebar
//                               populated" (first drawn with rows in its sidebar), "pane drawn" (first
//                               drawn with a pane's own content in its detail column), "sidebar
//                               changed" (each frame that shows rows added, removed or moved in the
//                               sidebar since the frame before, from which the start-up benchmark
//                               tells when the window settled).
//
// Each but "sidebar changed" is written once per process. Main thread.
#include "lodrin/core/reactive/Reactive.h"

#include <QObject>

#include <functional>

class QAbstractItemModel;

namespace lodrin::ui {
class Window;
}

namespace tessary {

class PPCenter;
class PreferencePaneView;

class LaunchSignposts : public QObject {
    Q_OBJECT
public:
    static constexpr const char* extendedLaunchName = "TessaryExtendedAppLaunch";

    // `sidebarHasRows` answers whether the sidebar shows rows now; `sidebarRows` is the model the
    // sidebar's list shows (it outlives this object).
    LaunchSignposts(lodrin::ui::Window& window, PPCenter& center, const PreferencePaneView& paneView,
        std::function<bool()> sidebarHasRows, const QAbstractItemModel& sidebarRows);
    ~LaunchSignposts() override;

    bool extendedLaunchFinished() const { return m_launchFinished; }

private:
    void windowDrawn();
    void finishExtendedLaunch();

    const PreferencePaneView& m_paneView;
    std::function<bool()> m_sidebarHasRows;
    bool m_launchFinished = false;
    bool m_sidebarDrawn = false;
    bool m_paneDrawn = false;
    // Rows were added, removed or moved since the last frame.
    bool m_sidebarChanged = false;
    lodrin::reactive::CancellableSet m_subscriptions;
};

} // namespace tessary
