#pragma once
// The application's service for one settings extension: its questions to the extension, and the
// extension's messages to the delegate.
//
// Answers and delegate calls arrive on the main thread, in a later turn of the event loop, never
// inside the call that asked. Each answer handler runs exactly once: with the value, or with an error
// (the extension could not be started, failed, broke the protocol, or missed the time limit).
// Create, use and destroy a service on the main thread. Nothing is started until the first question;
// the delegate hears the extension's messages while its process runs, whoever started it.
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsHostServiceProvider.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::extensions {

class SettingsService {
public:
    // The delegate is not owned and must outlive the service (or be null). The manager is the shared
    // one unless given.
    SettingsService(
        SettingsExtension extension, SettingsHostServiceProvider* delegate, ExtensionProcessManager* manager = nullptr);
    ~SettingsService();
    SettingsService(const SettingsService&) = delete;
    SettingsService& operator=(const SettingsService&) = delete;

    const SettingsExtension& extension() const { return m_extension; }
    SettingsHostServiceProvider* delegate() const { return m_delegate; }

    void getSidebarItems(std::function<void(Result<QList<SidebarItem>>)> reply);
    void isAvailable(std::function<void(Result<AvailabilityType>)> reply);
    // The extension's own sidebar sections.
    void getSidebarSections(std::function<void(Result<QList<SidebarSection>>)> reply);
    // Hands a URL to the extension; the answer says whether it took it.
    void openURL(const QUrl& url, std::function<void(Result<bool>)> reply = {});

    // The process on the other end, while one is connected.
    std::optional<PeerInfo> peer() const;
    // Lets the extension's process end now unless it is busy (ExtensionProcessManager::endIfIdle).
    void endIfIdle() const;

private:
    void eventArrived(const QString& name, const QCborMap& body);

    SettingsExtension m_extension;
    SettingsHostServiceProvider* m_delegate;
    ExtensionProcessManager* m_manager;
    std::shared_ptr<void> m_subscription;
};

} // namespace lodrin::extensions
