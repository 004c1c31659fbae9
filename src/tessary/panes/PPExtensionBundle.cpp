/*
 * Runs a settings pane, or one scene of it, that an extension provides. The constructor works out
 * name and icon from the extension's attributes; queries read those attributes, and questions to
 * the extension go through a service made on first use. instantiate() begins the hosting and
 * stores the resulting pane object, through which apply(), navigation and undo then act. Messages
 * from the extension come back through the update and transaction methods, which pass them to the
 * pane center or the quit transactions. Callbacks that may outlive a call hold the bundle weakly,
 * or strongly where the work must finish, so it has to be owned by a shared_ptr.
 */
#include "PPExtensionBundle.h"

#include "ExtensionAttributes.h"
#include "HostDelegate.h"
#include "PersonalityBundle.h"
#include "SettingsPane.h"
#include "tessary/services/Services.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/FeatureFlags.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/System.h"
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/extensions/InitializationParameters.h"
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/extensions/SettingsObject.h"
#include "lodrin/security/Trust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace tessary {

using lodrin::extensions::SettingsExtension;
using lodrin::extensions::SidebarItem;
using lodrin::extensions::SidebarSection;

namespace {

const QString sceneLabelKey = QString::fromLatin1(sceneKeys::label);
const QString sceneIconTypeKey = QString::fromLatin1(sceneKeys::iconTypeIdentifier);
const QString sceneImageAssetKey = QString::fromLatin1(sceneKeys::imageAsset);
// A transaction with this description may carry a JSON request in its reason; openTransaction()
// sorts it out.
const QString requestDescription = QStringLiteral("request");

// Keeps the scenes of one extension apart: extension "a.b" with scene "c" gives "a.b:c", without a
// scene "a.b".
QString paneIdentifier(const SettingsExtension& ext, const std::optional<QString>& scene)
{
    return scene ? ext.id() + QLatin1Char(':') + *scene : ext.id();
}

// The extension's settings attribute under a key of the catalogue, converted; none when absent or of
// another type.
template <class T> std::optional<T> attribute(const SettingsExtension& ext, const char* key)
{
    return ext.attribute<T>(QString::fromLatin1(key));
}

// Takes the extension as an argument because the constructor needs the answer for the base class,
// before m_extension is initialized.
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

// Joins the image labels to the subtitle without separators, but only when symbols and labels pair
// up one to one. Subtitle "A" with two symbols and the labels "B", "C" gives "ABC"; with one
// symbol and two labels it stays "A". Without a subtitle the labels alone form the result.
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

// The base class reads the extension before it is moved into m_extension, so the body must use the
// member and no longer the parameter. Name and icon follow one of three routes: a scene's own
// description, the plain extension name and icon while its feature flag is off, or else the
// alternative name and icon it declares.
PPExtensionBundle::PPExtensionBundle(
    SettingsExtension extension, std::optional<QString> sceneName, std::optional<SceneInfo> sceneInfo)
    : SettingsBundle(paneIdentifier(extension, sceneName), std::nullopt, readsProvidesSidebarItems(extension))
    , scene(std::move(sceneName))
    , m_extension(std::move(extension))
{
    // The icon file is looked for on disk when the icon is first drawn, not for every pane discovered.
    const auto ownIcon = [this] { m_isIcon.defer([extension = m_extension] { return extension.iconPath(); }); };
    if (scene) {
        const bool hasInfo = sceneInfo && !sceneInfo->isEmpty();
        if (hasInfo && sceneInfo->contains(sceneLabelKey) && m_extension.bundle()) {
            m_iconLabel = localizedName(m_extension, sceneInfo->value(sceneLabelKey));
        } else {
            m_iconLabel = m_extension.name();
        }

        // An icon type wins over an image asset when the scene names both. A scene without a
        // description, or with one that names neither, shows the extension's own icon.
        if (!sceneInfo) {
            ownIcon();
        } else if (hasInfo && sceneInfo->contains(sceneIconTypeKey)) {
            m_isIcon = sceneInfo->value(sceneIconTypeKey);
        } else if (sceneInfo->contains(sceneImageAssetKey)) {
            const QString asset = sceneInfo->value(sceneImageAssetKey);
            m_iconImageAssetName = asset;
            if (const auto& bundle = m_extension.bundle()) {
                // The image is looked up at the first read. The function holds its own copies of
                // the bundle pointer and the asset name, so it does not depend on this object. An
                // asset that is not found gives a null icon.
                m_overrideIcon = Deferred<QIcon>([bundle, asset] {
                    const auto path = bundle->imagePath(asset);
                    return path ? QIcon(*path) : QIcon();
                });
            }
            m_isIcon = std::nullopt;
        } else {
            ownIcon();
        }
    } else if (!FFManager::shared().isEnabled(m_extension.id())) {
        // With the flag off, the alternative name and icon are ignored even if the extension
        // declares them.
        m_iconLabel = m_extension.name();
        ownIcon();
    } else {
        // The alternative name is a key into the bundle's strings; a key without a text there is
        // shown as it is.
        const std::optional<QString> altName = attribute<QString>(m_extension, attributeKeys::altName);
        m_iconLabel = altName ? localizedName(m_extension, *altName) : m_extension.name();
        if (const std::optional<QString> altIcon = attribute<QString>(m_extension, attributeKeys::altIconType)) {
            m_isIcon = altIcon;
        } else {
            ownIcon();
        }
    }
    // The title starts as a copy of the label; a later change of the label does not carry over.
    m_navigationTitle = m_iconLabel.get();
}

// deleteLater() leaves the deletion of the host view to the event loop, so a call still running
// inside the widget can return first.
PPExtensionBundle::~PPExtensionBundle()
{
    if (m_subpaneHostView) m_subpaneHostView->deleteLater();
}

// Null when the path yields no extension record. The pane is made without a scene, so its
// identifier is the extension's own.
std::shared_ptr<PPExtensionBundle> PPExtensionBundle::fromBundlePath(const QString& realPath, QString* error)
{
    std::optional<SettingsExtension> record = SettingsExtension::fromBundlePath(realPath, error);
    if (!record) return nullptr;
    return std::make_shared<PPExtensionBundle>(std::move(*record));
}

// Null, rather than an exception as from shared_from_this(), when no shared_ptr owns the bundle or
// its destruction has begun. instantiate() and popNavigationStack() test for this.
std::shared_ptr<PPExtensionBundle> PPExtensionBundle::strongSelf()
{
    return std::static_pointer_cast<PPExtensionBundle>(weak_from_this().lock());
}

std::weak_ptr<PPExtensionBundle> PPExtensionBundle::weakSelf()
{
    return strongSelf();
}

// Made on first use, so a pane that is only listed costs no service. The service gets a plain
// pointer to this bundle, which owns it.
lodrin::extensions::SettingsService& PPExtensionBundle::service()
{
    if (!m_service) m_service = std::make_unique<lodrin::extensions::SettingsService>(m_extension, this);
    return *m_service;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool PPExtensionBundle::passesTrustCheck() const
{
    if (!m_extension.bundle()) return false;
    return lodrin::security::isTrustedBundle(m_extension.bundle()->path()).trusted;
}

bool PPExtensionBundle::isSignedByKelvane() const
{
    // On an internal build the answer is yes before the bundle is looked at. Otherwise an
    // extension without a bundle is refused silently, and one that fails the check is refused with
    // its reason in the log.
    if (lodrin::system::isInternalBuild()) return true;
    const auto& bundle = m_extension.bundle();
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
    return attribute<bool>(m_extension, attributeKeys::allowsXKelvanePravellURLScheme).value_or(false);
}

std::optional<QStringList> PPExtensionBundle::urlSchemes() const
{
    return attribute<QStringList>(m_extension, attributeKeys::urlSchemes);
}

bool PPExtensionBundle::requiresSignIn() const
{
    // Comparing the optional with true makes an absent attribute count as false.
    return attribute<bool>(m_extension, attributeKeys::requiresKelvaneIDSignIn) == true;
}

namespace {

// None only when the attribute is absent. Without a bundle to translate it, the attribute's raw
// text is the answer.
std::optional<QString> localizedAttribute(const lodrin::extensions::SettingsExtension& extension, const char* key)
{
    const std::optional<QString> name = attribute<QString>(extension, key);
    if (!name) return std::nullopt;
    const auto& bundle = extension.bundle();
    return bundle ? bundle->localizedString(*name) : *name;
}

} // namespace

std::optional<QString> PPExtensionBundle::signInTitle() const
{
    return localizedAttribute(m_extension, attributeKeys::kelvaneIDSignInTitle);
}

std::optional<QString> PPExtensionBundle::signInSubtitle() const
{
    return localizedAttribute(m_extension, attributeKeys::kelvaneIDSignInSubtitle);
}

std::optional<QStringList> PPExtensionBundle::hostedBundles() const
{
    return attribute<QStringList>(m_extension, attributeKeys::hostedBundles);
}

bool PPExtensionBundle::publishesPersonalityPanes() const
{
    return m_extension.attribute<bool>(SettingsExtension::Attribute::hasPersonalities) == true;
}

// Every failure becomes an empty list, so the caller needs no error path. The callback holds a
// copy of the identifier instead of the bundle, which may be gone when the answer comes.
void PPExtensionBundle::requestSidebarSections(std::function<void(const QList<SidebarSection>&)> answer)
{
    service().getSidebarSections(
        [answer = std::move(answer), id = identifier](lodrin::extensions::Result<QList<SidebarSection>> result) {
            if (!result) {
                AppLog::shared().error(QStringLiteral("No sidebar sections from ") + id + QStringLiteral(": ")
                    + result.error().description());
                answer({});
                return;
            }
            answer(result.value());
        });
}

std::optional<QString> PPExtensionBundle::extensionBundlePath() const
{
    if (!m_extension.bundle()) return std::nullopt;
    return m_extension.bundle()->path();
}

// The result goes to the caller as the service gives it: a failure stays a failure here, unlike in
// requestSidebarSections().
void PPExtensionBundle::requestSidebarItems(
    std::function<void(lodrin::extensions::Result<QList<lodrin::extensions::SidebarItem>>)> reply)
{
    service().getSidebarItems(std::move(reply));
}

void PPExtensionBundle::requestAvailability(
    std::function<void(lodrin::extensions::Result<lodrin::extensions::AvailabilityType>)> reply)
{
    // The process was most often started for this question alone: it ends once it has answered,
    // unless the pane is being hosted or something else keeps it busy.
    service().isAvailable([weak = weakSelf(), reply = std::move(reply)](auto answer) {
        // The reply comes first, so whatever the caller does with the answer happens before the
        // process is asked to end. If the bundle has gone by then, nothing is left to ask.
        reply(std::move(answer));
        if (const auto self = weak.lock()) self->service().endIfIdle();
    });
}

SettingsBundleRef PPExtensionBundle::makePersonalityPane(const SidebarItem& item)
{
    return std::make_shared<PersonalityBundle>(strongSelf(), item);
}

bool PPExtensionBundle::openURLInExtension(const QUrl& url)
{
    if (!isSignedByKelvane() || !allowsXKelvanePravellURLScheme()) return false;
    AppLog::shared().infoPrivate(identifier + QLatin1Char(' ') + url.toString());
    service().openURL(url);
    // True means that the URL was handed over, not that the extension has acted on it.
    return true;
}

// One pane for each entry of the scenes attribute, the entry's key serving as scene name; an empty
// list when the extension declares no scenes.
QList<std::shared_ptr<PPExtensionBundle>> PPExtensionBundle::makeScenePanes(const SettingsExtension& extension)
{
    QList<std::shared_ptr<PPExtensionBundle>> panes;
    const auto scenes = attribute<SceneDescriptions>(extension, attributeKeys::scenes);
    if (!scenes) return panes;
    for (auto it = scenes->cbegin(); it != scenes->cend(); ++it)
        panes.append(std::make_shared<PPExtensionBundle>(extension, it.key(), it.value()));
    return panes;
}

bool PPExtensionBundle::allowsTerminationWhenModal() const
{
    // The namespace is needed: the bare name would find this member function, which hides the free
    // one.
    return tessary::allowsTerminationWhenModal(m_extension.settingsAttributes());
}

// ---------------------------------------------------------------------------------------------
// Actions

namespace {

// The outcome of one instantiation: the caller's completion when the pane is ready, the pane
// center's failure report otherwise; exactly one of them, once. An outcome dropped without an
// answer (its holder was destroyed unanswered) counts as a failure.
class InstantiationOutcome {
public:
    // The pane is held weakly, so a hosting that is slow to answer does not keep it alive for the
    // sake of a failure report.
    InstantiationOutcome(std::weak_ptr<SettingsBundle> shown, std::function<void()> completion,
        AppLog::IntervalEnd endInterval, QString label)
        : m_shown(std::move(shown))
        , m_completion(std::move(completion))
        , m_endInterval(std::move(endInterval))
        , m_label(std::move(label))
    {
    }
    // Runs when the last callback holding the outcome is released. After an answer m_done is set
    // and this does nothing.
    ~InstantiationOutcome() { fail(QStringLiteral("the hosting was dropped without an answer")); }

    void succeed()
    {
        if (m_done) return;
        // Set before the completion runs, so that a completion leading back here cannot produce a
        // second answer. The completion's own time still counts in the measured interval, which
        // ends after it.
        m_done = true;
        if (m_completion) m_completion();
        end();
    }
    void fail(const QString& reason)
    {
        if (m_done) return;
        m_done = true;
        end();
        // The posted function takes copies of the weak pointer and the reason instead of this
        // object, which may be in its destructor. The caller's completion is not called on this
        // path.
        lodrin::dispatch::mainAsync([shown = m_shown, reason] {
            if (auto bundle = shown.lock()) paneCenter().bundleDidFailToInstantiate(bundle, reason);
        });
    }
    void setLabel(const QString& label) { m_label = label; }

private:
    // Clearing the function afterwards keeps the interval from being ended twice.
    void end()
    {
        if (m_endInterval)
            m_endInterval(QStringLiteral("Instantiate end for previously created ") + m_label + QLatin1Char('.'));
        m_endInterval = nullptr;
    }

    std::weak_ptr<SettingsBundle> m_shown;
    std::function<void()> m_completion;
    AppLog::IntervalEnd m_endInterval;
    QString m_label;
    bool m_done = false;
};

} // namespace

void PPExtensionBundle::instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion)
{
    instantiate(arguments, std::move(completion), strongSelf());
}

// `shown` is the pane a failure is reported for; it differs from this bundle when the hosting is
// done on behalf of another pane. Null stands for this bundle.
void PPExtensionBundle::instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion,
    const std::shared_ptr<SettingsBundle>& shown)
{
    const QString label = m_iconLabel.get();
    AppLog::IntervalEnd endInterval = AppLog::shared().beginInterval(
        SignpostType::prefPaneLaunch, QStringLiteral("Instantiate begin for ") + label + QLatin1Char('.'));
    auto outcome = std::make_shared<InstantiationOutcome>(shown ? std::weak_ptr<SettingsBundle>(shown) : weakSelf(),
        std::move(completion), std::move(endInterval), label);

    // The hosting's callback captures this strong reference, so the bundle stays alive until the
    // hosting has answered.
    const std::shared_ptr<PPExtensionBundle> self = strongSelf();
    if (!self) {
        // Not owned by a shared pointer: nothing could hold the hosting's delegate.
        AppLog::shared().error(QStringLiteral("Cannot host ") + identifier + QStringLiteral(": bundle not shared"));
        outcome->fail(QStringLiteral("the bundle is not shared"));
        return;
    }

    // The extension's transactions reach the quit monitor through its service, which hears them
    // only once it exists: it does from the first hosting on.
    service();

    // Without arguments the parameters keep their defaults, apart from the role, which tells the
    // extension which scene to show and is set either way.
    lodrin::extensions::InitializationParameters parameters;
    if (arguments) {
        parameters.itemIdentifier = arguments->personality;
        parameters.anchor = arguments->keyString;
        if (arguments->navigationToken) parameters.navigationPath = arguments->navigationToken->navigationPath;
    }
    parameters.role = scene;

    auto delegate = std::make_shared<HostDelegate>(self, arguments ? arguments->personality : std::nullopt);
    lodrin::extensions::SettingsExtensionHostViewController::shared()->beginHosting(m_extension, std::move(delegate),
        parameters,
        [self, arguments, outcome](std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol> settingsObject) {
            if (!settingsObject) {
                // Drops a pane object left from an earlier hosting, so later calls find none
                // instead of a stale one.
                self->m_object.reset();
                outcome->fail(QStringLiteral("the extension's hosting did not begin"));
                return;
            }
            // The object has to be in place before apply(), which sends through it and skips
            // everything while it is null.
            self->m_object = std::make_shared<SettingsPane>(std::move(settingsObject));
            // The anchor and the navigation path travelled with the initialization parameters.
            self->apply(arguments, true);
            // Read again, as the label may have changed since the hosting began.
            outcome->setLabel(self->iconLabel().get());
            outcome->succeed();
            if (self->identifier == QLatin1String("com.kelvane.Users-Groups-Settings.extension")
                || self->identifier == QLatin1String("com.kelvane.pravell.GeneralSettings")) {
                // Asked of the service directly: the answer is ignored and, unlike after
                // requestAvailability(), no endIfIdle() follows.
                self->service().isAvailable([](const auto&) {});
            }
        });
}

