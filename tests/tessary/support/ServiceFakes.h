#pragma once
// One fake of each service interface (tessary/services) and of a pane object, recording what the
// code under test asked of them. FakeServices installs a whole set for a test fixture's lifetime;
// a fake may also be installed alone with the set...() functions of Services.h.
#include "tessary/panes/PreferencePane.h"
#include "tessary/services/Services.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace testfakes {

// The pane center as the pane model sees it.
class FakePaneCenter : public tessary::PaneCenterServices {
public:
    struct SidebarUpdate {
        QList<lodrin::extensions::SidebarItem> items;
        QString identifier;
        bool updateSX = false;
    };
    struct Install {
        QString bundleID;
        QString path;
    };

    QList<tessary::SettingsBundleRef> began;
    QList<tessary::SettingsBundleRef> failures;
    QStringList failureReasons;
    QList<std::pair<tessary::SettingsBundleRef, QString>> hostingFailures;
    QList<tessary::SettingsBundleRef> stackChanges;
    QList<std::pair<std::optional<QString>, tessary::OpenBundleArgumentsRef>> selections;
    QList<SidebarUpdate> sidebarUpdates;
    QList<std::pair<tessary::SettingsBundleRef, bool>> availability;
    QList<QVariantMap> requests;
    QList<Install> finishedInstalls;
    QList<Install> openedInstalls;
    // What bundle() finds, by identifier.
    QHash<QString, tessary::SettingsBundleRef> registered;
    lodrin::ui::UndoManager* undo = nullptr;

    void bundleDidBeginHosting(const tessary::SettingsBundleRef& bundle) override { began.append(bundle); }
    void bundleDidFailToInstantiate(const tessary::SettingsBundleRef& bundle, const QString& reason) override
    {
        failures.append(bundle);
        failureReasons.append(reason);
    }
    // Recorded, and the user told as the pane center does: the application alert, in a later turn.
    void bundleHostingDidFail(const tessary::SettingsBundleRef& bundle, const QString& message) override;
    void navigationStackDidChange(const tessary::SettingsBundleRef& bundle) override { stackChanges.append(bundle); }
    tessary::SettingsBundleRef bundle(const std::optional<QString>& identifier, bool) override
    {
        return identifier ? registered.value(*identifier) : nullptr;
    }
    void select(const std::optional<QString>& bundleID, const tessary::OpenBundleArgumentsRef& arguments) override
    {
        selections.append({ bundleID, arguments });
    }
    QString initialBundleID() const override { return QStringLiteral("com.kelvane.Appearance-Settings.extension"); }
    void updateSidebar(
        const QList<lodrin::extensions::SidebarItem>& items, const QString& identifier, bool updateSX) override
    {
        sidebarUpdates.append({ items, identifier, updateSX });
    }
    void setPane(const tessary::SettingsBundleRef& bundle, bool available) override
    {
        availability.append({ bundle, available });
    }
    void process(const QVariantMap& request) override { requests.append(request); }
    lodrin::ui::UndoManager* undoManager() const override { return undo; }
    void installDidFinish(const QString& bundleID, const QString& path) override
    {
        finishedInstalls.append({ bundleID, path });
    }
    void openInstalledPane(const QString& bundleID, const QString& path) override
    {
        openedInstalls.append({ bundleID, path });
    }
};

// The application shell.
class FakeApp : public tessary::AppServices {
public:
    struct Alert {
        // None for the error alert, whose text is the description.
        std::optional<QString> title;
        std::optional<QString> description;
        tessary::SettingsBundleRef bundle;
    };

    QList<Alert> alerts;
    // Alerts in order as "alert:<title, or the error alert's text>"; a test may add events of its own.
    QStringList events;
    QList<tessary::SettingsBundleRef> signInAlerts;
    int badgeUpdates = 0;
    QList<tessary::QuitTransaction> transactions;
    int saves = 0;
    int suddenTerminationDisabled = 0;

    void showAlert(const std::optional<QString>& errorDescription) override
    {
        alerts.append({ std::nullopt, errorDescription, nullptr });
        events.append(QStringLiteral("alert:") + errorDescription.value_or(QString()));
    }
    void showAlert(const QString& title, const std::optional<QString>& description,
        const tessary::SettingsBundleRef& bundle) override
    {
        alerts.append({ title, description, bundle });
        events.append(QStringLiteral("alert:") + title);
    }
    void showAccountSignInAlert(const tessary::SettingsBundleRef& bundle) override { signInAlerts.append(bundle); }
    void updateBadge() override { ++badgeUpdates; }
    QList<tessary::QuitTransaction> quitTransactions() const override { return transactions; }
    void setQuitTransactions(const QList<tessary::QuitTransaction>& list) override { transactions = list; }
    // One transaction per identifier, the newest last; saved at once.
    void addQuitTransaction(const tessary::QuitTransaction& transaction) override
    {
        transactions.removeIf([&](const tessary::QuitTransaction& other) { return other.id == transaction.id; });
        transactions.append(transaction);
        ++saves;
    }
    void saveQuitTransactions() override { ++saves; }
    void disableSuddenTermination() override { ++suddenTerminationDisabled; }
};

