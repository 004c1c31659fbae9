#pragma once
// AppServices: what the pane model asks of the application shell (the window subsystem): the
// application alert, the account sign-in alert, the dock badge, and the quit monitor (transactions
// that hold off quitting, sudden termination).
//
// The shell implements it and installs it as soon as its window controller exists (Services.h). It
// reads the pane center through PPCenter's read-only values: currentBundleFinal() for the detail
// area, usesLegacyWidth() for the content width, finishedExtendedAppLaunch(), and
// pendingURLOpenedBundleID() (reset with resetPendingURLOpenedBundleID() once the focus moved); it
// opens the window on WindowManager::shared().openWindowSignal and hands its undo manager over with
// PPCenter::setUndoManager().
//
// Main thread.
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "NullService.h"

namespace tessary {

class SettingsBundle;
using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

// An open transaction that holds off quitting.
struct QuitTransaction {
    QString id;
    QString reason;
    std::optional<QString> description;
};

class AppServices {
public:
    virtual ~AppServices() = default;

    // The application alert: "Preferences Error" with the error's text, or a title and description.
    virtual void showAlert(const std::optional<QString>& errorDescription) = 0;
    virtual void showAlert(
        const QString& title, const std::optional<QString>& description, const SettingsBundleRef& bundle)
        = 0;
    // The account sign-in alert for a pane that needs a signed-in account; its action selects the
    // account pane.
    virtual void showAccountSignInAlert(const SettingsBundleRef& bundle) = 0;
    virtual void updateBadge() = 0;

    // The quit monitor.
    virtual QList<QuitTransaction> quitTransactions() const = 0;
    virtual void setQuitTransactions(const QList<QuitTransaction>& transactions) = 0;
    virtual void addQuitTransaction(const QuitTransaction& transaction) = 0;
    virtual void saveQuitTransactions() = 0;
    // A pane needs the process to ask before it is ended (session end, quit); stays so for the run.
    virtual void disableSuddenTermination() = 0;
};

// Answers while no shell exists: no alert is shown, no transaction is kept.
class NullAppServices final : public AppServices, private NullService {
public:
    NullAppServices()
        : NullService("AppServices")
    {
    }
    void showAlert(const std::optional<QString>&) override { reportMissing(); }
    void showAlert(const QString&, const std::optional<QString>&, const SettingsBundleRef&) override
    {
        reportMissing();
    }
    void showAccountSignInAlert(const SettingsBundleRef&) override { reportMissing(); }
    void updateBadge() override { reportMissing(); }
    QList<QuitTransaction> quitTransactions() const override
    {
        reportMissing();
        return {};
    }
    void setQuitTransactions(const QList<QuitTransaction>&) override { reportMissing(); }
    void addQuitTransaction(const QuitTransaction&) override { reportMissing(); }
    void saveQuitTransactions() override { reportMissing(); }
    void disableSuddenTermination() override { reportMissing(); }
};

} // namespace tessary