// Picks one target to reveal, a navigation path before a key string, and returns after it. With
// skipReveal the target is passed over and the document and descriptor are delivered instead. For
// a key string "a" and a descriptor, skipReveal false reveals "a" and then hands over the
// descriptor; true hands over the descriptor alone. A token without a path counts as no token, so
// the key string gets its turn.
void PPExtensionBundle::apply(const OpenBundleArgumentsRef& arguments, bool skipReveal)
{
    if (!arguments) return;
    // The type name only: the arguments may carry a document URL, which stays out of the log.
    AppLog::shared().log(QStringLiteral("tessary::OpenBundleArguments skipReveal:") + yesNo(skipReveal));

    const auto& token = arguments->navigationToken;
    if (token && token->navigationPath) {
        if (!skipReveal) {
            if (m_object) m_object->setNavigation(*token->navigationPath);
            return;
        }
    } else if (arguments->keyString && !skipReveal) {
        if (m_object) m_object->revealElement(*arguments->keyString);
        if (arguments->keDesc && m_object) m_object->handleOpenParameter(*arguments->keDesc);
        return;
    }
    if (arguments->documentURL && m_object) m_object->openDocument(*arguments->documentURL);
    if (arguments->keDesc && m_object) m_object->handleOpenParameter(*arguments->keDesc);
}

