#pragma once
// SidebarServices: what the pane model asks of the sidebar model and its cache of sidebar items
// (kept from the last run so that the sidebar is filled before the extensions answer).
//
// The sidebar model implements it and installs itself when it is made (Services.h). Its rows are the
// pane center's PPCenter::availablePanes(); it keeps them up to date from availablePanesChanges(),
// whose every PaneListChange names the rows inserted, removed or changed and carries the list as it
// is after the change (PaneListChange.h), so rows are updated in place and never rebuilt. A row asks
// its pane (SettingsBundle's queries; no casts on pane kind), marks the panes of
// ppDisabledBundleMap() as disabled, follows selectedBundleID() and navigationStackChanges(), and
// selects with PPCenter::isSelectable() and select(); the pane center calls setSidebarReady() itself.
//
// Main thread.
#include "lodrin/extensions/SidebarItem.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "AnalyticsServices.h"
#include "NullService.h"

namespace tessary {

class SidebarServices {
public:
    virtual ~SidebarServices() = default;
    // The pane left the list: its cached item goes.
    virtual void clearBundle(const QString& identifier) = 0;
    virtual void updateViewMenuItems() = 0;
    virtual void updateCacheIfNeeded() = 0;
    // The extension answers for itself from now on: its cached items are no longer shown.
    virtual void disableCachedIdentifier(const QString& identifier) = 0;
    virtual std::optional<lodrin::extensions::SidebarItem> cachedItem(const QString& identifier) const = 0;
    virtual std::optional<QList<lodrin::extensions::SidebarItem>> cachedSidebarItems(
        const QString& hostIdentifier) const = 0;
    // Selects a pane as a choice in the sidebar list would, reporting how it was reached.
    virtual void selectFromSidebar(const QString& bundleID, NavigationMethods method) = 0;
    // Optional: the identifiers in the order of their rows, the rows the layout places first in its
    // order and the others after them as given (what comes near the top is asked first).
    virtual QStringList inRowOrder(const QStringList& identifiers) const { return identifiers; }
};

// Answers while no sidebar exists: nothing cached, nothing to update.
class NullSidebarServices final : public SidebarServices, private NullService {
public:
    NullSidebarServices()
        : NullService("SidebarServices")
    {
    }
    void clearBundle(const QString&) override { reportMissing(); }
    void updateViewMenuItems() override { reportMissing(); }
    void updateCacheIfNeeded() override { reportMissing(); }
    void disableCachedIdentifier(const QString&) override { reportMissing(); }
    std::optional<lodrin::extensions::SidebarItem> cachedItem(const QString&) const override
    {
        reportMissing();
        return std::nullopt;
    }
    std::optional<QList<lodrin::extensions::SidebarItem>> cachedSidebarItems(const QString&) const override
    {
        reportMissing();
        return std::nullopt;
    }
    void selectFromSidebar(const QString&, NavigationMethods) override { reportMissing(); }
};

} // namespace tessary
