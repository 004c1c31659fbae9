/*
 * Mouse events from the native window feed two separate measures: time spent in the side strips
 * and sideways distance dragged since a press. Moves open and close stays in a rolling sum, which
 * is judged when a stay closes; a press picks corner or edge, drags add distance, and the release
 * compares it with a threshold. Events of the widget itself keep the strips in step with its size,
 * end stays and renew the filter on the native window.
 */
#include "HorizontalResizeDetector.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cmath>

namespace tessary {

// -------------------------------------------------------------------------------------------------
// RollingTimeSum

RollingTimeSum::RollingTimeSum(double timeWindow)
    : m_timeWindow(timeWindow)
{
}

double RollingTimeSum::now()
{
    return std::chrono::duration<double>(lodrin::dispatch::now().time_since_epoch()).count();
}

void RollingTimeSum::begin()
{
    if (m_inWindow) return;
    m_inWindow = true;
    TimeEntry entry;
    entry.setEnterTime(now());
    m_times.push_back(entry);
}

void RollingTimeSum::end()
{
    if (!m_inWindow) return;
    m_inWindow = false;
    // Stays are appended in time order and begin() refuses a second open one, so the open stay can
    // only be the last entry.
    if (!m_times.empty()) m_times.back().setExitTime(now());
}

void RollingTimeSum::reset()
{
    m_times.clear();
    m_inWindow = false;
}

void RollingTimeSum::drainExpiredTimes(double now)
{
    const double cutoff = now - m_timeWindow;
    auto it = m_times.begin();
    // An open stay has exit time 0, which would look long expired, so it is tested for first. The
    // entries are in time order, so the first one to keep ends the search.
    while (it != m_times.end() && it->exitTime() != 0 && !(it->exitTime() >= cutoff))
        ++it;
    m_times.erase(m_times.begin(), it);
    // With a window of 2.0 s and now at 10.0, a stay from 7.5 to 8.3 is cut to start at 8.0 and
    // counts 0.3 s.
    if (!m_times.empty() && m_times.front().enterTime() < cutoff) m_times.front().setEnterTime(cutoff);
}

double RollingTimeSum::totalTime()
{
    const double t = now();
    drainExpiredTimes(t);
    double total = 0;
    for (const TimeEntry& entry : m_times)
        total += (entry.exitTime() == 0 ? t : entry.exitTime()) - entry.enterTime();
    return total;
}

// -------------------------------------------------------------------------------------------------
// HorizontalResizeDetector

HorizontalResizeDetector::HorizontalResizeDetector(QWidget* window, std::function<void(int)> callout)
    : m_callout(std::move(callout))
    , m_window(window)
{
    if (!m_window) return;
    m_window->installEventFilter(this);
    // There may be no native window yet; Show and WinIdChange look again.
    watchNativeWindow();
    updateEdgeResizingTrackingAreas();
}

HorizontalResizeDetector::~HorizontalResizeDetector()
{
    if (m_nativeWindow) m_nativeWindow->removeEventFilter(this);
    if (m_window) m_window->removeEventFilter(this);
}

void HorizontalResizeDetector::watchNativeWindow()
{
    QWindow* native = m_window ? m_window->windowHandle() : nullptr;
    if (native == m_nativeWindow) return;
    if (m_nativeWindow) m_nativeWindow->removeEventFilter(this);
    m_nativeWindow = native;
    if (m_nativeWindow) m_nativeWindow->installEventFilter(this);
}

QSizeF HorizontalResizeDetector::frameSize() const
{
    return m_window ? QSizeF(m_window->size()) : QSizeF();
}

void HorizontalResizeDetector::updateEdgeResizingTrackingAreas()
{
    // Ends the stay measured against the old strips before they move; the next mouse move can open
    // a new one.
    leaveEdgeArea();
    // The frame F covers the whole window: its origin is the window's bottom left.
    const double x = 0, y = 0;
    const double w = frameSize().width(), h = frameSize().height();
    // For a window of 800 by 600, the left strip takes x from -4 up to 3 and heights above 12 up
    // to 588; the right one takes x from 797 up to 804 and heights above 15 up to 588.
    m_leftEdgeArea = QRectF(x - 4, y + 12, 7, h - 24);
    m_rightEdgeArea = QRectF(x + w - 3, y + 15, 7, h - 27);
}

bool HorizontalResizeDetector::contains(const QRectF& rect, const QPointF& position) const
{
    // The rectangles are given with the origin at the window's bottom left; a point lies in one from
    // its left edge (inclusive) to its right (exclusive), above its bottom edge up to its top edge.
    const double px = position.x();
    // Flips the y axis: in a window 600 high, a point 10 below the top has height 590.
    const double py = frameSize().height() - position.y();
    return px >= rect.left() && px < rect.left() + rect.width() && py > rect.top() && py <= rect.top() + rect.height();
}

bool HorizontalResizeDetector::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Resize:
            updateEdgeResizingTrackingAreas();
            break;
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
            leaveEdgeArea();
            break;
        case QEvent::WinIdChange:
        case QEvent::Show:
            watchNativeWindow();
            break;
        default:
            break;
        }
    } else if (watched == m_nativeWindow) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) mouseDown(mouse->position(), mouse->globalPosition().x());
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() & Qt::LeftButton) mouseDragged(mouse->globalPosition().x());
            mouseMoved(mouse->position());
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) mouseUp();
            break;
        case QEvent::Leave:
            leaveEdgeArea();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HorizontalResizeDetector::mouseMoved(const QPointF& position)
{
    const bool inEdge = m_window && m_window->isActiveWindow()
        && (contains(m_leftEdgeArea, position) || contains(m_rightEdgeArea, position));
    if (inEdge && !m_inEdgeResizingArea) {
        m_inEdgeResizingArea = true;
        mouseEnteredEdgeResizingArea();
    } else if (!inEdge) {
        leaveEdgeArea();
    }
}