void PPExtensionBundle::popNavigationStack()
{
    // An open subpane takes the step back for itself: it closes, and the pane's own page stack
    // stays as it was.
    if (m_subpaneExtensionViewController) {
        // Leaving the subpane is recorded as a visit of the pane's current page.
        lodrin::dispatch::mainAsync([self = strongSelf()] {
            if (!self) return;
            // Closed before the history entry is made, so the visit is recorded with the subpane
            // already gone.
            self->closeSubpane();
            historyServices().appendToHistory(self, std::nullopt, self->m_currentNavigationToken);
        });
        return;
    }
    if (m_object) m_object->popNavigationStack();
}

void PPExtensionBundle::didUnselect()
{
    // Subpane and accessory go before the base class tells the pane object that it is being left.
    // Closing here adds no history entry, unlike popNavigationStack().
    if (m_subpaneExtensionViewController) closeSubpane();
    dropAccessory();
    SettingsBundle::didUnselect();
}

void PPExtensionBundle::undoLast()
{
    AppLog::shared().log(QString());
    if (m_object) m_object->undoLast();
}

// ---------------------------------------------------------------------------------------------
// The extension's messages

void PPExtensionBundle::updateSidebarWithItems(const QList<SidebarItem>& items)
{
    // The items are copied and the bundle is held weakly, so a message still queued when the pane
    // is dropped has no effect.
    lodrin::dispatch::mainAsync([weak = weakSelf(), items] {
        if (auto self = weak.lock()) self->updateSidebar(items);
    });
}

