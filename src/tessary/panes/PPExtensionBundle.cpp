#include "PPExtensionBundle.h"

#include "ExtensionAttributes.h"
#include "PaneServices.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/FeatureFlags.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/System.h"
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/extensions/InitializationParameters.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/extensions/SettingsObject.h"
#include "lodrin/security/Trust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace tessary {

using lodrin::extensions::SettingsExtension;
using lodrin::extensions::SidebarItem;

namespace {

const QString sceneLabelKey = QString::fromLatin1(sceneKeys::label);
const QString sceneIconTypeKey = QString::fromLatin1(sceneKeys::iconTypeIdentifier);
const QString sceneImageAssetKey = QString::fromLatin1(sceneKeys::imageAsset);
const QString requestDescription = QStringLiteral("request");

QString paneIdentifier(const SettingsExtension& ext, const std::optional<QString>& scene)
{
    return scene ? ext.id() + QLatin1Char(':') + *scene : ext.id();
}

// The extension's settings attribute under a key of the catalogue, converted; none when absent or of
// another type.
template <class T> std::optional<T> attribute(const SettingsExtension& ext, const char* key)
{
    return settingsAttribute<T>(ext.attributes(), QString::fromLatin1(key));
}

bool readsProvidesSidebarItems(const SettingsExtension& ext)
{
    return attribute<bool>(ext, attributeKeys::providesSidebarItems).value_or(false);
}

// The bundle's string for a key of its own table, the key itself when it has none; the extension's
// name without a bundle.
QString localizedName(const SettingsExtension& ext, const QString& key)
{
    if (!ext.bundle()) return ext.name();
    return ext.bundle()->localizedString(key, key);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

std::optional<QString> navigationSubtitle(const lodrin::extensions::TitlebarConfiguration& configuration)
{
    std::optional<QString> result = configuration.subtitle;
    const auto& symbols = configuration.imageSymbols;
    const auto& labels = configuration.imageLabels;
    if (!symbols || !labels || symbols->size() != labels->size() || symbols->isEmpty()) return result;
    for (const QString& label : *labels)
        result = result.value_or(QString()) + label;
    return result;
}

PPExtensionBundle::PPExtensionBundle(
    SettingsExtension extension, std::optional<QString> sceneName, std::optional<SceneInfo> sceneInfo)
    : SettingsBundle(paneIdentifier(extension, sceneName), std::nullopt, readsProvidesSidebarItems(extension))
    , ext(std::move(extension))
    , scene(std::move(sceneName))
{
    if (scene) {
        const bool hasInfo = sceneInfo && !sceneInfo->isEmpty();
        if (hasInfo && sceneInfo->contains(sceneLabelKey) && ext.bundle()) {
            iconLabel = localizedName(ext, sceneInfo->value(sceneLabelKey));
        } else {
            iconLabel = ext.name();
        }

        if (!sceneInfo) {
            isIcon = ext.iconPath();
        } else if (hasInfo && sceneInfo->contains(sceneIconTypeKey)) {
            isIcon = sceneInfo->value(sceneIconTypeKey);
        } else if (sceneInfo->contains(sceneImageAssetKey)) {
            const QString asset = sceneInfo->value(sceneImageAssetKey);
            iconImageAssetName = asset;
            if (ext.bundle()) {
                if (const auto path = ext.bundle()->imagePath(asset)) overrideIcon = QIcon(*path);
            }
            isIcon = std::nullopt;
        } else {
            isIcon = ext.iconPath();
        }
    } else if (!FFManager::shared().isEnabled(ext.id())) {
        iconLabel = ext.name();
        isIcon = ext.iconPath();
    } else {
        const std::optional<QString> altName = attribute<QString>(ext, attributeKeys::altName);
        iconLabel = altName ? localizedName(ext, *altName) : ext.name();
        const std::optional<QString> altIcon = attribute<QString>(ext, attributeKeys::altIconType);
        isIcon = altIcon ? altIcon : ext.iconPath();
    }
    navigationTitle = iconLabel.get();
}

PPExtensionBundle::~PPExtensionBundle() = default;

std::shared_ptr<PPExtensionBundle> PPExtensionBundle::fromBundlePath(const QString& realPath, QString* error)
{
    std::optional<SettingsExtension> record = SettingsExtension::fromBundlePath(realPath, error);
    if (!record) return nullptr;
    return std::make_shared<PPExtensionBundle>(std::move(*record));
}

std::shared_ptr<PPExtensionBundle> PPExtensionBundle::strongSelf()
{
    return std::static_pointer_cast<PPExtensionBundle>(weak_from_this().lock());
}

std::weak_ptr<PPExtensionBundle> PPExtensionBundle::weakSelf()
{
    return strongSelf();
}

lodrin::extensions::SettingsService& PPExtensionBundle::service()
{
    if (!m_service) m_service = std::make_unique<lodrin::extensions::SettingsService>(ext, this);
    return *m_service;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool PPExtensionBundle::passesTrustCheck() const
{
    if (!ext.bundle()) return false;
    return lodrin::security::isTrustedBundle(ext.bundle()->path()).trusted;
}

bool PPExtensionBundle::isSignedByKelvane() const
{
    if (lodrin::system::isInternalBuild()) return true;
    const auto& bundle = ext.bundle();
    if (!bundle) return false;
    const lodrin::security::TrustResult trust = lodrin::security::isTrustedBundle(bundle->path());
    if (!trust.trusted) {
        AppLog::shared().error(
            QStringLiteral("StaticCodeCheckValidity ") + bundle->url().toString() + QLatin1Char(' ') + trust.reason);
        return false;
    }
    return true;
}

bool PPExtensionBundle::allowsXKelvanePravellURLScheme() const
{
    return attribute<bool>(ext, attributeKeys::allowsXKelvanePravellURLScheme).value_or(false);
}

std::optional<QStringList> PPExtensionBundle::urlSchemes() const
{
    return attribute<QStringList>(ext, attributeKeys::urlSchemes);
}

bool PPExtensionBundle::allowsTerminationWhenModal() const
{
    return tessary::allowsTerminationWhenModal(ext.settingsAttributes());
}

// ---------------------------------------------------------------------------------------------
// Actions

namespace {

struct HostingMakers {
    PPExtensionBundle::HostDelegateMaker makeDelegate;
    PPExtensionBundle::PaneObjectMaker makePaneObject;
};

HostingMakers& hostingMakers()
{
    static HostingMakers makers;
    return makers;
}

} // namespace

void PPExtensionBundle::setHostingMakers(HostDelegateMaker makeDelegate, PaneObjectMaker makePaneObject)
{
    hostingMakers() = HostingMakers { std::move(makeDelegate), std::move(makePaneObject) };
}

void PPExtensionBundle::instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion)
{
    const QString label = iconLabel.get();
    AppLog::IntervalEnd endInterval = AppLog::shared().beginInterval(
        SignpostType::prefPaneLaunch, QStringLiteral("Instantiate begin for ") + label + QLatin1Char('.'));

    lodrin::extensions::InitializationParameters parameters;
    if (arguments) {
        parameters.itemIdentifier = arguments->personality;
        parameters.anchor = arguments->keyString;
        if (arguments->navigationToken) parameters.navigationPath = arguments->navigationToken->navigationPath;
    }
    parameters.role = scene;

    const std::shared_ptr<PPExtensionBundle> self = strongSelf();
    const HostingMakers& makers = hostingMakers();
    std::shared_ptr<lodrin::extensions::SettingsHostDelegate> delegate;
    if (self && makers.makeDelegate)
        delegate = makers.makeDelegate(self, arguments ? arguments->personality : std::nullopt);
    if (!delegate) {
        AppLog::shared().error(QStringLiteral("Cannot host ") + identifier + QStringLiteral(": no host delegate"));
        object.reset();
        if (completion) completion();
        endInterval(QStringLiteral("Instantiate end for previously created ") + label + QLatin1Char('.'));
        return;
    }

    // The controller answers once per hosting; the flag keeps the caller's completion to one call
    // whatever happens to the controller.
    auto answered = std::make_shared<bool>(false);
    lodrin::extensions::SettingsExtensionHostViewController::shared()->beginHosting(ext, std::move(delegate),
        parameters,
        [self, arguments, completion = std::move(completion), endInterval = std::move(endInterval), answered,
            makePaneObject = makers.makePaneObject](
            std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol> settingsObject) {
            if (*answered) return;
            *answered = true;
            if (settingsObject && makePaneObject) {
                self->object = makePaneObject(settingsObject);
            } else {
                self->object.reset();
            }
            // The anchor and the navigation path travelled with the initialization parameters.
            self->apply(arguments, true);
            if (completion) completion();
            endInterval(
                QStringLiteral("Instantiate end for previously created ") + self->iconLabel.get() + QLatin1Char('.'));
            if (self->identifier == QLatin1String("com.kelvane.Users-Groups-Settings.extension")
                || self->identifier == QLatin1String("com.kelvane.pravell.GeneralSettings")) {
                self->service().isAvailable([](const auto&) {});
            }
        });
}

void PPExtensionBundle::apply(const OpenBundleArgumentsRef& arguments, bool skipReveal)
{
    if (!arguments) return;
    // The type name only: the arguments may carry a document URL, which stays out of the log.
    AppLog::shared().log(QStringLiteral("tessary::OpenBundleArguments skipReveal:") + yesNo(skipReveal));

    const auto& token = arguments->navigationToken;
    if (token && token->navigationPath) {
        if (!skipReveal) {
            if (object) object->setNavigation(*token->navigationPath);
            return;
        }
    } else if (arguments->keyString && !skipReveal) {
        if (object) object->revealElement(*arguments->keyString);
        if (arguments->keDesc && object) object->handleOpenParameter(*arguments->keDesc);
        return;
    }
    if (arguments->documentURL && object) object->openDocument(*arguments->documentURL);
    if (arguments->keDesc && object) object->handleOpenParameter(*arguments->keDesc);
}

void PPExtensionBundle::popNavigationStack()
{
    if (subpaneExtensionViewController) {
        // Leaving the subpane is recorded as a visit of the pane's current page.
        lodrin::dispatch::mainAsync([self = strongSelf()] {
            if (!self) return;
            self->closeSubpane();
            appServices().appendToHistory(self, std::nullopt, self->currentNavigationToken);
        });
        return;
    }
    if (object) object->popNavigationStack();
}

void PPExtensionBundle::didUnselect()
{
    if (subpaneExtensionViewController) closeSubpane();
    accessoryView = QPointer<QWidget>();
    SettingsBundle::didUnselect();
}

void PPExtensionBundle::undoLast()
{
    AppLog::shared().log(QString());
    if (object) object->undoLast();
}

// ---------------------------------------------------------------------------------------------
// The extension's messages

void PPExtensionBundle::updateSidebarWithItems(const QList<SidebarItem>& items)
{
    lodrin::dispatch::mainAsync([weak = weakSelf(), items] {
        if (auto self = weak.lock()) self->updateSidebar(items);
    });
}

void PPExtensionBundle::updateSidebar(const QList<SidebarItem>& items)
{
    AppLog::shared().log(id + QLatin1Char(' ') + lodrin::extensions::describe(items));
    didUpdateSidebar = true;
    paneCenter().updateSidebar(items, identifier, true);
}

void PPExtensionBundle::updateAvailability(bool available)
{
    AppLog::shared().log(QStringLiteral("updateAvailability for ") + identifier + QLatin1Char(' ') + yesNo(available));
    lodrin::dispatch::mainAsync([weak = weakSelf(), available] {
        if (auto self = weak.lock()) paneCenter().setPane(self, available);
    });
}

void PPExtensionBundle::openTransaction(const QString& reason, const std::optional<QString>& description)
{
    AppLog::shared().log(identifier + QStringLiteral(" reason:") + reason + QStringLiteral(" description:")
        + description.value_or(QString()));

    if (description == requestDescription) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reason.toUtf8(), &parseError);
        if (parseError.error == QJsonParseError::NoError && document.isObject()) {
            // Only an extension that passes the trust check may speak for device management.
            if (!passesTrustCheck()) {
                AppLog::shared().error(
                    QStringLiteral("Dropped a device-management request of an untrusted extension ") + identifier);
                return;
            }
            lodrin::dispatch::mainAsync(
                [request = document.object().toVariantMap()] { paneCenter().process(request); });
            return;
        }
    }
    appServices().addQuitTransaction(QuitTransaction { identifier, reason, description });
}

void PPExtensionBundle::closeTransaction()
{
    AppLog::shared().log(identifier);
    QList<QuitTransaction> transactions = appServices().quitTransactions();
    transactions.removeIf([this](const QuitTransaction& t) { return t.id == identifier; });
    appServices().setQuitTransactions(transactions);
    appServices().saveQuitTransactions();
}

} // namespace tessary
