#include "lodrin/extensions/SettingsExtensionHostViewController.h"

namespace lodrin::extensions {

struct SettingsExtensionHostViewController::Impl { };

SettingsExtensionHostViewController::SettingsExtensionHostViewController(
    ExtensionProcessManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager ? manager : &ExtensionProcessManager::shared())
    , m_impl(std::make_unique<Impl>())
{
}

SettingsExtensionHostViewController::~SettingsExtensionHostViewController() = default;

std::shared_ptr<SettingsExtensionHostViewController> SettingsExtensionHostViewController::shared()
{
    static std::shared_ptr<SettingsExtensionHostViewController> controller
        = std::make_shared<SettingsExtensionHostViewController>();
    return controller;
}

void SettingsExtensionHostViewController::beginHosting(const SettingsExtension& extension,
    std::shared_ptr<SettingsHostDelegate> delegate, const InitializationParameters& initializationParameters,
    Completion completion)
{
    m_extension = extension;
    m_delegate = std::move(delegate);
    m_parameters = initializationParameters;
    if (completion) completion(nullptr);
}

void SettingsExtensionHostViewController::endHosting() { }
void SettingsExtensionHostViewController::sendAction(const PageAction&) { }
void SettingsExtensionHostViewController::popPage() { }

} // namespace lodrin::extensions
