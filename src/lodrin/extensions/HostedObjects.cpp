/*
 * Turns calls on the hosted objects into requests to the extension's process. Each message method
 * packs its arguments into a CBOR map and passes it to one shared helper, which adds the hosting
 * number and hands it to the process manager. The capability questions go through a second helper
 * that looks at what the running peer declared. Both helpers read the shared HostingState first,
 * so once its number is 0 the objects answer false and send nothing.
 */
#include "lodrin/extensions/HostedObjects.h"

#include "lodrin/extensions/Protocol.h"

namespace lodrin::extensions {

// Whether the extension's running process declared the message, for a hosting that still lasts.
static bool declares(ExtensionProcessManager* manager, const SettingsExtension& extension,
    const std::shared_ptr<HostingState>& hosting, const char* method)
{
    // An ended hosting answers false even if the process still runs and declares the message, in
    // line with forward(), which would drop it.
    if (hosting->number == 0) return false;
    const std::optional<PeerInfo> peer = manager->peer(extension.id());
    return peer && peer->capabilities.contains(QLatin1String(method));
}

static void forward(ExtensionProcessManager* manager, const SettingsExtension& extension,
    const std::shared_ptr<HostingState>& hosting, const char* method, QCborMap body)
{
    // The number is read once into a local: testing it and then reading it again could put 0 into
    // the body if the hosting ended in between.
    const qint64 n = hosting->number;
    if (n == 0) return;
    body.insert(QLatin1String("hosting"), n);
    // Nothing here looks at an answer, and the declared capabilities are not consulted either. A
    // caller that needs to know whether the message is understood asks respondsTo() or
    // respondsToUpdateWith() first.
    manager->request(extension, QString::fromLatin1(method), body, {});
}

RemoteSettingsObject::RemoteSettingsObject(
    ExtensionProcessManager* manager, SettingsExtension extension, std::shared_ptr<HostingState> hosting)
    : m_manager(manager)
    , m_extension(std::move(extension))
    , m_hosting(std::move(hosting))
{
}

bool RemoteSettingsObject::answers(const char* method) const
{
    return declares(m_manager, m_extension, m_hosting, method);
}

void RemoteSettingsObject::send(const char* method, QCborMap body) const
{
    forward(m_manager, m_extension, m_hosting, method, std::move(body));
}

bool RemoteSettingsObject::respondsTo(SettingsMessage message) const
{
    // The message's name is looked up directly among the peer's capabilities, since
    // capabilityForMethod() maps each message this class sends to its own name.
    return answers(settingsMessageName(message));
}

void RemoteSettingsObject::revealElementForKey(const QString& key)
{
    QCborMap body;
    body.insert(QLatin1String("key"), key);
    send(protocol::method::RevealElementForKey, body);
}

void RemoteSettingsObject::handleOpenParameterWithKeDesc(const KEDescCodable& descriptor)
{
    QCborMap body;
    body.insert(QLatin1String("keDesc"), descriptor.toCbor());
    send(protocol::method::HandleOpenParameterWithKeDesc, body);
}

void RemoteSettingsObject::openDocumentWithUrl(const QUrl& url)
{
    QCborMap body;
    body.insert(QLatin1String("url"), url.toString());
    send(protocol::method::OpenDocumentWithUrl, body);
}

void RemoteSettingsObject::setNavigationWithPath(const SettingsNavigationPath& path)
{
    QCborMap body;
    body.insert(QLatin1String("path"), path.toCbor());
    send(protocol::method::SetNavigationWithPath, body);
}

void RemoteSettingsObject::popNavigationStack()
{
    send(protocol::method::PopNavigationStack, {});
}

void RemoteSettingsObject::undoLast()
{
    send(protocol::method::UndoLast, {});
}

void RemoteSettingsObject::didUnselect()
{
    send(protocol::method::DidUnselect, {});
}

QString RemoteSettingsObject::description() const
{
    return QStringLiteral("SettingsObject(%1)").arg(m_extension.id());
}

RemoteAccessoryObject::RemoteAccessoryObject(
    ExtensionProcessManager* manager, SettingsExtension extension, std::shared_ptr<HostingState> hosting)
    : m_manager(manager)
    , m_extension(std::move(extension))
    , m_hosting(std::move(hosting))
{
}

bool RemoteAccessoryObject::respondsToUpdateWith() const
{
    return declares(m_manager, m_extension, m_hosting, protocol::method::UpdateWith);
}

void RemoteAccessoryObject::updateWith(const std::optional<QByteArray>& data)
{
    QCborMap body;
    // Without data the key is left out, while an empty byte array is still sent under "data", so
    // the two cases differ on the wire.
    if (data) body.insert(QLatin1String("data"), *data);
    forward(m_manager, m_extension, m_hosting, protocol::method::UpdateWith, body);
}

QString RemoteAccessoryObject::description() const
{
    return QStringLiteral("AccessoryObject(%1)").arg(m_extension.id());
}

} // namespace lodrin::extensions
