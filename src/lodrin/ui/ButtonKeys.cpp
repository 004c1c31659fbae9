#include "lodrin/ui/ButtonKeys.h"

#include "lodrin/ui/KeyState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace lodrin::ui {

namespace {

// Watches the key events that come to the focused button of the area itself (a key that a widget does
// not take goes on to its parents: a text field's Return, which may have given the focus to a button
// meanwhile, is no key of the button). Keys come to the button after the application's own filters.
class ReturnPressesButtons : public QObject {
public:
    explicit ReturnPressesButtons(QWidget* area)
        : QObject(area)
        , m_area(area)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { watch(now); });
        watch(QApplication::focusWidget());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || watched != m_button)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        const bool press = event->type() == QEvent::KeyPress;
        // Space is the button's own key, but for a repeat that the toolkit leaves unmarked, which it
        // would take for the key coming up.
        if (key->key() == Qt::Key_Space) {
            const auto* button = qobject_cast<QAbstractButton*>(m_button);
            return button && button->isDown() && m_repeats.isRepeat(*key);
        }
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // A dialog's button takes Return itself.
        if (const auto* push = qobject_cast<QPushButton*>(m_button); push && (push->autoDefault() || push->isDefault()))
            return false;
        const bool repeat = m_repeats.isRepeat(*key);
        if (repeat || !press) {
            // The release and the repeats of a key that pressed the button (Space's repeats press it no
            // more), and none of a key pressed before the button had the focus.
            if (m_pressed != m_button) return false;
            if (repeat) return true;
        }
        // Space as the keyboard sends it: the button goes down, and is clicked as the key comes up.
        QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), false, key->count());
        space.setTimestamp(key->timestamp());
        const QPointer<QWidget> button = m_button; // a click may take it away
        QCoreApplication::sendEvent(button, &space);
        const auto* down = qobject_cast<QAbstractButton*>(button);
        m_pressed = press && down && down->isDown() ? button : nullptr;
        return true;
    }

private:
    // Watches `focused` when it is a push button or tool button of the area.
    void watch(QWidget* focused)
    {
        if (m_button) m_button->removeEventFilter(this);
        m_button = qobject_cast<QPushButton*>(focused);
        if (!m_button) m_button = qobject_cast<QToolButton*>(focused);
        if (m_button && !m_area->isAncestorOf(m_button)) m_button = nullptr;
        if (m_button) m_button->installEventFilter(this);
        m_pressed = nullptr;
        m_repeats.clear();
    }

    QWidget* const m_area; // the parent
    // The focused button of the area, and the button that the key down now pressed. (Widgets: the
    // focus leaves a button as it is destroyed, when it is a button no more.)
    QPointer<QWidget> m_button;
    QPointer<QWidget> m_pressed;
    KeyRepeats m_repeats;
};

} // namespace

void pressButtonsWithReturn(QWidget* area)
{
    new ReturnPressesButtons(area);
}

} // namespace lodrin::ui
