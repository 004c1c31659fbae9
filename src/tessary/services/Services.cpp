/*
 * Holds one process-wide slot for each service interface, with a raw pointer to the installed
 * object beside a null object of the slot's own. A getter looks into its slot on every call and
 * returns the installed object or, while there is none, the null object, so callers get something
 * that answers either way. Setters, uninstallers and the start-up check work on the same pointer.
 * No lock guards it, which is why installing asserts the main thread.
 */
#include "Services.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/result/Assert.h"

namespace tessary {

void NullService::reportMissing() const
{
    // The flag is never reset and a slot keeps its null object, so an interface that is installed
    // and later removed again does not log a second time.
    if (m_reported) return;
    // Set before the log call, so that logging which came back to this object would return above
    // instead of recursing.
    m_reported = true;
    AppLog::shared().error(
        QStringLiteral("No %1 installed: a null object answers in its place").arg(QLatin1String(m_interfaceName)));
}

SettingsBundleRef NullPaneCenterServices::bundle(const std::optional<QString>&, bool)
{
    reportMissing();
    // An empty reference, so callers have to test the result before using it.
    return nullptr;
}

QString NullPaneCenterServices::initialBundleID() const
{
    reportMissing();
    return appearancePaneIdentifier;
}

lodrin::ui::UndoManager* NullPaneCenterServices::undoManager() const
{
    reportMissing();
    return nullptr;
}

namespace {

// The installed implementation of one interface, and its null object.
template <class Interface, class Null> struct Slot {
    Null fallback;
    // Not owned. The installer has to uninstall the object before destroying it, or get() would
    // return a dangling reference.
    Interface* installed = nullptr;
    // Chosen at the moment of the call: a reference kept across an installation still names the
    // earlier object, so fetch it anew for each use.
    Interface& get() { return installed ? *installed : fallback; }
    // Compares addresses only. If A is installed, then B over it, A's later uninstall finds B in
    // the slot and leaves it there.
    void uninstall(const Interface* services)
    {
        if (installed == services) installed = nullptr;
    }
};

// Never destroyed: panes may still report while the process exits.
template <class Interface, class Null> Slot<Interface, Null>& slot()
{
    // Each pair of template arguments has its own static, made on first use, so installing does
    // not depend on the order in which static objects are initialised.
    static auto* instance = new Slot<Interface, Null>();
    return *instance;
}

// The pair of types is named only in these accessors. Getter, setter, uninstaller and check must
// all go through the same one, since another pair would make a second, separate slot.
auto& centerSlot()
{
    return slot<PaneCenterServices, NullPaneCenterServices>();
}
auto& appSlot()
{
    return slot<AppServices, NullAppServices>();
}
auto& historySlot()
{
    return slot<HistoryServices, NullHistoryServices>();
}
auto& sidebarSlot()
{
    return slot<SidebarServices, NullSidebarServices>();
}
auto& searchIndexSlot()
{
    return slot<SearchIndexServices, NullSearchIndexServices>();
}
auto& analyticsSlot()
{
    return slot<AnalyticsServices, NullAnalyticsServices>();
}
auto& accountSlot()
{
    return slot<AccountServices, NullAccountServices>();
}
auto& dockMenuSlot()
{
    return slot<DockMenuCache, NullDockMenuCache>();
}
auto& historySidebarSlot()
{
    return slot<HistorySidebar, NullHistorySidebar>();
}
auto& searchQuerySlot()
{
    return slot<SidebarSearchQuery, NullSidebarSearchQuery>();
}
auto& followUpSlot()
{
    return slot<FollowUpService, NullFollowUpService>();
}

} // namespace

// Fetching the reference logs nothing; a null object reports itself only when a method that calls
// reportMissing() is used.
PaneCenterServices& paneCenter()
{
    return centerSlot().get();
}
AppServices& appServices()
{
    return appSlot().get();
}
HistoryServices& historyServices()
{
    return historySlot().get();
}
SidebarServices& sidebarServices()
{
    return sidebarSlot().get();
}
SearchIndexServices& searchIndexServices()
{
    return searchIndexSlot().get();
}
AnalyticsServices& analyticsServices()
{
    return analyticsSlot().get();
}
AccountServices& accountServices()
{
    return accountSlot().get();
}
DockMenuCache& dockMenuCache()
{
    return dockMenuSlot().get();
}
HistorySidebar& historySidebar()
{
    return historySidebarSlot().get();
}
SidebarSearchQuery& sidebarSearchQuery()
{
    return searchQuerySlot().get();
}
FollowUpService& followUpService()
{
    return followUpSlot().get();
}

void setPaneCenter(PaneCenterServices* center)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    // The last installation wins, and the object it replaces is not remembered: uninstalling the
    // later one brings back the null object, not the earlier implementation.
    centerSlot().installed = center;
}
void setAppServices(AppServices* services)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    appSlot().installed = services;
}
void setHistoryServices(HistoryServices* services)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    historySlot().installed = services;
}
void setSidebarServices(SidebarServices* services)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    sidebarSlot().installed = services;
}
void setSearchIndexServices(SearchIndexServices* services)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    searchIndexSlot().installed = services;
}
void setAnalyticsServices(AnalyticsServices* services)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    analyticsSlot().installed = services;
}
void setAccountServices(AccountServices* services)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    accountSlot().installed = services;
}
void setDockMenuCache(DockMenuCache* cache)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    dockMenuSlot().installed = cache;
}
void setHistorySidebar(HistorySidebar* sidebar)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    historySidebarSlot().installed = sidebar;
}
void setSidebarSearchQuery(SidebarSearchQuery* query)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    searchQuerySlot().installed = query;
}
void setFollowUpService(FollowUpService* service)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    followUpSlot().installed = service;
}

