#include "lodrin/ui/Alert.h"

#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/Sheets.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace lodrin::ui {

namespace {

// The narrowest text column of an alert.
constexpr int minimumAlertTextWidth = 260;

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
