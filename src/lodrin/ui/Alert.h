#pragma once
// Alerts: a sheet with a title, an optional message and one button that dismisses it; and questions,
// which ask before something is done.
//
// Texts are shown as plain text, never as markup: they may come from a pane, a policy or an error.
// The box is sized to its texts, the title included.
//
// Main thread.
#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

namespace lodrin::ui {

// Shows the alert as a sheet of `window` (application-modal without a window). `dismissed` runs once
// when the user closes it, however. The box deletes itself once closed. Return, Enter and Escape
// dismiss it when they are released, and only when they were pressed while it was up.
QMessageBox* showAlert(
    QWidget* window, const QString& title, const std::optional<QString>& message, std::function<void()> dismissed = {});
// Replaces the texts of an alert that is up.
void setAlertTexts(QMessageBox* box, const QString& title, const std::optional<QString>& message);

// Asks the question as a sheet of `window`, with the buttons Cancel (Escape) and the action (Return),
// whose label says what it does. `confirmed` runs once when the user answers with the action, nothing
// runs otherwise. The box deletes itself once closed.
QMessageBox* askToConfirm(QWidget* window, const QString& question, const std::optional<QString>& message,
    const QString& action, std::function<void()> confirmed);

} // namespace lodrin::ui
