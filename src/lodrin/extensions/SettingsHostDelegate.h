#pragma once
// What the application implements to hear from an extension it hosts.
//
// A host view controller calls its delegate for everything the hosted extension reports. This
// library calls every message on the main thread, in a turn of the event loop of its own (never
// inside a call of the application into the library). The messages marked optional have empty
// default bodies.
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/NavigationToken.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace lodrin::extensions {

// Requests of the hosted extension.
class SettingsHostProtocol {
public:
    virtual ~SettingsHostProtocol() = default;

    // The extension's title-bar configuration changed.
    virtual void updateTitlebar(const TitlebarConfiguration& config) = 0;
    // Show another pane (target: a pane identifier, or a command beginning with "cmd_"), with an
    // optional arguments string (an anchor).
    virtual void switchTo(const QString& target, const std::optional<QString>& arguments) = 0;
    // Show a scene of an extension inside this pane. The completion says whether it opened; a
    // completion that is dropped without being called answers false to the extension.
    virtual void displayScene(const QString& sceneName, const QString& extensionIdentifier,
        const std::optional<QString>& title, std::function<void(bool)> completion)
        = 0;
    // A progress milestone of the extension.
    virtual void signal(const QString& milestone) = 0;
    // Create the accessory view of the scene, or hand the data to the existing one.
    virtual void updateAccessoryView(
        const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data)
        = 0;
};

// Undo registrations of the hosted extension (both optional).
class SettingsUndoHostProtocol {
public:
    virtual ~SettingsUndoHostProtocol() = default;

    // The extension made a change the user may undo; undoing it sends undoLast to the settings object.
    virtual void registerUndoAction(const QString& label, const QString& uuid, const QString& urlString)
    {
        (void)label;
        (void)uuid;
        (void)urlString;
    }
    virtual void removeAllUndoActions() { }
};

class SettingsPrivateHostProtocol : public SettingsHostProtocol, public SettingsUndoHostProtocol {
public:
    // The page now shown: its title, whether it is pushed content, its path.
    virtual void navigationStackDidChange(const NavigationToken& token) = 0;
    virtual void navigationTitleDidChange(const std::optional<QString>& title) = 0;
    // Rich text (a subset of HTML) or plain text; none clears it.
    virtual void navigationSubtitleDidChange(const std::optional<QString>& subtitle) = 0;
    virtual void signal(const QString& extensionID, const QString& milestone) = 0;
    using SettingsHostProtocol::signal;

    // Optional. The extension's page is in place.
    virtual void didBeginHosting() { }
    // Optional. The hosting ended: without an error when the application ended it or hosted something
    // else in the same controller; with one when the extension failed to start, crashed, timed out,
    // broke the protocol or ended it itself.
    virtual void didEndHosting(const std::optional<ExtensionError>& error) { (void)error; }
};

// Questions about the navigation history.
class SettingsHostNavigationProtocol {
public:
    virtual ~SettingsHostNavigationProtocol() = default;

    // Answer once with the paths the history holds for this pane, in history order.
    virtual void requestNavigationPathsFromHistory(std::function<void(QList<SettingsNavigationPath>)> reply) = 0;
    // The extension dropped these pages; they may no longer be returned to.
    virtual void removeNavigation(const QList<SettingsNavigationPath>& paths) = 0;
};

// The delegate a host view controller takes: every message of the host protocols.
class SettingsHostDelegate : public SettingsPrivateHostProtocol, public SettingsHostNavigationProtocol { };

} // namespace lodrin::extensions
