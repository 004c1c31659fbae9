#include "lodrin/ui/Alert.h"

#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/Sheets.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QWindow>

#include <algorithm>

namespace lodrin::ui {

namespace {

// The narrowest text column of an alert.
constexpr int minimumAlertTextWidth = 260;

// The keys that dismiss an alert at once (Return, Enter, Escape) act when they are released, and only
// when they were pressed while the alert was up. So neither a key held down since before the alert
// appeared (the release of the key that brought it up, or its repeats) dismisses it unseen, nor is
// its window gone when the key that dismisses it is released: an automation tool that sends the
// press and then the release to the alert's window would find it gone at the release and leave the
// key down, repeating into every later alert.
class DismissOnReleaseFilter : public QObject {
public:
    explicit DismissOnReleaseFilter(QMessageBox* box)
        : QObject(box)
        , m_box(box)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Escape) return false;
        if (event->type() == QEvent::KeyPress) {
            // A held key repeats as a release and a press at one time; the toolkit does not always
            // mark the press as a repeat.
            const bool repeated
                = key->isAutoRepeat() || (key->key() == m_releasedKey && key->timestamp() == m_releasedAt);
            if (!repeated) m_pressed.insert(key->key());
            return true;
        }
        m_releasedKey = key->key();
        m_releasedAt = key->timestamp();
        if (!m_pressed.remove(key->key())) return true;
        // What the press would have done, at once: keys typed after it (Ctrl+Q) already find the alert
        // gone and its window active again. The alert's window is only hidden meanwhile; it goes later.
        QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QWidget* focus = m_box->focusWidget();
        QCoreApplication::sendEvent(focus ? focus : m_box, &press);
        return true;
    }

private:
    QMessageBox* const m_box;
    QSet<int> m_pressed;
    int m_releasedKey = 0;
    quint64 m_releasedAt = 0;
};

} // namespace

QMessageBox* showAlert(
    QWidget* window, const QString& title, const std::optional<QString>& message, std::function<void()> dismissed)
{
    auto* box = new QMessageBox(window);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    setAlertTexts(box, title, message);
    if (dismissed) QObject::connect(box, &QDialog::finished, box, [dismissed = std::move(dismissed)] { dismissed(); });
    presentSheet(window, box);
    // Key events reach the window before the focused button.
    if (QWindow* shown = box->windowHandle()) shown->installEventFilter(new DismissOnReleaseFilter(box));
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
    presentSheet(window, box);
    return box;
}

} // namespace lodrin::ui
