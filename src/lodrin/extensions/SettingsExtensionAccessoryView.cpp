/*
 * Creates widgets that host one scene of an extension and hand out an object for sending updates
 * to it. Creation runs in stages: a resolver finds the extension's record, the widget is built and
 * given to the caller, and only then does its controller begin hosting. When hosting succeeds, the
 * accessory object is stored and the caller is told. Later stages reach the widget through a weak
 * pointer, since it may be gone by the time they run. The replaceable resolver is the one piece of
 * state shared between views, and a mutex guards it.
 */
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QPointer>
#include <QVBoxLayout>

#include <mutex>

namespace lodrin::extensions {

namespace {

const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger log("com.lodrin.extensions", "accessory");
    return log;
}

// Guards the resolver returned by customResolver(); hold it for every access to that reference.
std::mutex resolverMutex;
SettingsExtensionAccessoryView::Resolver& customResolver()
{
    static SettingsExtensionAccessoryView::Resolver resolver;
    return resolver;
}

void discover(const QString& identifier, std::function<void(std::optional<SettingsExtension>)> done)
{
    ExtensionQueryController::execute(
        ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)),
        [identifier, done = std::move(done)](QList<ExtensionIdentity> identities) {
            // The first identity with a matching identifier wins, and returning right after it
            // keeps done from being called a second time.
            for (const ExtensionIdentity& identity : identities) {
                if (identity.bundleIdentifier() == identifier) {
                    done(SettingsExtension(identity));
                    return;
                }
            }
            done(std::nullopt);
        });
}

// The accessory's scene reports to nobody: its messages are only logged.
class AccessoryDelegate final : public SettingsHostDelegate {
public:
    void updateTitlebar(const TitlebarConfiguration&) override { }
    void switchTo(const QString&, const std::optional<QString>&) override { }
    void displayScene(const QString&, const QString&, const std::optional<QString>&, std::function<void(bool)>) override
    {
    }
    void signal(const QString& milestone) override
    {
        logger().write(lodrin::log::Level::Info, "Accessory signal: %{public}s", { milestone.toStdString() });
    }
    void signal(const QString& extensionID, const QString& milestone) override
    {
        logger().write(lodrin::log::Level::Info, "Accessory %{public}s signal: %{public}s",
            { extensionID.toStdString(), milestone.toStdString() });
    }
    void updateAccessoryView(const QString&, const QString&, const std::optional<QByteArray>&) override { }
    void navigationStackDidChange(const NavigationToken&) override { }
    void navigationTitleDidChange(const std::optional<QString>&) override { }
    void navigationSubtitleDidChange(const std::optional<QString>&) override { }
    void requestNavigationPathsFromHistory(std::function<void(QList<SettingsNavigationPath>)> reply) override
    {
        // Answers at once with an empty list, so the requester is not left waiting for a history
        // that an accessory does not have.
        reply({});
    }
    void removeNavigation(const QList<SettingsNavigationPath>&) override { }
};

} // namespace

void SettingsExtensionAccessoryView::setResolver(Resolver resolver)
{
    std::lock_guard lock(resolverMutex);
    customResolver() = std::move(resolver);
}

void SettingsExtensionAccessoryView::create(const QString& extensionIdentifier, const QString& sceneName, Ready ready,
    Created completion, ExtensionProcessManager* manager)
{
    Resolver resolver;
    {
        // The resolver is copied under the lock and called after it is released. The mutex is not
        // recursive, so a resolver that called setResolver() while it was held would deadlock.
        std::lock_guard lock(resolverMutex);
        resolver = customResolver();
    }
    if (!resolver) resolver = discover;
    // The manager is captured as a plain pointer, so one passed by the caller has to outlive the
    // lookup.
    resolver(extensionIdentifier,
        [extensionIdentifier, sceneName, ready = std::move(ready), completion = std::move(completion), manager](
            std::optional<SettingsExtension> extension) {
            if (!extension) {
                logger().write(lodrin::log::Level::Error, "No extension %{public}s for an accessory view",
                    { extensionIdentifier.toStdString() });
                // Both callbacks are optional, and the order matches the successful path:
                // completion first, then ready.
                if (completion) completion(nullptr);
                if (ready) ready(false);
                return;
            }
            auto* raw = new SettingsExtensionAccessoryView(*extension, sceneName, manager);
            QPointer<SettingsExtensionAccessoryView> guard(raw);
            // The custom deleter settles ownership between the shared pointer and Qt. If a parent
            // has already destroyed the widget, guard is null and nothing happens; if a parent
            // still holds it, the parent will delete it. Only a widget without a parent is deleted
            // here, through the event loop, so that handlers still running on it can finish.
            std::shared_ptr<SettingsExtensionAccessoryView> view(raw, [guard](SettingsExtensionAccessoryView*) {
                if (guard && !guard->parent()) guard->deleteLater();
            });
            // Runs before hosting begins, so the caller has the view before ready can be called.
            // The local reference lasts until this callback ends, so a caller that drops its copy
            // does not trigger the deleter before beginHosting.
            if (completion) completion(view);
            InitializationParameters parameters;
            parameters.role = sceneName;
            // The callback captures the weak guard and not the shared pointer, so a pending
            // hosting does not keep an abandoned view alive. If the view is destroyed in the
            // meantime, ready reports false even when the hosting itself succeeded.
            raw->m_controller->beginHosting(*extension, std::make_shared<AccessoryDelegate>(), parameters,
                [guard, ready](std::shared_ptr<SettingsPrivateProtocol> object) {
                    // Stored before ready is called, so the caller can already fetch the accessory
                    // object from inside that callback.
                    if (guard && object) guard->m_accessoryObject = guard->m_controller->makeAccessoryObject();
                    if (ready) ready(guard && object);
                });
        });
}

SettingsExtensionAccessoryView::SettingsExtensionAccessoryView(
    const SettingsExtension& extension, const QString& sceneName, ExtensionProcessManager* manager)
    : m_extensionIdentifier(extension.id())
    , m_sceneName(sceneName)
    , m_controller(std::make_shared<SettingsExtensionHostViewController>(manager))
{
    // For extension a.b and scene Main the object name is "accessory:a.b:Main", which makes the
    // widget findable by name.
    setObjectName(QStringLiteral("accessory:") + extension.id() + QLatin1Char(':') + sceneName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The host view needs the controller, which the initializer list has already made. As a child
    // of this widget it is deleted by Qt, so m_view is a plain pointer.
    m_view = new SettingsExtensionHostView(m_controller, this);
    layout->addWidget(m_view);
}

// Members are released first and child widgets afterwards, in the QWidget base destructor, so this
// object's reference to the controller goes while m_view still exists.
SettingsExtensionAccessoryView::~SettingsExtensionAccessoryView() = default;

std::shared_ptr<SettingsAccessoryViewProtocol> SettingsExtensionAccessoryView::accessoryObject() const
{
    return m_accessoryObject;
}

} // namespace lodrin::extensions
