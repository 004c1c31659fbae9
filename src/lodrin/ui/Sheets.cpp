#include "lodrin/ui/Sheets.h"

#include "lodrin/ui/UndoManager.h"
#include "lodrin/ui/Window.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace lodrin::ui {

namespace {

constexpr const char* preventsTerminationProperty = "lodrin.preventsApplicationTermination";

// Draws a line around a sheet, after the sheet drew itself.
class SheetBorder : public QObject {
public:
    explicit SheetBorder(QWidget* sheet)
        : QObject(sheet)
    {
        sheet->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_painting) return false;
        auto* sheet = static_cast<QWidget*>(watched);
        m_painting = true;
        QCoreApplication::sendEvent(sheet, event);
        m_painting = false;
        QPainter painter(sheet);
        painter.setPen(sheet->palette().color(QPalette::Dark));
        painter.drawRect(sheet->rect().adjusted(0, 0, -1, -1));
        return true;
    }

private:
    bool m_painting = false;
};

} // namespace

SheetTracker::SheetTracker(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    qApp->installEventFilter(this);
}

SheetTracker::~SheetTracker()
{
    if (qApp) qApp->removeEventFilter(this);
}

QList<QWidget*> SheetTracker::sheets() const
{
    QList<QWidget*> out;
    for (const auto& sheet : m_sheets)
        if (sheet) out.append(sheet);
    return out;
}

QWidget* SheetTracker::lastSheet() const
{
    const QList<QWidget*> open = sheets();
    return open.isEmpty() ? nullptr : open.last();
}

bool SheetTracker::isSheetOf(const QWidget* widget, const QWidget* window)
{
    if (!widget || !window || widget == window || !widget->isWindow()) return false;
    if (widget->windowModality() != Qt::WindowModal) return false;
    const QWidget* parent = widget->parentWidget();
    return parent && parent->window() == window;
}

bool SheetTracker::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    if (type == QEvent::Move || type == QEvent::Resize) {
        // The window moved or changed size (a window manager's placing included): its sheets go with
        // it. A sheet that changed size (its texts did) is centred again, and so is one that a window
        // manager put elsewhere (placed by its own rule once it was on screen).
        if (widget == m_window) {
            for (QWidget* sheet : sheets())
                place(sheet);
        } else if (m_sheets.contains(widget)) {
            place(widget);
        }
    } else if (type == QEvent::Show && isSheetOf(widget, m_window)) {
        // Placed before it is mapped (the show event comes first); the toolkit leaves a dialog that was
        // moved where it is, and places it no more itself.
        place(widget);
        add(widget);
    } else if (type == QEvent::Hide) {
        remove(widget);
    }
    return false;
}

void SheetTracker::add(QWidget* sheet)
{
    for (const auto& open : std::as_const(m_sheets))
        if (open == sheet) return;
    const bool wasPresented = isSheetPresented();
    m_sheets.append(sheet);
    // Above its window, also when its platform window was made before the window was last raised.
    sheet->raise();
    connect(sheet, &QObject::destroyed, this, &SheetTracker::remove, Qt::UniqueConnection);
    emit sheetsChanged();
    if (!wasPresented) emit sheetPresentedChanged(true);
}

void SheetTracker::remove(QObject* sheet)
{
    const qsizetype before = m_sheets.size();
    m_sheets.removeIf([sheet](const QPointer<QWidget>& open) { return !open || open == sheet; });
    if (m_sheets.size() == before) return;
    emit sheetsChanged();
    if (m_sheets.isEmpty()) emit sheetPresentedChanged(false);
}

void SheetTracker::place(QWidget* sheet) const
{
    if (!m_window) return;
    // Its own area centred over the window's: while a window manager frames a window, the toolkit's
    // idea of the frame can be anything (a pixel wide), and a sheet placed by it stood off its window.
    QRect target(QPoint(), sheet->size());
    target.moveCenter(m_window->geometry().center());
    if (const QScreen* screen = m_window->screen()) {
        const QRect available = screen->availableGeometry();
        target.moveRight(std::min(target.right(), available.right()));
        target.moveLeft(std::max(target.left(), available.left()));
        target.moveBottom(std::min(target.bottom(), available.bottom()));
        target.moveTop(std::max(target.top(), available.top()));
    }
    // Once there, its own move event finds it in place.
    if (sheet->geometry() != target) sheet->setGeometry(target);
}

void presentSheet(QWidget* window, QDialog* sheet)
{
    if (window && sheet->parentWidget() != window) sheet->setParent(window, Qt::Dialog);
    if (window && !(sheet->windowFlags() & Qt::FramelessWindowHint)) {
        // A sheet belongs to its window: no title bar of its own, so neither a title that its text
        // repeats nor buttons to minimise or maximise it. A line sets it off from the window.
        sheet->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        new SheetBorder(sheet);
    }
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // A sheet that goes while it has the keyboard gives it back to its window: a window manager would,
    // but without one no window would be active, and the window's shortcuts (Quit among them) would go
    // unheard.
    if (window) {
        QObject::connect(sheet, &QDialog::finished, window, [window, sheet] {
            const QWindow* focus = QGuiApplication::focusWindow();
            if (window->isVisible() && (!focus || focus == sheet->windowHandle() || focus == window->windowHandle()))
                window->activateWindow();
        });
    }
    openOnceOnScreen(window, sheet);
}

void openOnceOnScreen(QWidget* window, QDialog* dialog)
{
    // A sheet comes up with its window, not alone before the window is on screen. Where it stands is the
    // window's SheetTracker's.
    auto* main = qobject_cast<Window*>(window);
    if (!main || main->hasBeenMapped()) {
        dialog->open();
        return;
    }
    QObject::connect(
        main, &Window::mapped, dialog,
        [main, dialog] {
            dialog->open();
            // As the window showing would have given it to its last sheet.
            const QWindow* focus = QGuiApplication::focusWindow();
            if (!focus || focus == main->windowHandle()) dialog->activateWindow();
        },
        Qt::SingleShotConnection);
}

UndoManager* sheetUndoManager(const QWidget* sheet)
{
    return sheet ? sheet->findChild<UndoManager*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void setPreventsApplicationTermination(QWidget* sheet, bool prevents)
{
    if (sheet) sheet->setProperty(preventsTerminationProperty, prevents);
}

bool preventsApplicationTermination(const QWidget* sheet)
{
    if (!sheet) return false;
    const QVariant value = sheet->property(preventsTerminationProperty);
    return !value.isValid() || value.toBool();
}

} // namespace lodrin::ui
