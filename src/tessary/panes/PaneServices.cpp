/*
 * Keeps one process-wide slot per service interface and hands out whichever implementation is
 * current. Callers go through the accessors, which read the slot on each call, while the setters
 * only swap a raw pointer. Nothing here locks, so installing and reading belong on the main
 * thread.
 */
#include "PaneServices.h"

#include "lodrin/core/dispatch/Dispatch.h"

namespace tessary {

void PaneCenterServices::bundleHostingDidFail(const SettingsBundleRef&, const QString& message)
{
    // The text is captured by copy because the block outlives this call; the shell is looked up
    // when the block runs, not now.
    lodrin::dispatch::mainAsync([message] { appServices().showAlert(std::optional<QString>(message)); });
}

namespace {

template <class T> struct Slot {
    T fallback;
    // Not owned: clear it with nullptr before the implementation is destroyed, or get() returns a
    // dangling reference.
    T* installed = nullptr;
    T& get() { return installed ? *installed : fallback; }
};

Slot<PaneCenterServices>& centerSlot()
{
    // Built on first call, so use during static initialization works too.
    static Slot<PaneCenterServices> slot;
    return slot;
}
Slot<AppServices>& appSlot()
{
    static Slot<AppServices> slot;
    return slot;
}
Slot<SidebarServices>& sidebarSlot()
{
    static Slot<SidebarServices> slot;
    return slot;
}
Slot<AnalyticsServices>& analyticsSlot()
{
    static Slot<AnalyticsServices> slot;
    return slot;
}

Slot<SearchIndexServices>& searchIndexSlot()
{
    static Slot<SearchIndexServices> slot;
    return slot;
}
Slot<AccountServices>& accountSlot()
{
    static Slot<AccountServices> slot;
    return slot;
}

} // namespace

PaneCenterServices& paneCenter()
{
    return centerSlot().get();
}
AppServices& appServices()
{
    return appSlot().get();
}
SidebarServices& sidebarServices()
{
    return sidebarSlot().get();
}
AnalyticsServices& analyticsServices()
{
    return analyticsSlot().get();
}
SearchIndexServices& searchIndexServices()
{
    return searchIndexSlot().get();
}
AccountServices& accountServices()
{
    return accountSlot().get();
}

void setPaneCenter(PaneCenterServices* center)
{
    centerSlot().installed = center;
}
void setAppServices(AppServices* services)
{
    appSlot().installed = services;
}
void setSidebarServices(SidebarServices* services)
{
    sidebarSlot().installed = services;
}
void setAnalyticsServices(AnalyticsServices* services)
{
    analyticsSlot().installed = services;
}

void setSearchIndexServices(SearchIndexServices* services)
{
    searchIndexSlot().installed = services;
}
void setAccountServices(AccountServices* services)
{
    // After nullptr, hasPrimaryAccount() answers false again through the fallback.
    accountSlot().installed = services;
}

} // namespace tessary
