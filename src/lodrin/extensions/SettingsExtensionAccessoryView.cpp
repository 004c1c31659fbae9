#include "lodrin/extensions/SettingsExtensionAccessoryView.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"

namespace lodrin::extensions {

void SettingsExtensionAccessoryView::create(
    const QString&, const QString&, Ready ready, Created completion, ExtensionProcessManager*)
{
    if (completion) completion(nullptr);
    if (ready) ready(false);
}

void SettingsExtensionAccessoryView::setResolver(Resolver) { }

SettingsExtensionAccessoryView::SettingsExtensionAccessoryView(
    const SettingsExtension& extension, const QString& sceneName, ExtensionProcessManager*)
    : m_extensionIdentifier(extension.id())
    , m_sceneName(sceneName)
{
}

SettingsExtensionAccessoryView::~SettingsExtensionAccessoryView() = default;

std::shared_ptr<SettingsAccessoryViewProtocol> SettingsExtensionAccessoryView::accessoryObject() const
{
    return m_accessoryObject;
}

} // namespace lodrin::extensions
