#pragma once
// The services the pane model needs of the rest of the application, one interface a header, and the
// one place where the subsystems install their implementations.
//
//   interface            header                   implemented by
//   PaneCenterServices   PaneCenterServices.h     the pane center (PPCenter installs itself)
//   AppServices          AppServices.h            the application shell: alerts, badge, quit monitor
//   HistoryServices      HistoryServices.h        the navigation history of the window
//   SidebarServices      SidebarServices.h        the sidebar model and its cache
//   SearchIndexServices  SearchIndexServices.h    the search subsystem's indexer
//   AnalyticsServices    AnalyticsServices.h      the diagnostics subsystem's analytics
//   AccountServices      AccountServices.h        the application shell's view of the accounts store
//   DockMenuCache        DockMenuCache.h          the application shell's dock-menu cache
//   HistorySidebar       HistorySidebar.h         the window's link over the sidebar model
//   SidebarSearchQuery   SidebarSearchQuery.h     the search index's query, installed by the application
//   FollowUpService      FollowUpService.h        the platform's follow-up service, installed by the application
//
// Installing: a subsystem hands its implementation over once it can answer, and takes it back before
// it goes away (the caller keeps ownership):
//
//     SidebarModel::SidebarModel(PPCenter& center) { ...; tessary::setSidebarServices(this); }
//     SidebarModel::~SidebarModel() { tessary::uninstallSidebarServices(this); }
//
// uninstall...(this) removes only that object, so a later installation is never undone by an
// earlier one's end. Until an implementation is installed a named null object answers (nothing
// cached, no account, nothing recorded) and logs once that the service is missing.
//
// The start-up check: once every subsystem is up, the application calls checkServicesInstalled()
// once; it logs an error that names each missing interface and answers whether all are installed.
// Tests install the fakes of tests/tessary/support and may call it too.
//
// Everything here is called on the main thread.
#include "AccountServices.h"
#include "AnalyticsServices.h"
#include "AppServices.h"
#include "DockMenuCache.h"
#include "FollowUpService.h"
#include "HistoryServices.h"
#include "HistorySidebar.h"
#include "PaneCenterServices.h"
#include "SearchIndexServices.h"
#include "SidebarSearchQuery.h"
#include "SidebarServices.h"

#include <QStringList>

namespace tessary {

// The installed implementation of each interface, or its null object.
PaneCenterServices& paneCenter();
AppServices& appServices();
HistoryServices& historyServices();
SidebarServices& sidebarServices();
SearchIndexServices& searchIndexServices();
AnalyticsServices& analyticsServices();
AccountServices& accountServices();
DockMenuCache& dockMenuCache();
HistorySidebar& historySidebar();
SidebarSearchQuery& sidebarSearchQuery();
FollowUpService& followUpService();

// Install an implementation (nullptr removes whatever is installed).
void setPaneCenter(PaneCenterServices* center);
void setAppServices(AppServices* services);
void setHistoryServices(HistoryServices* services);
void setSidebarServices(SidebarServices* services);
void setSearchIndexServices(SearchIndexServices* services);
void setAnalyticsServices(AnalyticsServices* services);
void setAccountServices(AccountServices* services);
void setDockMenuCache(DockMenuCache* cache);
void setHistorySidebar(HistorySidebar* sidebar);
void setSidebarSearchQuery(SidebarSearchQuery* query);
void setFollowUpService(FollowUpService* service);

// Remove an implementation, but only while it is the one installed.
void uninstallPaneCenter(const PaneCenterServices* center);
void uninstallAppServices(const AppServices* services);
void uninstallHistoryServices(const HistoryServices* services);
void uninstallSidebarServices(const SidebarServices* services);
void uninstallSearchIndexServices(const SearchIndexServices* services);
void uninstallAnalyticsServices(const AnalyticsServices* services);
void uninstallAccountServices(const AccountServices* services);
void uninstallDockMenuCache(const DockMenuCache* cache);
void uninstallHistorySidebar(const HistorySidebar* sidebar);
void uninstallSidebarSearchQuery(const SidebarSearchQuery* query);
void uninstallFollowUpService(const FollowUpService* service);

// The names of the interfaces that have no implementation installed, in the order of the table above.
QStringList missingServices();
// The start-up check (see above): true when every interface has an implementation installed.
bool checkServicesInstalled();

} // namespace tessary
