#include "lodrin/ui/Alert.h"

#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/KeyState.h"
#include "lodrin/ui/Sheets.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QWindow>

#include <algorithm>

namespace lodrin::ui {

namespace {

// The narrowest text column of an alert.
constexpr int minimumAlertTextWidth = 260;

// Keys on an alert or a question, one rule for both. A key that answers it (Return, Enter, Escape, and
// Space on the focused button) acts when it is released, and only when it was pressed while the sheet
// was up; an auto-repeat never acts on it nor counts as a press. So a key held down since before the
// sheet came (the shortcut that asked for it, or a key held through a request from elsewhere) does
// nothing there, and its next press after its release acts as any press does; and nothing of a held
// key reaches the window behind, since the sheet is there until the key is up. Other keys (Tab, the
// arrows) act at their press as usual, but not by their repeats either.
class AnswerOnRelease : public QObject {
public:
    explicit AnswerOnRelease(QMessageBox* box)
        : QObject(box)
        , m_box(box)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (m_repeats.isRepeat(*key)) return true;
        if (event->type() == QEvent::KeyPress) {
            if (!answers(key->key())) return false;
            m_pressed.insert(key->key());
            return true;
        }
        if (!answers(key->key())) return false;
        if (!m_pressed.remove(key->key())) return true;
        // The key as the focused button and the box take it, at once: keys typed after it (Ctrl+Q)
        // already find the sheet gone and its window active again. The sheet's window is only hidden
        // meanwhile; it goes later.
        const QPointer<QWidget> focus = m_box->focusWidget() ? m_box->focusWidget() : m_box;
        QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, key->key(), key->modifiers(), key->text());
        if (focus) QCoreApplication::sendEvent(focus, &release);
        return true;
    }

private:
    static bool answers(int key)
    {
        return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Space;
    }

    QMessageBox* const m_box;
    // Keys pressed while the sheet is up, not released yet.
    QSet<int> m_pressed;
    KeyRepeats m_repeats;
};

// Shows the box as a sheet of `window` with the keys above.
void presentAnswerable(QWidget* window, QMessageBox* box)
{
    presentSheet(window, box);
    // Key events reach the sheet's window before its focused button.
    if (QWindow* shown = box->windowHandle()) shown->installEventFilter(new AnswerOnRelease(box));
}

} // namespace

QMessageBox* showAlert(
    QWidget* window, const QString& title, const std::optional<QString>& message, std::function<void()> dismissed)
{
    auto* box = new QMessageBox(window);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    setAlertTexts(box, title, message);
    if (dismissed) QObject::connect(box, &QDialog::finished, box, [dismissed = std::move(dismissed)] { dismissed(); });
    presentAnswerable(window, box);
    return box;
}

void setAlertTexts(QMessageBox* box, const QString& title, const std::optional<QString>& message)
{
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setAccessibleName(title);
    box->setInformativeText(message.value_or(QString()));
    // The message box guesses the format of its informative text; ours is always plain.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    // The box is as wide as its texts need, and not narrower than an alert. The message box sizes
    // itself by its informative text and lets the title be cut short: the title's own width counts too
    // (measured bold, as styles may draw it).
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont titleFont = label->font();
        titleFont.setBold(true);
        label->setMinimumWidth(std::max(minimumAlertTextWidth, QFontMetrics(titleFont).horizontalAdvance(title)));
    }
}

QMessageBox* askToConfirm(QWidget* window, const QString& question, const std::optional<QString>& message,
    const QString& action, std::function<void()> confirmed)
{
    auto* box = new QMessageBox(window);
    box->setIcon(QMessageBox::Question);
    QPushButton* confirm = box->addButton(literalText(action), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(confirm);
    box->setEscapeButton(QMessageBox::Cancel);
    setAlertTexts(box, question, message);
    QObject::connect(
        box, &QMessageBox::buttonClicked, box, [confirm, confirmed = std::move(confirmed)](QAbstractButton* answer) {
            if (answer == confirm && confirmed) confirmed();
        });
    presentAnswerable(window, box);
    return box;
}

} // namespace lodrin::ui
