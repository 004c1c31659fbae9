#pragma once
// What the pane model needs of the other subsystems: the pane center, the sidebar, the application
// shell (history, quit monitor, alerts, badge) and the analytics. Each subsystem implements its
// interface and installs it at start-up; until one is installed, a default that does nothing
// answers (so a pane works without, say, a history). Tests install fakes.
//
// Everything here is called on the main thread.
#include "OpenBundleArguments.h"

#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace lodrin::ui {
class UndoManager;
}

namespace tessary {

class SettingsBundle;
using SettingsBundleRef = std::shared_ptr<SettingsBundle>;
struct PaneSearchEntry;

// The pane center.
class PaneCenterServices {
public:
    virtual ~PaneCenterServices() = default;
    virtual void navigationStackDidChange(const SettingsBundleRef&) { }
    virtual void bundleDidBeginHosting(const SettingsBundleRef&) { }
    // A pane's instantiation ended without showing the pane (it could not be loaded, its pane
    // object failed to select or did not answer in time). Exactly one of this and the completion
    // handed to instantiate() comes for each instantiation.
    virtual void bundleDidFailToInstantiate(const SettingsBundleRef& /*bundle*/, const QString& /*reason*/) { }
    // The hosting of a pane ended with an error (its extension crashed, did not start or did not show
    // its page in time), before or after it began; `message` is what the user is told. The default
    // shows the application alert in a later turn.
    virtual void bundleHostingDidFail(const SettingsBundleRef& bundle, const QString& message);
    virtual SettingsBundleRef bundle(const std::optional<QString>& /*identifier*/, bool /*prefixMatch*/)
    {
        return nullptr;
    }
    virtual void select(const std::optional<QString>& /*bundleID*/, const OpenBundleArgumentsRef& /*arguments*/) { }
    virtual void updateSidebar(
        const QList<lodrin::extensions::SidebarItem>& /*items*/, const QString& /*identifier*/, bool /*updateSX*/)
    {
    }
    virtual void setPane(const SettingsBundleRef& /*bundle*/, bool /*available*/) { }
    // A device-management request handed over by a trusted extension.
    virtual void process(const QVariantMap& /*request*/) { }
    virtual QString initialBundleID() const { return QStringLiteral("com.kelvane.Appearance-Settings.extension"); }
    // The window's undo manager; none while there is no window.
    virtual lodrin::ui::UndoManager* undoManager() const { return nullptr; }
    // Installing legacy panes (real paths): an install ended with the bundle at `path`; a bundle that
    // is already installed at `path` is to be opened.
    virtual void installDidFinish(const QString& /*bundleID*/, const QString& /*path*/) { }
    virtual void openInstalledPane(const QString& /*bundleID*/, const QString& /*path*/) { }
};

// One entry of the navigation history.
struct HistoryEntry {
    QString bundleID;
    std::optional<lodrin::extensions::NavigationToken> token;
    bool isFollowUp = false;
    QString navigationTitle;
    QString bundleNavigationTitle;
    std::optional<QString> navigationTitlePrimary;
    // Set for the entry of a subpane: the pane that shows it and the scene's name.
    std::optional<QString> parentIdentifier;
    std::optional<QString> sceneID;
};

// An open transaction that holds off quitting.
struct QuitTransaction {
    QString id;
    QString reason;
    std::optional<QString> description;
};

// The application shell: history, quit monitor, application alert, dock badge.
class AppServices {
public:
    virtual ~AppServices() = default;

    virtual void appendToHistory(const SettingsBundleRef& /*bundle*/, const std::optional<QString>& /*personality*/,
        const std::optional<lodrin::extensions::NavigationToken>& /*token*/)
    {
    }
    virtual void appendHistoryEntry(const HistoryEntry& /*entry*/) { }
    virtual std::optional<HistoryEntry> historyTargetItem() const { return std::nullopt; }
    // The entry a back or forward step is loading was reached: forget it.
    virtual void clearHistoryTargetItem() { }
    virtual void removeNavigationPathsFromHistory(const QString& /*bundleID*/,
        const std::optional<QString>& /*personality*/,
        const QList<lodrin::extensions::SettingsNavigationPath>& /*paths*/)
    {
    }
    virtual QList<lodrin::extensions::SettingsNavigationPath> navigationPaths(
        const QString& /*bundleID*/, const std::optional<QString>& /*personality*/) const
    {
        return {};
    }
    virtual bool canGoBack() const { return false; }
    virtual void goBack() { }

    virtual QList<QuitTransaction> quitTransactions() const { return {}; }
    virtual void setQuitTransactions(const QList<QuitTransaction>& /*transactions*/) { }
    virtual void addQuitTransaction(const QuitTransaction& /*transaction*/) { }
    virtual void saveQuitTransactions() { }

