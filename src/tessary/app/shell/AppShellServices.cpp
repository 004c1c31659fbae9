/*
 * Forwards the pane model's requests to the parts of the shell that answer them. Alerts and
 * sign-in requests go to process-wide managers and need no setup. Badge and quit calls go to a
 * callback and a monitor that are installed later, so their presence is checked on each call.
 */
#include "AppShellServices.h"

#include "AlertManager.h"
#include "KelvaneAccountAlertManager.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/services/Services.h"

namespace tessary {

namespace {

// Logs once per process that a part of the shell is not there yet.
void reportMissingOnce(bool& reported, const char* what)
{
    if (reported) return;
    reported = true;
    AppLog::shared().error(
        QStringLiteral("No %1 installed in the application shell: the call is dropped").arg(QLatin1String(what)));
}

// There is one flag for each part, not for each method: the five quit methods share
// g_quitReported, so once setQuitTransactions() has logged, a dropped addQuitTransaction() stays
// silent. Neither flag is reset, even when a target is installed and later removed.
bool g_badgeReported = false;
bool g_quitReported = false;

} // namespace

AppShellServices::AppShellServices()
{
    setAppServices(this);
}

AppShellServices::~AppShellServices()
{
    uninstallAppServices(this);
}

void AppShellServices::showAlert(const std::optional<QString>& errorDescription)
{
    AlertManager::shared().show(errorDescription);
}

void AppShellServices::showAlert(
    const QString& title, const std::optional<QString>& description, const SettingsBundleRef& bundle)
{
    AlertManager::shared().show(title, description, bundle);
}

void AppShellServices::showAccountSignInAlert(const SettingsBundleRef& bundle)
{
    KelvaneAccountAlertManager::shared().show(bundle);
}

void AppShellServices::updateBadge()
{
    if (m_updateBadge)
        m_updateBadge();
    else
        reportMissingOnce(g_badgeReported, "badge controller");
}

QList<QuitTransaction> AppShellServices::quitTransactions() const
{
    if (m_quitMonitor) return m_quitMonitor->quitTransactions();
    reportMissingOnce(g_quitReported, "quit monitor");
    // Callers get the same empty list as from a monitor that holds no transactions.
    return {};
}

void AppShellServices::setQuitTransactions(const QList<QuitTransaction>& transactions)
{
    if (m_quitMonitor)
        m_quitMonitor->setQuitTransactions(transactions);
    else
        reportMissingOnce(g_quitReported, "quit monitor");
}

void AppShellServices::addQuitTransaction(const QuitTransaction& transaction)
{
    if (m_quitMonitor)
        m_quitMonitor->addQuitTransaction(transaction);
    else
        reportMissingOnce(g_quitReported, "quit monitor");
}

void AppShellServices::saveQuitTransactions()
{
    if (m_quitMonitor)
        m_quitMonitor->saveQuitTransactions();
    else
        reportMissingOnce(g_quitReported, "quit monitor");
}

void AppShellServices::disableSuddenTermination()
{
    if (m_quitMonitor)
        m_quitMonitor->disableSuddenTermination();
    else
        reportMissingOnce(g_quitReported, "quit monitor");
}

} // namespace tessary