// The navigation history.
class FakeHistory : public tessary::HistoryServices {
public:
    // A visit as recorded, with the pane's primary title at the moment of the call.
    struct Visit {
        tessary::SettingsBundleRef bundle;
        std::optional<QString> personality;
        std::optional<lodrin::extensions::NavigationToken> token;
        std::optional<QString> primaryTitleThen;
    };

    QList<Visit> visits;
    QList<tessary::HistoryEntry> entries;
    // The entry a back step is loading.
    std::optional<tessary::HistoryEntry> target;
    QList<std::pair<QString, QList<lodrin::extensions::SettingsNavigationPath>>> removedPaths;
    // What navigationPaths() answers.
    QList<lodrin::extensions::SettingsNavigationPath> paths;
    bool backPossible = false;
    int backSteps = 0;

    void appendToHistory(const tessary::SettingsBundleRef& bundle, const std::optional<QString>& personality,
        const std::optional<lodrin::extensions::NavigationToken>& token) override;
    void appendHistoryEntry(const tessary::HistoryEntry& entry) override { entries.append(entry); }
    std::optional<tessary::HistoryEntry> historyTargetItem() const override { return target; }
    void clearHistoryTargetItem() override { target.reset(); }
    void removeNavigationPathsFromHistory(const QString& bundleID, const std::optional<QString>&,
        const QList<lodrin::extensions::SettingsNavigationPath>& removed) override
    {
        removedPaths.append({ bundleID, removed });
    }
    QList<lodrin::extensions::SettingsNavigationPath> navigationPaths(
        const QString&, const std::optional<QString>&) const override
    {
        return paths;
    }
    bool canGoBack() const override { return backPossible; }
    void goBack() override { ++backSteps; }
};

// The sidebar: what it was asked, and what its cache answers.
class FakeSidebar : public tessary::SidebarServices {
public:
    int viewMenuUpdates = 0;
    int cacheUpdates = 0;
    QStringList clearedBundles;
    QStringList disabledCacheIDs;
    // Identifiers whose plain item the cache holds, and cached personality items by host.
    QStringList cachedItems;
    QHash<QString, QList<lodrin::extensions::SidebarItem>> cachedPersonalities;
    // Runs whenever the cache is asked for a plain item (lets a test act in the middle of discovery).
    std::function<void(const QString&)> onCachedItem;

    QList<std::pair<QString, tessary::NavigationMethods>> sidebarSelections;

    void clearBundle(const QString& identifier) override { clearedBundles.append(identifier); }
    void selectFromSidebar(const QString& bundleID, tessary::NavigationMethods method) override
    {
        sidebarSelections.append({ bundleID, method });
    }
    void updateViewMenuItems() override { ++viewMenuUpdates; }
    void updateCacheIfNeeded() override { ++cacheUpdates; }
    void disableCachedIdentifier(const QString& identifier) override { disabledCacheIDs.append(identifier); }
    std::optional<lodrin::extensions::SidebarItem> cachedItem(const QString& identifier) const override;
    std::optional<QList<lodrin::extensions::SidebarItem>> cachedSidebarItems(const QString& host) const override
    {
        if (!cachedPersonalities.contains(host)) return std::nullopt;
        return cachedPersonalities.value(host);
    }
};

// The index's writes in the order submitted: "-domain:<d>", "-id:<u>", "+<unique id>|<title>".
class FakeSearchIndex : public tessary::SearchIndexServices {
public:
    QStringList writes;
    // The domain of each entry added.
    QStringList domains;

    void addSearchableItems(const QList<tessary::PaneSearchEntry>& entries) override;
    void removeSearchableItems(const QString& domainIdentifier) override
    {
        writes.append(QStringLiteral("-domain:") + domainIdentifier);
    }
    void removeSearchableItems(const QStringList& uniqueIdentifiers) override
    {
        for (const QString& id : uniqueIdentifiers)
            writes.append(QStringLiteral("-id:") + id);
    }
};

class FakeAnalytics : public tessary::AnalyticsServices {
public:
    QList<std::pair<tessary::NavigationMethods, std::optional<QString>>> reports;
    // Every other call as "<name>:<arguments joined by '|'>".
    QStringList events;

    void recordNavigation(tessary::NavigationMethods method, const std::optional<QString>& bundleID) override
    {
        reports.append({ method, bundleID });
    }
    void searchTextDidChange(const QString& text) override
    {
        events.append(QStringLiteral("searchTextDidChange:") + text);
    }
    void updateSearchQuery(const QString& text) override { events.append(QStringLiteral("updateSearchQuery:") + text); }
    void endSearchQuery() override { events.append(QStringLiteral("endSearchQuery:")); }
    void searchResultSelected(
        const QString& bundleID, const QString& label, qint64 index, const QString& anchor) override;
    void searchResultSelected(const QUrl& url, const QString& label, qint64 index) override;
    void postWindowResizeEvent(bool horizontal, qint64 type) override;
};

