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
// Pages: an extension that hosts pages declares `page`, which builds a page from the extension's
// current state, and optionally `onAction`. The SDK keeps the page stack of each hosting, sends the
// pages whenever they change, pushes the destination of a followed link, reveals anchors (searching
// the pages on the stack, then every page reachable from the root), answers the settings object's
// navigation messages, and keeps the values the user changes: a toggle, choice, slider or text
// field row stores its value in the extension's preference domain (named after its identifier), or in
// the global preferences for the definition's desktopKeys, under the row's id (a choice its position,
// or its text of the definition's choiceValues), registers an undo action with the host, and undoLast
// puts the old value back.
// Rows made with HostingContext::toggle() and friends read those stored values.
//
//   definition.page = [](const QString& id, lodrin::sdk::HostingContext& c) -> std::optional<SettingsPage> {
//       if (id != QLatin1String("root")) return std::nullopt;
//       return SettingsPage { "root", "General", { SettingsGroup { "Network", {},
//           { c.toggle("wifi", "Wi-Fi", true), c.link("advanced", "Advanced", "advanced") } } } };
//   };
//
// The process stays light: QtCore types only, no application object and no event loop of Qt; the
// SDK runs its own loop on the connection, with timers for work the extension schedules. Everything
// runs on the thread that called runSettingsExtension(). The extension offers what it declares: a
// question whose answer is not declared is answered with Unsupported by the application itself.
#include "lodrin/extensions/InitializationParameters.h"
#include "lodrin/extensions/KEDescCodable.h"
#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/SettingsPage.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QByteArray>
#include <QVariant>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace lodrin::sdk {

using lodrin::extensions::AvailabilityType;
using lodrin::extensions::InitializationParameters;
using lodrin::extensions::KEDescCodable;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::PageAction;
using lodrin::extensions::SettingsGroup;
using lodrin::extensions::SettingsNavigationPath;
using lodrin::extensions::SettingsPage;
using lodrin::extensions::SettingsRow;
using lodrin::extensions::SidebarItem;
using lodrin::extensions::SidebarSection;
using lodrin::extensions::TitlebarConfiguration;

class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;

    // The identifier the extension greeted with, and its bundle folder (as the application gave it).
    virtual QString identifier() const = 0;
    virtual QString bundlePath() const = 0;

    // The extension's stored values, as HostingContext::value() reads them (its sidebar items may
    // show them).
    virtual QVariant value(const QString& key) const = 0;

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

// One hosting of the extension's pages by the application.
class HostingContext {
public:
    virtual ~HostingContext() = default;

    virtual ExtensionContext& extension() = 0;
    // The application's number for this hosting.
    virtual qint64 hostingNumber() const = 0;
    virtual const InitializationParameters& parameters() const = 0;
    // The root page: the role (scene) when one is hosted, else the definition's rootPage.
    virtual QString rootPage() const = 0;

    // The page stack, root first.
    virtual QStringList stack() const = 0;
    // Navigation; each change sends the pages and a navigation token to the host. Unknown pages are refused.
    virtual bool push(const QString& pageId) = 0;
    virtual bool pop() = 0;
    virtual bool setStack(const QStringList& pageIds) = 0;
    // Shows the page that holds the anchor and asks the host to scroll to its row.
    virtual bool reveal(const QString& anchor) = 0;
    // Builds the pages again and sends those that changed (also for the other hostings).
    virtual void reload() = 0;

    // The extension's stored values (its preference domain; the global one for desktop keys).
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;

    // Rows bound to stored values: the row's id is the key.
    SettingsRow toggle(const QString& key, const QString& title, bool defaultValue = false) const;
    SettingsRow choice(
        const QString& key, const QString& title, const QStringList& choices, int defaultIndex = 0) const;
    SettingsRow slider(const QString& key, const QString& title, double minimum, double maximum, double defaultValue,
        double step = 0) const;
    SettingsRow textField(const QString& key, const QString& title, const QString& placeholder = {}) const;
    // Rows without a stored value.
    static SettingsRow text(const QString& id, const QString& title, const std::optional<QString>& value = {});
    static SettingsRow button(const QString& id, const QString& title);
    static SettingsRow link(const QString& id, const QString& title, const QString& destination);

    // Messages to the host delegate.
    virtual void navigationTitleDidChange(const std::optional<QString>& title) = 0;
    virtual void navigationSubtitleDidChange(const std::optional<QString>& subtitle) = 0;
    virtual void updateTitlebar(const TitlebarConfiguration& config) = 0;
    virtual void signal(const QString& milestone) = 0;
    virtual void signal(const QString& extensionID, const QString& milestone) = 0;
    virtual void switchTo(const QString& target, const std::optional<QString>& arguments = {}) = 0;
    virtual void displayScene(const QString& sceneName, const QString& extensionIdentifier,
        const std::optional<QString>& title, std::function<void(bool)> completion = {})
        = 0;
    virtual void updateAccessoryView(
        const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data)
        = 0;
    virtual void registerUndoAction(const QString& label, const QString& uuid, const QString& urlString = {}) = 0;
    virtual void removeAllUndoActions() = 0;
    virtual void removeNavigation(const QList<SettingsNavigationPath>& paths) = 0;
    virtual void requestNavigationPathsFromHistory(std::function<void(QList<SettingsNavigationPath>)> reply) = 0;
    // Ends the hosting with an error the application shows.
    virtual void endHosting(const QString& message) = 0;

protected:
    // The texts a choice keeps instead of its position (SettingsExtensionDefinition::choiceValues).
    virtual QStringList choiceValues(const QString& key) const = 0;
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

    // Pages. The page with the id, built from the current state; none for an unknown id.
    std::function<std::optional<SettingsPage>(const QString& pageId, HostingContext&)> page;
    QString rootPage = QStringLiteral("root");
    // Whether the SDK stores the values the user changes (see above).
    bool storesValues = true;
    // Keys whose values are desktop-wide settings that other programs follow: kept in the global
    // preferences rather than the extension's domain.
    QSet<QString> desktopKeys;
    // Choices that keep a text rather than their position: the key's texts, one for each choice in
    // order. A stored value that is none of them selects no choice.
    QHash<QString, QStringList> choiceValues;
    // What the user did, after the SDK stored the value (or pushed the link's page).
    std::function<void(const PageAction&, HostingContext&)> onAction;
    // A value the SDK keeps changed, through a row or undoLast (the key).
    std::function<void(const QString& key, HostingContext&)> didChangeValue;
    std::function<void(HostingContext&)> didBeginHosting;
    std::function<void(HostingContext&)> didEndHosting;

    // The settings object's optional messages; the extension answers those that are set.
    std::function<void(const KEDescCodable&, HostingContext&)> handleOpenParameter;
    std::function<void(const QUrl&, HostingContext&)> openDocument;
    std::function<void(HostingContext&)> didUnselect;
    // The accessory object's updateWith: (for accessory scenes).
    std::function<void(const std::optional<QByteArray>&, HostingContext&)> updateWith;
};

// Connects to the application, answers its requests until it says goodbye or closes the connection,
// and answers the process's exit status: 0 after a normal end, 2 when the connection is missing or
// the application broke the protocol.
int runSettingsExtension(const SettingsExtensionDefinition& definition);

} // namespace lodrin::sdk
