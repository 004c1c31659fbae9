/*
 * Connects the application to one extension through the process manager, in both directions.
 * Events the extension sends come in through the subscription made in the constructor and are
 * passed to the delegate by name. Requests go out through ask(), which turns the manager's raw
 * answer into a typed Result, so each public request only supplies a method name, a body and a
 * decoder.
 */
#include "lodrin/extensions/SettingsService.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/Protocol.h"

namespace lodrin::extensions {

static const lodrin::log::Logger& logger()
{
    // Built on the first call, so it does not depend on the order in which static objects of other
    // files are initialized.
    static const lodrin::log::Logger log("com.lodrin.extensions", "service");
    return log;
}

SettingsService::SettingsService(
    SettingsExtension extension, SettingsHostServiceProvider* delegate, ExtensionProcessManager* manager)
    : m_extension(std::move(extension))
    , m_delegate(delegate)
    , m_manager(manager ? manager : &ExtensionProcessManager::shared())
{
    // The callback holds a bare this, so the subscription must not outlive the service.
    m_subscription = m_manager->subscribe(m_extension.id(),
        [this](const PeerInfo&, const QString& name, const QCborMap& body) { eventArrived(name, body); });
}

SettingsService::~SettingsService() = default;

void SettingsService::eventArrived(const QString& name, const QCborMap& body)
{
    // Without a delegate events are dropped, while requests still work. A name that matches no
    // branch below is ignored.
    if (!m_delegate) return;
    if (name == QLatin1String(protocol::event::UpdateSidebarWithItems)) {
        // A list that does not decode is dropped, so the delegate keeps the items it was last
        // given.
        if (auto items = sidebarItemsFromCbor(body.value(QLatin1String("items"))))
            m_delegate->updateSidebarWithItems(*items);
    } else if (name == QLatin1String(protocol::event::UpdateAvailabilityWithAvailable)) {
        // An absent or non-boolean value reads as false, that is, not available.
        m_delegate->updateAvailabilityWithAvailable(body.value(QLatin1String("available")).toBool());
    } else if (name == QLatin1String(protocol::event::OpenTransactionWithReason)) {
        const QCborValue description = body.value(QLatin1String("description"));
        m_delegate->openTransactionWithReason(body.value(QLatin1String("reason")).toString(),
            description.isString() ? std::optional<QString>(description.toString()) : std::nullopt);
    } else if (name == QLatin1String(protocol::event::CloseTransaction)) {
        m_delegate->closeTransaction();
    }
}

// Sends a request and turns the answer's body into T with the decoder.
template <class T, class Decode>
static void ask(ExtensionProcessManager* manager, const SettingsExtension& extension, const char* method,
    const QCborMap& body, std::function<void(Result<T>)> reply, Decode decode)
{
    // Copied for the callback, which captures nothing of the service and so does not need it to
    // exist when the answer arrives. The method is captured as a bare pointer and must stay valid
    // until then, as a constant does.
    const QString id = extension.id();
    manager->request(extension, QString::fromLatin1(method), body,
        [reply = std::move(reply), decode, id, method](Result<QCborMap> answer) {
            if (!answer.ok()) {
                logger().write(lodrin::log::Level::Error, "%{public}s %{public}s failed: %{public}s",
                    { id.toStdString(), std::string(method), answer.error().description().toStdString() });
                // An empty reply is allowed; the failure has been logged by then either way.
                if (reply) reply(Result<T>(answer.error()));
                return;
            }
            std::optional<T> value = decode(answer.value());
            if (!value) {
                ExtensionError error { ErrorCode::MalformedReply,
                    QStringLiteral("the answer to \"%1\" has the wrong form").arg(QLatin1String(method)), id };
                if (reply) reply(Result<T>(error));
                return;
            }
            if (reply) reply(Result<T>(std::move(*value)));
        });
}

void SettingsService::getSidebarItems(std::function<void(Result<QList<SidebarItem>>)> reply)
{
    ask<QList<SidebarItem>>(m_manager, m_extension, protocol::method::GetSidebarItems, {}, std::move(reply),
        [](const QCborMap& body) { return sidebarItemsFromCbor(body.value(QLatin1String("items"))); });
}

void SettingsService::isAvailable(std::function<void(Result<AvailabilityType>)> reply)
{
    ask<AvailabilityType>(m_manager, m_extension, protocol::method::IsAvailable, {}, std::move(reply),
        [](const QCborMap& body) -> std::optional<AvailabilityType> {
            const QCborValue v = body.value(QLatin1String("availability"));
            // The range is checked before the narrowing cast: 2147483648 is one above INT32_MAX
            // and ends as MalformedReply. The cast does not check for a known enumerator, so
            // callers have to expect other numbers.
            if (!v.isInteger() || v.toInteger() < INT32_MIN || v.toInteger() > INT32_MAX) return std::nullopt;
            return static_cast<AvailabilityType>(v.toInteger());
        });
}

void SettingsService::getSidebarSections(std::function<void(Result<QList<SidebarSection>>)> reply)
{
    ask<QList<SidebarSection>>(m_manager, m_extension, protocol::method::GetSidebarSections, {}, std::move(reply),
        [](const QCborMap& body) { return sidebarSectionsFromCbor(body.value(QLatin1String("sections"))); });
}

void SettingsService::openURL(const QUrl& url, std::function<void(Result<bool>)> reply)
{
    QCborMap body;
    // Fully encoded, so a space in the path travels as %20.
    body.insert(QLatin1String("url"), url.toString(QUrl::FullyEncoded));
    ask<bool>(m_manager, m_extension, protocol::method::OpenURL, body, std::move(reply),
        [](const QCborMap& answer) -> std::optional<bool> {
            // A false here is a valid answer, the extension did not handle the URL; an absent or
            // non-boolean value becomes an error instead.
            const QCborValue v = answer.value(QLatin1String("handled"));
            if (!v.isBool()) return std::nullopt;
            return v.toBool();
        });
}

std::optional<PeerInfo> SettingsService::peer() const
{
    return m_manager->peer(m_extension.id());
}

// Const because the call goes to the manager and changes no member of the service.
void SettingsService::endIfIdle() const
{
    m_manager->endIfIdle(m_extension.id());
}

} // namespace lodrin::extensions
