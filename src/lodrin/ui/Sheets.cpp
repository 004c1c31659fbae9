#include "lodrin/ui/Sheets.h"

#include "lodrin/ui/UndoManager.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <chrono>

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

// How long a sheet waits at most for the keys held down when it was asked for.
constexpr std::chrono::milliseconds heldKeysLimit { 2000 };

// The keys the X server holds down while one of the application's windows has the keyboard, from the
// server's own key events (keys that another client sends as events hold nothing down). A sheet asked
// for while keys are held comes up once they are released: a sheet takes the keyboard as it comes up,
// and a tool that sends each key to the window the keyboard is on when it looks (some automation and
// accessibility tools do) would then send the release of a key the server holds as an event of its
// own, which releases nothing. The server would keep the key down, and the next press of it (the
// second Ctrl+Q) would never come.
class HeldKeys final : public QObject, public QAbstractNativeEventFilter {
public:
    static HeldKeys* instance;

    explicit HeldKeys(QObject* parent)
        : QObject(parent)
    {
        // Releases made while another program has the keyboard go to that program.
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (!focus) m_down.clear();
        });
    }

    ~HeldKeys() override { instance = nullptr; }

    bool holdsAny() const { return !m_down.isEmpty(); }

    // Opens `sheet` once the keys held now are up, at the latest after heldKeysLimit; not once it
    // was closed meanwhile.
    void openWhenReleased(QDialog* sheet)
    {
        m_waiting.append({ sheet, m_down });
        connect(sheet, &QDialog::finished, this, [this, sheet] { forget(sheet); });
        QTimer::singleShot(heldKeysLimit, sheet, [this, sheet] { open(sheet); });
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") return false;
        // An event another client sent has the high bit of its type set: it matches neither.
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (event->response_type == XCB_KEY_PRESS) {
            m_down.insert(static_cast<const xcb_key_press_event_t*>(message)->detail);
        } else if (event->response_type == XCB_KEY_RELEASE) {
            const xcb_keycode_t key = static_cast<const xcb_key_release_event_t*>(message)->detail;
            m_down.remove(key);
            for (Waiting& waiting : m_waiting) {
                if (waiting.keys.remove(key) && waiting.keys.isEmpty() && waiting.sheet) {
                    QMetaObject::invokeMethod(
                        waiting.sheet, [this, sheet = waiting.sheet] { open(sheet); }, Qt::QueuedConnection);
                }
            }
        }
        return false;
    }

private:
    struct Waiting {
        QPointer<QDialog> sheet;
        QSet<xcb_keycode_t> keys;
    };

    bool forget(QDialog* sheet)
    {
        return m_waiting.removeIf([sheet](const Waiting& waiting) { return !waiting.sheet || waiting.sheet == sheet; })
            > 0;
    }

    void open(QDialog* sheet)
    {
        if (forget(sheet)) sheet->open();
    }

    QSet<xcb_keycode_t> m_down;
    QList<Waiting> m_waiting;
};

HeldKeys* HeldKeys::instance = nullptr;

} // namespace

void watchKeysHeldDown()
{
    if (HeldKeys::instance || !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    HeldKeys::instance = new HeldKeys(qGuiApp);
    qGuiApp->installNativeEventFilter(HeldKeys::instance);
}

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
    if (type != QEvent::Show && type != QEvent::Hide) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    if (type == QEvent::Show && isSheetOf(widget, m_window))
        add(widget);
    else if (type == QEvent::Hide)
        remove(widget);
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
    // Keys held down in its window (the shortcut that asked for it) are released there first.
    HeldKeys* held = HeldKeys::instance;
    if (window && held && held->holdsAny() && window->windowHandle()
        && QGuiApplication::focusWindow() == window->windowHandle()) {
        // Its window exists from now on, as if it had come up.
        sheet->winId();
        held->openWhenReleased(sheet);
        return;
    }
    sheet->open();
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