class FakeAccounts : public tessary::AccountServices {
public:
    bool signedIn = false;
    bool hasPrimaryAccount() const override { return signedIn; }
};

// The dock-menu cache: counts the updates of the View-menu entries.
class FakeDockMenuCache : public tessary::DockMenuCache {
public:
    int updates = 0;
    void update(const QList<tessary::ViewMenuItem>&) override { ++updates; }
};

// The history's view of a sidebar without rows.
class FakeHistorySidebar : public tessary::HistorySidebar {
public:
    std::optional<Row> selectedRow() const override { return std::nullopt; }
    std::optional<Row> row(const QString&) const override { return std::nullopt; }
    QIcon rowIcon(const QString&) const override { return QIcon(); }
    void selectItem(const QString& identifier) override { selected.append(identifier); }
    QStringList selected;
};

// A search query that records the texts and finds nothing: an empty text is answered at once (with
// no hits), any other never, as if its search were still running.
class FakeSidebarSearchQuery : public tessary::SidebarSearchQuery {
public:
    QStringList searched;
    void search(const QString& text, Handler handler) override;
    void cancelSearchQuery() override { }
};

// Installing one interface's implementation; the uninstall removes only that object.
void install(tessary::PaneCenterServices* services);
void install(tessary::AppServices* services);
void install(tessary::HistoryServices* services);
void install(tessary::SidebarServices* services);
void install(tessary::SearchIndexServices* services);
void install(tessary::AnalyticsServices* services);
void install(tessary::AccountServices* services);
void install(tessary::DockMenuCache* cache);
void install(tessary::HistorySidebar* sidebar);
void install(tessary::SidebarSearchQuery* query);
void install(tessary::FollowUpService* service);
void uninstall(const tessary::PaneCenterServices* services);
void uninstall(const tessary::AppServices* services);
void uninstall(const tessary::HistoryServices* services);
void uninstall(const tessary::SidebarServices* services);
void uninstall(const tessary::SearchIndexServices* services);
void uninstall(const tessary::AnalyticsServices* services);
void uninstall(const tessary::AccountServices* services);
void uninstall(const tessary::DockMenuCache* cache);
void uninstall(const tessary::HistorySidebar* sidebar);
void uninstall(const tessary::SidebarSearchQuery* query);
void uninstall(const tessary::FollowUpService* service);

// A fake installed while this object lives (a test's local or member).
template <class Fake> class Installed : public Fake {
public:
    Installed() { install(this); }
    ~Installed() override { uninstall(this); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// Every fake above, installed while this object lives (a fixture's member). A pane center made later
// installs itself over `center` and takes itself back when it goes.
struct FakeServices {
    FakeServices();
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    FakePaneCenter center;
    FakeApp app;
    FakeHistory history;
    FakeSidebar sidebar;
    FakeSearchIndex index;
    FakeAnalytics analytics;
    FakeAccounts accounts;
    FakeDockMenuCache dockMenu;
    FakeHistorySidebar historySidebar;
    FakeSidebarSearchQuery searchQuery;
    tessary::NoFollowUpItems followUps;
};

// A pane object that records every call, in order, with its argument where it has one:
// "revealElement:<key>", "openDocument:<file name>", "setNavigation:<components joined by '/'>".
// shouldUnselect answers at once with `agree`, or keeps the reply in pendingReply when `defer` is set.
class RecordingPane : public tessary::PreferencePane {
public:
    QStringList calls;
    bool agree = true;
    bool defer = false;
    std::function<void(bool)> pendingReply;

    qsizetype count(const QString& call) const { return calls.count(call); }

    void willResignActive() override { calls.append(QStringLiteral("willResignActive")); }
    void willUnselect() override { calls.append(QStringLiteral("willUnselect")); }
    void didUnselect() override { calls.append(QStringLiteral("didUnselect")); }
    void reloadMainView(std::function<void(std::optional<QString>)>) override
    {
        calls.append(QStringLiteral("reloadMainView"));
    }
    void popNavigationStack() override { calls.append(QStringLiteral("popNavigationStack")); }
    void willSelect(std::function<void(bool)>) override { calls.append(QStringLiteral("willSelect")); }
    void shouldUnselect(std::function<void(bool)> reply) override;
    void revealElement(const QString& key) override { calls.append(QStringLiteral("revealElement:") + key); }
    void handleOpenParameter(const lodrin::extensions::KEDescCodable&) override
    {
        calls.append(QStringLiteral("handleOpenParameter"));
    }
    void openDocument(const QUrl& url) override;
    void setNavigation(const lodrin::extensions::SettingsNavigationPath& path) override;
    void undoLast() override { calls.append(QStringLiteral("undoLast")); }
};

} // namespace testfakes
