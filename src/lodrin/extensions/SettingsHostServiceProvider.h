#pragma once
// What the application implements to hear from an extension through its SettingsService.
#include "lodrin/extensions/SidebarItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace lodrin::extensions {

class SettingsHostServiceProvider {
public:
    virtual ~SettingsHostServiceProvider() = default;

    // The extension publishes its sidebar items.
    virtual void updateSidebarWithItems(const QList<SidebarItem>& items) = 0;
    // The extension reports whether its pane is to be shown.
    virtual void updateAvailabilityWithAvailable(bool available) = 0;
    // The extension holds off quitting (or, by convention of the application, delivers a request).
    virtual void openTransactionWithReason(const QString& reason, const std::optional<QString>& description) = 0;
    // The extension's transaction ended. Also delivered when the process dies with a transaction open.
    virtual void closeTransaction() = 0;
};

} // namespace lodrin::extensions
