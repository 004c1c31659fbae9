#pragma once
// AppQuitMonitor: the open transactions of panes. A hosted extension opens one (with a reason and a
// description) while it has work that quitting would cut off, and closes it again; the end of a
// pane's hosting drops the pane's transactions. While any is open the application does not quit
// (QuitController.h).
//
// At most one transaction per pane: opening another replaces it and moves it to the end. After every
// change the identifiers of the open transactions, in order, are written under "AppQuitTransactions"
// in the application's preferences (an array of strings) and synchronized. Nothing reads them back:
// every launch starts without transactions.
//
// The pane model reaches the monitor through the application shell's AppServices; services() is what
// the shell hands those calls to. The monitor also remembers whether a pane asked the application to
// go through the whole quit path at the end of the session (disableSuddenTermination()).
//
// Main thread.
#include "tessary/services/AppServices.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tessary {

class AppQuitMonitor {
public:
    using Transaction = QuitTransaction;

    static inline const QString transactionsKey = QStringLiteral("AppQuitTransactions");

    // The process-wide monitor, over the application's preference domain; made on first use.
    static AppQuitMonitor& shared();

    // A monitor that writes into the preference domain of that name.
    explicit AppQuitMonitor(QString preferenceDomain);
    ~AppQuitMonitor();
    AppQuitMonitor(const AppQuitMonitor&) = delete;
    AppQuitMonitor& operator=(const AppQuitMonitor&) = delete;

    // In the order opened.
    const QList<Transaction>& transactions() const { return m_transactions; }
    // Replaces the list as given (the caller saves).
    void setTransactions(const QList<Transaction>& transactions) { m_transactions = transactions; }

    // Drops the pane's earlier transaction, appends this one, saves.
    void addTransaction(const QString& id, const QString& reason, const std::optional<QString>& description);
    // Drops every transaction of the pane, saves (also when it had none).
    void removeTransactions(const QString& id);
    // Writes the identifiers under transactionsKey and synchronizes the preferences.
    void saveTransactions();

    bool suddenTerminationDisabled() const { return m_suddenTerminationDisabled; }
    void disableSuddenTermination() { m_suddenTerminationDisabled = true; }

    // The quit calls of AppServices, answered by this monitor (the shell forwards them here).
    AppServices& services();

private:
    class Services;

    const QString m_preferenceDomain;
    QList<Transaction> m_transactions;
    bool m_suddenTerminationDisabled = false;
    std::unique_ptr<Services> m_services;
};

} // namespace tessary
