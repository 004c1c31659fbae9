#pragma once
// An accessory view: a scene of an extension shown next to a pane, which the extension can send
// opaque update data to.
//
// create() looks the extension up (by default through discovery on the settings extension point),
// makes the view and calls the completion once, on the main thread, with the view or with nothing
// when the extension cannot be found. The view then hosts the scene; `ready` is called once, later,
// with true when the scene's page is in place, or false when the hosting failed. The view is a
// QWidget owned through the shared pointer: a window may put it in a layout; the last reference
// deletes it (later) unless a parent widget already has.
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsObject.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {

class SettingsExtensionHostView;
class SettingsExtensionHostViewController;

class SettingsExtensionAccessoryView : public QWidget {
    Q_OBJECT
public:
    using Ready = std::function<void(bool)>;
    using Created = std::function<void(std::shared_ptr<SettingsExtensionAccessoryView>)>;

    static void create(const QString& extensionIdentifier, const QString& sceneName, Ready ready, Created completion,
        ExtensionProcessManager* manager = nullptr);

    // How create() finds an extension's record. The resolver answers through its callback, once, on
    // the main thread. Null restores the default (discovery on the settings extension point).
    using Resolver
        = std::function<void(const QString& identifier, std::function<void(std::optional<SettingsExtension>)>)>;
    static void setResolver(Resolver resolver);

    ~SettingsExtensionAccessoryView() override;

    const QString& extensionIdentifier() const { return m_extensionIdentifier; }
    const QString& sceneName() const { return m_sceneName; }
    // The object that forwards updateWith to the scene; none before the scene is in place.
    std::shared_ptr<SettingsAccessoryViewProtocol> accessoryObject() const;
    const std::shared_ptr<SettingsExtensionHostViewController>& controller() const { return m_controller; }

private:
    SettingsExtensionAccessoryView(
        const SettingsExtension& extension, const QString& sceneName, ExtensionProcessManager* manager);

    QString m_extensionIdentifier;
    QString m_sceneName;
    std::shared_ptr<SettingsExtensionHostViewController> m_controller;
    SettingsExtensionHostView* m_view = nullptr;
    std::shared_ptr<SettingsAccessoryViewProtocol> m_accessoryObject;
};

} // namespace lodrin::extensions
