#pragma once
// The SDK of settings extensions: an extension executable declares its answers and hands them to
// runSettingsExtension(), which speaks the protocol with the application.
//
//   int main()
//   {
//       lodrin::sdk::SettingsExtensionDefinition definition;
//       definition.sidebarItems = [](lodrin::sdk::ExtensionContext&) { return QList<SidebarItem> { ... }; };
//       definition.availability = [](lodrin::sdk::ExtensionContext&) { return AvailabilityType::available; };
//       return lodrin::sdk::runSettingsExtension(definition);
//   }
//
// The process stays light: QtCore types only, no application object and no event loop of Qt; the
// SDK runs its own loop on the connection, with timers for work the extension schedules. Everything
// runs on the thread that called runSettingsExtension(). The extension offers what it declares: a
// question whose answer is not declared is answered with Unsupported by the application itself.
#include "lodrin/extensions/SidebarItem.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace lodrin::sdk {

using lodrin::extensions::AvailabilityType;
using lodrin::extensions::SidebarItem;
using lodrin::extensions::SidebarSection;

class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;

    // The identifier the extension greeted with, and its bundle folder (as the application gave it).
    virtual QString identifier() const = 0;
    virtual QString bundlePath() const = 0;

    // Messages to the application.
    virtual void updateSidebarWithItems(const QList<SidebarItem>& items) = 0;
    virtual void updateAvailabilityWithAvailable(bool available) = 0;
    virtual void openTransactionWithReason(const QString& reason, const std::optional<QString>& description = {}) = 0;
    virtual void closeTransaction() = 0;

    // Runs the closure on the extension's loop after the delay.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Ends runSettingsExtension() with the status after the current message.
    virtual void quit(int status = 0) = 0;
};

struct SettingsExtensionDefinition {
    // The identifier to greet with; empty: the identifier the application started the process for.
    QString identifier;

    std::function<QList<SidebarItem>(ExtensionContext&)> sidebarItems;
    std::function<AvailabilityType(ExtensionContext&)> availability;
    std::function<QList<SidebarSection>(ExtensionContext&)> sidebarSections;
    // Whether the extension took the URL.
    std::function<bool(const QUrl&, ExtensionContext&)> openURL;
    // Called once the application has welcomed the extension.
    std::function<void(ExtensionContext&)> didConnect;
};

// Connects to the application, answers its requests until it says goodbye or closes the connection,
// and answers the process's exit status: 0 after a normal end, 2 when the connection is missing or
// the application broke the protocol.
int runSettingsExtension(const SettingsExtensionDefinition& definition);

} // namespace lodrin::sdk
