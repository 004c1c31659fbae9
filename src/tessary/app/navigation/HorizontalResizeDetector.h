#pragma once
// HorizontalResizeDetector: notices when someone tries to make the main window wider or narrower
// (its width is set by its content) and reports each attempt to a callout with its kind:
//   0  a drag that began in a corner of the window moved far enough sideways;
//   1  the pointer rested on the side edges for more than 0.5 s within 2.0 s;
//   2  a drag that began on a side edge moved far enough sideways.
// "Far enough" is more than 50 points, or more than 150 when the window's height changed by more than
// 200 points during the drag. It changes nothing about the window and never takes an event away.
//
// The window's frame belongs to the window manager: only what lies inside the window reaches the
// application. The edge strips and corner squares are therefore their parts inside the window:
// strips 3 points wide along the left and right sides (the left from 12 points below the top to 12
// above the bottom, the right from 12 below the top to 15 above the bottom), corner squares of 12
// points (15 at the bottom right). Positions are the window's own, with the origin at the top left.
//
// The detector watches the window through an event filter on the window and on its native window
// (mouse presses, drags, releases and moves arrive there before the window's widgets handle them),
// and removes both filters when it goes away. The edge areas count only while the window is active;
// leaving the window, the window becoming inactive and a resize end a stay on an edge. Times come from
// the dispatch clock.
//
// Main thread.
#include "lodrin/core/dispatch/Dispatch.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class QWindow;

namespace tessary {

// One stay of the pointer in an edge area: entered at enterTime, left at exitTime (0 while it lasts).
// Seconds on the dispatch clock.
class TimeEntry {
public:
    double enterTime() const { return m_enterTime; }
    void setEnterTime(double time) { m_enterTime = time; }
    double exitTime() const { return m_exitTime; }
    void setExitTime(double time) { m_exitTime = time; }

private:
    double m_enterTime = 0;
    double m_exitTime = 0;
};

// The stays within the last `timeWindow` seconds, the open one included.
class RollingTimeSum {
public:
    explicit RollingTimeSum(double timeWindow);

    // Opens a stay now, unless one is open.
    void begin();
    // Closes the open stay now, if there is one.
    void end();
    // Forgets every stay.
    void reset();
    // Seconds spent in stays within the window, up to now.
    double totalTime();
    // Drops the stays that ended before now - timeWindow and moves the start of the oldest one left
    // up to that moment.
    void drainExpiredTimes(double now);

    const std::vector<TimeEntry>& times() const { return m_times; }

    // Now on the dispatch clock, in seconds.
    static double now();

private:
    double m_timeWindow;
    std::vector<TimeEntry> m_times;
    bool m_inWindow = false;
};

class HorizontalResizeDetector : public QObject {
public:
    enum Kind { attemptedAtCorner = 0, hoveredOnEdge = 1, draggedOnEdge = 2 };

    static constexpr double edgeTimeWindow = 2.0;
    static constexpr double edgeDwell = 0.5;
    static constexpr double heightChangeForLargeThreshold = 200;
    static constexpr double dragThreshold = 50;
    static constexpr double largeDragThreshold = 150;

    HorizontalResizeDetector(QWidget* window, std::function<void(int)> callout);
    ~HorizontalResizeDetector() override;

    // The edge areas for the window's size now, in the window's coordinates.
    QRectF leftEdgeArea() const { return m_leftEdgeArea; }
    QRectF rightEdgeArea() const { return m_rightEdgeArea; }
    bool isInEdgeResizingArea() const { return m_inEdgeResizingArea; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchNativeWindow();
    void updateEdgeResizingTrackingAreas();
    // Ends a stay on the edges, if one is open.
    void leaveEdgeArea();
    void mouseEnteredEdgeResizingArea();
    void mouseExitedEdgeResizingArea();
    void mouseMoved(const QPointF& position);
    void mouseDown(const QPointF& position, double globalX);
    void mouseDragged(double globalX);
    void mouseUp();
    QSizeF frameSize() const;
    // A point of the window in one of the Part's rectangles, given in coordinates whose origin is the
    // window's bottom left.
    bool contains(const QRectF& bottomLeftRect, const QPointF& position) const;

    std::function<void(int)> m_callout;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_nativeWindow;
    bool m_inEdgeResizingArea = false;
    QRectF m_leftEdgeArea;
    QRectF m_rightEdgeArea;
    RollingTimeSum m_edgeTimeSum { edgeTimeWindow };
    QSizeF m_dragStartSize;
    bool m_draggingCorner = false;
    bool m_draggingEdge = false;
    double m_totalDragDistance = 0;
    double m_lastDragX = 0;
};

} // namespace tessary
