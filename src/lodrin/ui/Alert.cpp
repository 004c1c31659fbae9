#include "lodrin/ui/Alert.h"

#include "lodrin/ui/Sheets.h"

#include <QLabel>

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
    // The box is as wide as its texts need, and not narrower than an alert.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setMinimumWidth(minimumAlertTextWidth);
}

} // namespace lodrin::ui