void PPExtensionBundle::updateSidebar(const QList<SidebarItem>& items)
{
    AppLog::shared().log(id + QLatin1Char(' ') + lodrin::extensions::describe(items));
    // Set before the pane center is called, so the flag already holds while the center works on
    // the items.
    m_didUpdateSidebar = true;
    paneCenter().updateSidebar(items, identifier, true);
}

void PPExtensionBundle::updateAvailability(bool available)
{
    AppLog::shared().log(QStringLiteral("updateAvailability for ") + identifier + QLatin1Char(' ') + yesNo(available));
    // The change is made on the main thread, where the pane center is used, and is dropped if the
    // bundle no longer exists.
    lodrin::dispatch::mainAsync([weak = weakSelf(), available] {
        if (auto self = weak.lock()) paneCenter().setPane(self, available);
    });
}

// Serves two purposes. With the description "request" and a JSON object as reason, such as
// {"a":1}, the object goes to the pane center and no quit transaction is made. Anything else,
// including "request" with plain text or a JSON array, is an ordinary transaction that holds off
// quitting while the pane is hosted.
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
                // Returning here also keeps the refused request from being taken for an ordinary
                // transaction below.
                return;
            }
            // Only the converted map is captured, so the request is processed even if this bundle
            // is gone by then.
            lodrin::dispatch::mainAsync(
                [request = document.object().toVariantMap()] { paneCenter().process(request); });
            return;
        }
    }
    if (!isHosted()) {
        AppLog::shared().log(identifier + QStringLiteral(" is not shown: its transaction does not hold off quitting"));
        return;
    }
    // Filed under the pane's identifier, by which closeTransaction() finds it again.
    appServices().addQuitTransaction(QuitTransaction { identifier, reason, description });
}

// Removes every transaction under this pane's identifier at once: after two openTransaction()
// calls, one close clears both. Scenes of the same extension have identifiers of their own, so
// theirs remain. The list is edited as a copy, which must be set before saving for the removal to
// be included.
void PPExtensionBundle::closeTransaction()
{
    AppLog::shared().log(identifier);
    QList<QuitTransaction> transactions = appServices().quitTransactions();
    transactions.removeIf([this](const QuitTransaction& t) { return t.id == identifier; });
    appServices().setQuitTransactions(transactions);
    appServices().saveQuitTransactions();
}

} // namespace tessary
