#pragma once
// AppShellServices: the application shell's answer to the pane model's AppServices. Alerts go to
// AlertManager, the account sign-in request to KelvaneAccountAlertManager; the window shows both.
//
// The attention badges of sidebar rows (updateBadge) and the quit monitor's transactions belong to the
// badge controller and the quit handling, which install themselves here when they exist
// (setBadgeUpdater(), setQuitMonitor()); until then those calls are dropped with one log line.
//
// Installed as AppServices while it lives. Main thread.
#include "tessary/services/AppServices.h"

#include <functional>

namespace tessary {

class AppShellServices final : public AppServices {
public:
    AppShellServices();
    ~AppShellServices() override;
    AppShellServices(const AppShellServices&) = delete;
    AppShellServices& operator=(const AppShellServices&) = delete;

    void showAlert(const std::optional<QString>& errorDescription) override;
    void showAlert(
        const QString& title, const std::optional<QString>& description, const SettingsBundleRef& bundle) override;
    void showAccountSignInAlert(const SettingsBundleRef& bundle) override;

    void updateBadge() override;
    QList<QuitTransaction> quitTransactions() const override;
    void setQuitTransactions(const QList<QuitTransaction>& transactions) override;
    void addQuitTransaction(const QuitTransaction& transaction) override;
    void saveQuitTransactions() override;
    void disableSuddenTermination() override;

    // What updateBadge() runs (the badge controller's update); none drops the call.
    void setBadgeUpdater(std::function<void()> update) { m_updateBadge = std::move(update); }
    // Who keeps the transactions that hold off quitting (not owned); null drops them.
    void setQuitMonitor(AppServices* monitor) { m_quitMonitor = monitor; }

private:
    std::function<void()> m_updateBadge;
    AppServices* m_quitMonitor = nullptr;
};

} // namespace tessary
