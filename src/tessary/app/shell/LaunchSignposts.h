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
//                               tells when the window settled), "sidebar changed in view" (each such
//                               frame where a change lay inside or above the list's viewport: rows
//                               the user saw come, go or move).
//
// Each but the two "sidebar changed" is written once per process. Main thread.
#include "lodrin/core/reactive/Reactive.h"

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>

#include <functional>

class QAbstractItemView;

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

    // `sidebarHasRows` answers whether the sidebar shows rows now; `sidebarList` is the sidebar's
    // list, whose model it follows (both outlive this object).
    LaunchSignposts(lodrin::ui::Window& window, PPCenter& center, const PreferencePaneView& paneView,
        std::function<bool()> sidebarHasRows, const QAbstractItemView& sidebarList);
    ~LaunchSignposts() override;

    bool extendedLaunchFinished() const { return m_launchFinished; }

private:
    // Where rows were added or removed: `place` is the row now at the spot, or the row before it
    // (`below`: the spot is under that row), or the section when it is empty.
    struct ChangedPlace {
        QPersistentModelIndex place;
        bool below = false;
    };

    void windowDrawn();
    void finishExtendedLaunch();
    void rowsChanged(const QModelIndex& parent, int first);
    bool changedInView() const;

    const PreferencePaneView& m_paneView;
    const QAbstractItemView& m_sidebarList;
    std::function<bool()> m_sidebarHasRows;
    bool m_launchFinished = false;
    bool m_sidebarDrawn = false;
    bool m_paneDrawn = false;
    // Rows were added, removed or moved since the last frame; where they were added or removed, and
    // whether a change moved rows anywhere in the list (a move, a new layout).
    bool m_sidebarChanged = false;
    QList<ChangedPlace> m_changedPlaces;
    bool m_changedEverywhere = false;
    lodrin::reactive::CancellableSet m_subscriptions;
};

} // namespace tessary
