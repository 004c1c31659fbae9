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
// when the user closes it, however. The box deletes itself once closed.
QMessageBox* showAlert(
    QWidget* window, const QString& title, const std::optional<QString>& message, std::function<void()> dismissed = {});
// Replaces the texts of an alert that is up.
void setAlertTexts(QMessageBox* box, const QString& title, const std::optional<QString>& message);

// Asks the question as a sheet of `window`, with the buttons Cancel (Escape) and the action (Return),
// whose label says what it does. `confirmed` runs once when the user answers with the action, nothing
// runs otherwise. The box deletes itself once closed.
//
// Both answer to a key when it is released (Return, Enter, Escape, Space on the focused button), and
// only to a key pressed while they are up: an auto-repeat is no press, and a key held down from
// before does nothing there until it was released and pressed again.
QMessageBox* askToConfirm(QWidget* window, const QString& question, const std::optional<QString>& message,
    const QString& action, std::function<void()> confirmed);

} // namespace lodrin::ui
