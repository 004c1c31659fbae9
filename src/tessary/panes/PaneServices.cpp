#include "PaneServices.h"

namespace tessary {

namespace {

template <class T> struct Slot {
    T fallback;
    T* installed = nullptr;
    T& get() { return installed ? *installed : fallback; }
};

Slot<PaneCenterServices>& centerSlot()
{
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

} // namespace tessary
