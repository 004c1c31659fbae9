#pragma once
// The dialogs of the install assistant: the install dialog (with the location picker), the replace
// dialog and the installing sheet, shown over the main window exactly while the assistant's flags
// say so; and the error alert of a failed install or removal.
//
// InstallAssistantView keeps no state of its own: it follows showInstallDialog, showReplaceDialog and
// showInstallingDialog and hands the showing to a presenter. WidgetInstallDialogPresenter shows
// window-modal Qt dialogs; tests give a presenter that answers without a display.
#include "InstallAssistant.h"

#include "lodrin/core/reactive/Reactive.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessary {

class InstallDialogPresenter {
public:
    virtual ~InstallDialogPresenter() = default;

    struct InstallDialog {
        // The title, shown as it is.
        QString title;
        // Whether the location picker is shown, and its choice at the start (true: all users).
        bool showLocationPicker = false;
        bool allUsers = false;
    };
    // Shows the install dialog. `locationChanged` reports each change of the picker at once;
    // `answered` comes exactly once, true for "Install", false for "Cancel", unless the dialog is
    // dismissed first.
    virtual void showInstallDialog(const InstallDialog& dialog, std::function<void(bool allUsers)> locationChanged,
        std::function<void(bool install)> answered)
        = 0;
    // Shows the replace dialog: `answered` true for "Replace", false for "Cancel".
    virtual void showReplaceDialog(const QString& title, std::function<void(bool replace)> answered) = 0;
    // Closes a dialog without an answer.
    virtual void dismissInstallDialog() = 0;
    virtual void dismissReplaceDialog() = 0;
    // Shows or hides the installing sheet (an indeterminate progress indicator, no buttons).
    virtual void setInstallingSheetVisible(bool visible) = 0;
};

// Window-modal Qt dialogs over a window (application-modal when there is none).
class WidgetInstallDialogPresenter final : public InstallDialogPresenter {
public:
    explicit WidgetInstallDialogPresenter(QWidget* window);
    ~WidgetInstallDialogPresenter() override;

    void showInstallDialog(const InstallDialog& dialog, std::function<void(bool allUsers)> locationChanged,
        std::function<void(bool install)> answered) override;
    void showReplaceDialog(const QString& title, std::function<void(bool replace)> answered) override;
    void dismissInstallDialog() override;
    void dismissReplaceDialog() override;
    void setInstallingSheetVisible(bool visible) override;

    // The dialogs while they are shown (tests look into them).
    QMessageBox* installDialog() const { return m_installDialog; }
    QMessageBox* replaceDialog() const { return m_replaceDialog; }
    QDialog* installingSheet() const { return m_installingSheet; }

private:
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_installDialog;
    QPointer<QMessageBox> m_replaceDialog;
    QPointer<QDialog> m_installingSheet;
};

class InstallAssistantView {
public:
    // Shows the assistant's dialogs through the presenter; both must outlive the view.
    InstallAssistantView(InstallAssistant& installAssistant, InstallDialogPresenter& presenter);
    // Shows them as window-modal dialogs over the window (the main window's content applies this once).
    InstallAssistantView(InstallAssistant& installAssistant, QWidget* window);
    ~InstallAssistantView();
    InstallAssistantView(const InstallAssistantView&) = delete;
    InstallAssistantView& operator=(const InstallAssistantView&) = delete;

    InstallAssistant& installAssistant;

private:
    void subscribe();
    void installFlagChanged(bool shown);
    void replaceFlagChanged(bool shown);

    std::unique_ptr<InstallDialogPresenter> m_ownPresenter;
    InstallDialogPresenter& m_presenter;
    bool m_installShown = false;
    bool m_replaceShown = false;
    bool m_sheetShown = false;
    lodrin::reactive::CancellableSet m_cancellables;
};

// The standard alert of a failed install or removal: the error's text, its domain and code (but for a
// right that was not obtained), and one "OK" button; run modally over `parent`.
void runInstallErrorAlert(const InstallError& error, QWidget* parent);

} // namespace tessary