    // The application alert: "Preferences Error" with the error's text, or a title and description.
    virtual void showAlert(const std::optional<QString>& /*errorDescription*/) { }
    virtual void showAlert(
        const QString& /*title*/, const std::optional<QString>& /*description*/, const SettingsBundleRef& /*bundle*/)
    {
    }
    virtual void updateBadge() { }
    // The account sign-in alert for a pane that needs a signed-in account; its action selects the
    // account pane.
    virtual void showAccountSignInAlert(const SettingsBundleRef& /*bundle*/) { }
    // A pane needs the process to ask before it is ended (session end, quit); stays so for the run.
    virtual void disableSuddenTermination() { }
};

enum class NavigationMethods;

// The sidebar model and its cache.
class SidebarServices {
public:
    virtual ~SidebarServices() = default;
    virtual void clearBundle(const QString& /*identifier*/) { }
    virtual void updateViewMenuItems() { }
    virtual void updateCacheIfNeeded() { }
    virtual void disableCachedIdentifier(const QString& /*identifier*/) { }
    virtual std::optional<lodrin::extensions::SidebarItem> cachedItem(const QString& /*identifier*/) const
    {
        return std::nullopt;
    }
    virtual std::optional<QList<lodrin::extensions::SidebarItem>> cachedSidebarItems(
        const QString& /*hostIdentifier*/) const
    {
        return std::nullopt;
    }
    // Selects a pane as a choice in the sidebar list would, reporting how it was reached.
    virtual void selectFromSidebar(const QString& /*bundleID*/, NavigationMethods /*method*/) { }
};

// How a pane was reached, as reported to the analytics.
enum class NavigationMethods {
    orviskSearch,
    viewMenu,
    sidebar,
    typingInSearchField,
    searchSuggestion,
    openViaURL,
    prefPaneBundlePath,
    dock,
    redirect,
    history,
};

// Usage analytics. Calls return at once; the work happens later, off the main thread.
class AnalyticsServices {
public:
    virtual ~AnalyticsServices() = default;
    virtual void recordNavigation(NavigationMethods /*method*/, const std::optional<QString>& /*bundleID*/) { }
    // The search field's settled text: a non-empty text (re)starts the search session, an empty one
    // ends it as cleared.
    virtual void searchTextDidChange(const QString& /*text*/) { }
    // The text the sidebar is filtered by: it extends the open query, or ends it and opens another.
    virtual void updateSearchQuery(const QString& /*text*/) { }
    virtual void endSearchQuery() { }
    // A search result was opened: a pane with an anchor, or a settings URL.
    virtual void searchResultSelected(
        const QString& /*bundleID*/, const QString& /*label*/, qint64 /*index*/, const QString& /*anchor*/)
    {
    }
    virtual void searchResultSelected(const QUrl& /*url*/, const QString& /*label*/, qint64 /*index*/) { }
    // A resize attempt at the window's edges: type 0 at a corner, 1 hovering an edge, 2 dragging one.
    virtual void postWindowResizeEvent(bool /*horizontal*/, qint64 /*type*/) { }
};

// The desktop search index, as far as the application writes to it: title entries of legacy and
// personality panes (PersonalityBundle.h describes an entry). Writes return at once and reach the
// index later, one at a time, in the order submitted.
class SearchIndexServices {
public:
    virtual ~SearchIndexServices() = default;
    virtual void addSearchableItems(const QList<PaneSearchEntry>& /*entries*/) { }
    // Every entry of a domain.
    virtual void removeSearchableItems(const QString& /*domainIdentifier*/) { }
    // The entries of these unique identifiers.
    virtual void removeSearchableItems(const QStringList& /*uniqueIdentifiers*/) { }
};

// The accounts store of the session. Without one (the default) no account is signed in.
class AccountServices {
public:
    virtual ~AccountServices() = default;
    // Whether the primary account of the maker's cloud service is signed in.
    virtual bool hasPrimaryAccount() const { return false; }
};

// The installed services; a default that does nothing answers until one is installed.
PaneCenterServices& paneCenter();
AppServices& appServices();
SidebarServices& sidebarServices();
AnalyticsServices& analyticsServices();
SearchIndexServices& searchIndexServices();
AccountServices& accountServices();

// Install (or, with nullptr, remove) a subsystem's implementation. The caller keeps ownership.
void setPaneCenter(PaneCenterServices* center);
void setAppServices(AppServices* services);
void setSidebarServices(SidebarServices* services);
void setAnalyticsServices(AnalyticsServices* services);
void setSearchIndexServices(SearchIndexServices* services);
void setAccountServices(AccountServices* services);

} // namespace tessary