void uninstallPaneCenter(const PaneCenterServices* center)
{
    // The pointer is compared and never dereferenced, so a destructor can pass `this`.
    centerSlot().uninstall(center);
}
void uninstallAppServices(const AppServices* services)
{
    appSlot().uninstall(services);
}
void uninstallHistoryServices(const HistoryServices* services)
{
    historySlot().uninstall(services);
}
void uninstallSidebarServices(const SidebarServices* services)
{
    sidebarSlot().uninstall(services);
}
void uninstallSearchIndexServices(const SearchIndexServices* services)
{
    searchIndexSlot().uninstall(services);
}
void uninstallAnalyticsServices(const AnalyticsServices* services)
{
    analyticsSlot().uninstall(services);
}
void uninstallAccountServices(const AccountServices* services)
{
    accountSlot().uninstall(services);
}
void uninstallDockMenuCache(const DockMenuCache* cache)
{
    dockMenuSlot().uninstall(cache);
}
void uninstallHistorySidebar(const HistorySidebar* sidebar)
{
    historySidebarSlot().uninstall(sidebar);
}
void uninstallSidebarSearchQuery(const SidebarSearchQuery* query)
{
    searchQuerySlot().uninstall(query);
}
void uninstallFollowUpService(const FollowUpService* service)
{
    followUpSlot().uninstall(service);
}

QStringList missingServices()
{
    QStringList missing;
    const auto check = [&](bool installed, const char* name) {
        if (!installed) missing.append(QLatin1String(name));
    };
    // Reads the pointer rather than calling get(), so the check does not use up a null object's
    // single log message. A new interface needs a line here too, or the start-up check would pass
    // without it.
    check(centerSlot().installed, "PaneCenterServices");
    check(appSlot().installed, "AppServices");
    check(historySlot().installed, "HistoryServices");
    check(sidebarSlot().installed, "SidebarServices");
    check(searchIndexSlot().installed, "SearchIndexServices");
    check(analyticsSlot().installed, "AnalyticsServices");
    check(accountSlot().installed, "AccountServices");
    check(dockMenuSlot().installed, "DockMenuCache");
    check(historySidebarSlot().installed, "HistorySidebar");
    check(searchQuerySlot().installed, "SidebarSearchQuery");
    check(followUpSlot().installed, "FollowUpService");
    return missing;
}

bool checkServicesInstalled()
{
    // With only DockMenuCache and FollowUpService absent, this logs two errors and returns false.
    // Nothing is remembered between calls, so a second call logs them again.
    const QStringList missing = missingServices();
    for (const QString& name : missing)
        AppLog::shared().error(QStringLiteral("Start-up check: no %1 installed").arg(name));
    return missing.isEmpty();
}

} // namespace tessary
