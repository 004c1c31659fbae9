/*
 * Two implementations of the application's settings and accessory protocols whose calls end as
 * messages to an extension's process. Each holds the process manager, its own copy of the
 * extension and a HostingState shared with whoever runs the hosting. Setting that state's number
 * to 0 silences the objects without destroying them.
 */
#pragma once
// The objects that forward the application's messages to a hosted extension. Internal to the library.
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsObject.h"

#include <atomic>
#include <memory>

namespace lodrin::extensions {

// The hosting an object belongs to; its number is 0 once the hosting ended.
struct HostingState {
    // Starts at 0, so an object used before a number is assigned behaves as after the end: it
    // sends nothing.
    std::atomic<qint64> number { 0 };
};

class RemoteSettingsObject final : public SettingsPrivateProtocol {
public:
    RemoteSettingsObject(
        ExtensionProcessManager* manager, SettingsExtension extension, std::shared_ptr<HostingState> hosting);

    bool respondsTo(SettingsMessage message) const override;
    void revealElementForKey(const QString& key) override;
    void handleOpenParameterWithKeDesc(const KEDescCodable& descriptor) override;
    void openDocumentWithUrl(const QUrl& url) override;
    void setNavigationWithPath(const SettingsNavigationPath& path) override;
    void popNavigationStack() override;
    void undoLast() override;
    void didUnselect() override;
    QString description() const override;

private:
    bool answers(const char* method) const;
    void send(const char* method, QCborMap body) const;

    // Not owned. The manager must outlive this object, because messages and capability lookups go
    // through it.
    ExtensionProcessManager* m_manager;
    SettingsExtension m_extension;
    // Shared rather than copied, so a number set or cleared elsewhere takes effect on the next
    // call here.
    std::shared_ptr<HostingState> m_hosting;
};

class RemoteAccessoryObject final : public SettingsAccessoryViewProtocol {
public:
    RemoteAccessoryObject(
        ExtensionProcessManager* manager, SettingsExtension extension, std::shared_ptr<HostingState> hosting);

    bool respondsToUpdateWith() const override;
    void updateWith(const std::optional<QByteArray>& data) override;
    QString description() const override;

private:
    ExtensionProcessManager* m_manager;
    SettingsExtension m_extension;
    std::shared_ptr<HostingState> m_hosting;
};

} // namespace lodrin::extensions