void HorizontalResizeDetector::leaveEdgeArea()
{
    if (!m_inEdgeResizingArea) return;
    // Cleared before the callout can run, so a callout that resizes or hides the window finds no
    // stay to end again.
    m_inEdgeResizingArea = false;
    mouseExitedEdgeResizingArea();
}

void HorizontalResizeDetector::mouseEnteredEdgeResizingArea()
{
    m_edgeTimeSum.begin();
}

void HorizontalResizeDetector::mouseExitedEdgeResizingArea()
{
    // The time is judged only here, when a stay closes, so a pointer still at rest reports nothing
    // yet. Two stays of 0.3 s within the window add up to 0.6 s and are reported.
    m_edgeTimeSum.end();
    // Times are seconds as floating-point numbers: a difference below a microsecond is rounding.
    if (m_edgeTimeSum.totalTime() > edgeDwell + 1e-6) {
        // Forgetting the stays keeps the same seconds from being reported again at the next exit.
        m_edgeTimeSum.reset();
        if (m_callout) m_callout(hoveredOnEdge);
    }
}

void HorizontalResizeDetector::mouseDown(const QPointF& position, double globalX)
{
    m_draggingCorner = false;
    m_draggingEdge = false;
    m_totalDragDistance = 0;
    m_lastDragX = globalX;

    const double x = 0, y = 0;
    const double w = frameSize().width(), h = frameSize().height();
    const QRectF corners[] = {
        QRectF(x + w - 12, y + h - 12, 16, 16), // top right
        QRectF(x + w - 15, y - 4, 19, 19), // bottom right
        QRectF(x - 4, y + h - 12, 16, 16), // top left
        QRectF(x - 4, y - 4, 16, 16), // bottom left
    };
    for (const QRectF& corner : corners) {
        if (contains(corner, position)) {
            m_draggingCorner = true;
            break;
        }
    }
    if (!m_draggingCorner && (contains(m_leftEdgeArea, position) || contains(m_rightEdgeArea, position)))
        m_draggingEdge = true;
    m_dragStartSize = frameSize();
}

void HorizontalResizeDetector::mouseDragged(double globalX)
{
    // Steps add up without their sign: 30 points right and 30 back make 60, over the normal
    // threshold of 50. Global positions are used, since dragging the left side moves the window's
    // own origin.
    if (m_draggingCorner || m_draggingEdge) m_totalDragDistance += std::abs(globalX - m_lastDragX);
    m_lastDragX = globalX;
}

void HorizontalResizeDetector::mouseUp()
{
    if (!m_draggingCorner && !m_draggingEdge) return;
    const double heightChange = std::abs(frameSize().height() - m_dragStartSize.height());
    // A height going from 600 to 850 changes by 250, so 120 points sideways are not enough; with
    // the height unchanged they are.
    const double threshold = heightChange > heightChangeForLargeThreshold ? largeDragThreshold : dragThreshold;
    if (m_draggingCorner && m_totalDragDistance > threshold) {
        if (m_callout) m_callout(attemptedAtCorner);
    } else if (m_draggingEdge && m_totalDragDistance > threshold) {
        if (m_callout) m_callout(draggedOnEdge);
    }
}

} // namespace tessary
