/*
 * Keeps the list of open quit transactions and mirrors their identifiers into the preferences.
 * Callers use the monitor directly or through the nested Services adapter, which has no state of
 * its own and passes the quit calls on. Adding and removing save by themselves; replacing the
 * whole list changes memory only, until a save is asked for.
 */
#include "AppQuitMonitor.h"

#include "AppPreferences.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/prefs/Preferences.h"

#include <QStringList>

namespace tessary {

// The quit half of AppServices. The shell answers the rest itself and never hands it here.
class AppQuitMonitor::Services final : public AppServices {
public:
    explicit Services(AppQuitMonitor& monitor)
        : m_monitor(monitor)
    {
    }

    QList<QuitTransaction> quitTransactions() const override { return m_monitor.transactions(); }
    void setQuitTransactions(const QList<QuitTransaction>& transactions) override
    {
        m_monitor.setTransactions(transactions);
    }
    void addQuitTransaction(const QuitTransaction& transaction) override
    {
        m_monitor.addTransaction(transaction.id, transaction.reason, transaction.description);
    }
    void saveQuitTransactions() override { m_monitor.saveTransactions(); }
    void disableSuddenTermination() override { m_monitor.disableSuddenTermination(); }

    // Calls outside the quit half are logged as errors and otherwise ignored, so a wrongly routed
    // call leaves a trace.
    void showAlert(const std::optional<QString>&) override { notMine("showAlert"); }
    void showAlert(const QString&, const std::optional<QString>&, const SettingsBundleRef&) override
    {
        notMine("showAlert");
    }
    void showAccountSignInAlert(const SettingsBundleRef&) override { notMine("showAccountSignInAlert"); }
    void updateBadge() override { notMine("updateBadge"); }

private:
    static void notMine(const char* call)
    {
        AppLog::shared().error(QStringLiteral("The quit monitor does not answer ") + QLatin1String(call));
    }

    // The monitor owns this object through m_services and cannot be copied, so the reference stays
    // valid for the adapter's whole life.
    AppQuitMonitor& m_monitor;
};

AppQuitMonitor& AppQuitMonitor::shared()
{
    // Never deleted, so the monitor can still be used while static objects are destroyed at exit.
    static AppQuitMonitor* instance = new AppQuitMonitor(appPreferenceDomain);
    return *instance;
}

AppQuitMonitor::AppQuitMonitor(QString preferenceDomain)
    : m_preferenceDomain(std::move(preferenceDomain))
    , m_services(std::make_unique<Services>(*this))
{
}

// Defined here because unique_ptr needs the complete Services type, which the header only
// declares.
AppQuitMonitor::~AppQuitMonitor() = default;

AppServices& AppQuitMonitor::services()
{
    return *m_services;
}

void AppQuitMonitor::addTransaction(const QString& id, const QString& reason, const std::optional<QString>& description)
{
    // Removing before appending keeps one entry per pane: with a and b open, adding a again leaves
    // b, a.
    m_transactions.removeIf([&](const Transaction& transaction) { return transaction.id == id; });
    m_transactions.append(Transaction { id, reason, description });
    saveTransactions();
}

void AppQuitMonitor::removeTransactions(const QString& id)
{
    m_transactions.removeIf([&](const Transaction& transaction) { return transaction.id == id; });
    saveTransactions();
}

void AppQuitMonitor::saveTransactions()
{
    QStringList ids;
    for (const Transaction& transaction : std::as_const(m_transactions))
        ids.append(transaction.id);
    lodrin::prefs::Domain domain(m_preferenceDomain);
    domain.setValue(transactionsKey, ids);
    domain.synchronize();
}

} // namespace tessary
