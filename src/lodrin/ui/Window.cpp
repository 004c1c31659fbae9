#include "lodrin/ui/Window.h"

#include "lodrin/ui/Sheets.h"
#include "lodrin/ui/UndoManager.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace lodrin::ui {

Window::Window(const QString& identifier, QWidget* parent)
    : QMainWindow(parent)
    , m_undoManager(new UndoManager(this))
    , m_sheets(new SheetTracker(this))
{
    setObjectName(identifier);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

Window::~Window() = default;

void Window::orderFront()
{
    // The platform window first: the first size leaves room for its frame where the platform knows it
    // before the window is mapped. Its expose tells when the window is on screen: watched before showing.
    if (!windowHandle()) (void)winId();
    if (QWindow* handle = windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
    if (!m_sizedOnce) {
        m_sizedOnce = true;
        if (m_defaultSize.isValid())
            resize(m_defaultSize.expandedTo(minimumSize()).boundedTo(maximumSize()).boundedTo(availableSize()));
    }
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    // Its sheets stay above it (without a window manager nobody else keeps them there), and the last one
    // takes the keyboard: the window does not while a sheet blocks it, and its keys would go nowhere.
    for (QWidget* sheet : m_sheets->sheets())
        sheet->raise();
    if (QWidget* sheet = m_sheets->lastSheet())
        sheet->activateWindow();
    else
        activateWindow();
}

QSize Window::availableSize() const
{
    const QScreen* shown = screen();
    if (!shown) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    return shown->availableGeometry().size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void Window::fitToScreen()
{
    const QScreen* shown = screen();
    if (!shown) return;
    // The minimum size as the layout has it now (limits set a moment ago included).
    if (layout()) layout()->activate();
    const QSize fitted = size().boundedTo(availableSize()).expandedTo(minimumSize());
    if (fitted != size()) resize(fitted);
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint shift;
    if (frame.right() > available.right()) shift.rx() = available.right() - frame.right();
    if (frame.left() + shift.x() < available.left()) shift.rx() = available.left() - frame.left();
    if (frame.bottom() > available.bottom()) shift.ry() = available.bottom() - frame.bottom();
    if (frame.top() + shift.y() < available.top()) shift.ry() = available.top() - frame.top();
    if (!shift.isNull()) move(pos() + shift);
}

bool Window::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // Widgets paint and flush their window while the update request is handled.
    if (event->type() == QEvent::UpdateRequest) contentDrawn();
    return handled;
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    // An expose paints the window synchronously right after this filter; notice it in the next turn.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()
        && !m_drawnScheduled) {
        m_drawnScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_drawnScheduled = false;
            contentDrawn();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

void Window::contentDrawn()
{
    if (!isVisible()) return;
    if (!m_mapped) {
        m_mapped = true;
        emit mapped();
    }
    emit drawn();
}

} // namespace lodrin::ui
