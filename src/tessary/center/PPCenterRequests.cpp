// Selection, lookups and the initial pane, loading and hosting, popping a pane's stack, and the list
// of available panes.
//
// Three names describe where the user is: selectedBundleID (asked for), currentBundle (loaded) and
// currentBundleFinal (shown). Between a selection and the end of its load they differ. Every load
// takes the next generation; only the newest may make its pane current, so a slow instantiation that
// completes after a later one is dropped, and the failure of an earlier one changes nothing.
// loadingBundleID() names the pane of the load in flight.
#include "PPCenter.h"

#include "tessary/panes/Localization.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/result/Assert.h"
#include "lodrin/core/system/Paths.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace tessary {

using lodrin::extensions::SidebarItem;

namespace {

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The default content width of the window. This platform has no localized width factor for its user
// interface (it is 1).
double standardContentWidth()
{
    static const double width = std::ceil(723.0 * 1.0);
    return width;
}

// Whether a hosting report of `reporter` is about `pane`: the pane reports for itself, a personality
// pane through its host (or for itself, when it is shown with its notice). A scene reports for itself
// too; it is not its extension's pane.
bool isHostedBy(const SettingsBundle& pane, const SettingsBundle& reporter)
{
    return pane.identifier == reporter.identifier || pane.hostIdentifier == reporter.identifier;
}

qsizetype indexOfIdentifier(const QList<SettingsBundleRef>& list, const QString& identifier)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i) && list.at(i)->identifier == identifier) return i;
    }
    return -1;
}

// Appends the panes to the list, with the change that says so.
void appendRows(QList<SettingsBundleRef>& list, const QList<SettingsBundleRef>& panes, QList<PaneListChange>& changes)
{
    if (panes.isEmpty()) return;
    const qsizetype first = list.size();
    list.append(panes);
    changes.append(PaneListChange { PaneListChange::Kind::inserted, first, panes.size(), list });
}

// Takes every row of the identifier off the list, the last first, with a change for each.
void removeRows(QList<SettingsBundleRef>& list, const QString& identifier, QList<PaneListChange>& changes)
{
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        if (!list.at(i) || list.at(i)->identifier != identifier) continue;
        list.removeAt(i);
        changes.append(PaneListChange { PaneListChange::Kind::removed, i, 1, list });
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Selection

void PPCenter::select(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments)
{
    selectBundle(bundleID, arguments);
}

bool PPCenter::selectBundle(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments)
{
    auto& log = AppLog::shared();

    // Clearing: nothing is shown afterwards, and a load in flight no longer counts.
    if (!bundleID) {
        m_selectedBundleID.reset();
        m_currentBundle.reset();
        m_currentBundleStale = false;
        ++m_loadGeneration;
        m_loadingBundle.reset();
        m_argumentsForLoad.reset();
        setCurrentBundleFinal(nullptr);
        return false;
    }
    const QString& identifier = *bundleID;

    // The same pane: only when the pane asked for is the one loaded (or being loaded). After a refused
    // or declined load the selection names a pane that is not there, and after a failed hosting the
    // pane is not shown as it was: the request goes the full way.
    if (m_selectedBundleID == identifier) {
        if (m_loadingBundle && m_loadingBundle->identifier == identifier) {
            // Applied once it is loaded; the newest arguments win.
            if (arguments) m_argumentsForLoad = arguments;
            return true;
        }
        if (m_currentBundle && m_currentBundle->identifier == identifier && !m_currentBundleStale) {
            if (arguments) {
                m_currentBundle->apply(arguments, arguments->documentURL.has_value());
                auto& signal = WindowManager::shared().openWindowSignal;
                signal = !signal.get();
            } else {
                popNavigationStack(m_currentBundle);
            }
            return true;
        }
    }

    const SettingsBundleRef pane = this->pane(identifier);
    if (!pane) {
        log.error(identifier + QStringLiteral(" is nil or not in bundleMap!"));
        return false;
    }

    if (pane->requiresSignIn() && !accountServices().hasPrimaryAccount()) {
        if (arguments) {
            m_openArgumentStash.insert(pane->identifier, arguments);
        } else {
            m_openArgumentStash.remove(pane->identifier);
        }
        appServices().showAccountSignInAlert(pane);
        return false;
    }

    m_selectedBundleID = identifier;
    OpenBundleArgumentsRef effective = arguments ? arguments : m_openArgumentStash.value(pane->identifier);
    m_openArgumentStash.remove(pane->identifier);

    if (m_currentBundle && m_currentBundle->object()) {
        // The reply may come at once or later, on any thread; it counts once, and only while this
        // pane is still the one asked for.
        auto replied = std::make_shared<std::atomic_bool>(false);
        auto proceed = m_lifetime.guarded([this, pane, effective](bool agreed) {
            if (!agreed) return;
            if (m_selectedBundleID != pane->identifier) {
                AppLog::shared().log(QStringLiteral("Not loading ") + pane->identifier
                    + QStringLiteral(": another pane was selected meanwhile"));
                return;
            }
            load(pane, effective);
        });
        m_currentBundle->object()->shouldUnselect([replied, proceed](bool agreed) mutable {
            if (replied->exchange(true)) return;
            if (lodrin::dispatch::isMainThread()) {
                proceed(agreed);
            } else {
                lodrin::dispatch::mainAsync([proceed, agreed]() mutable { proceed(agreed); });
            }
        });
        return true;
    }
    load(pane, effective);
    return true;
}

// -------------------------------------------------------------------------------------------------
// Lookups

SettingsBundleRef PPCenter::bundleForURLScheme(const QString& scheme) const
{
    for (const auto& pane : m_availablePanes.get()) {
        if (!pane) continue;
        const auto schemes = pane->urlSchemes();
        if (schemes && schemes->contains(scheme)) return pane;
    }
    // The pages in a fixed order (by identifier), so that the same page answers every time.
    QStringList pages = m_embeddedBundles.keys();
    pages.sort();
    for (const QString& page : std::as_const(pages)) {
        const auto& pane = m_embeddedBundles.value(page);
        const auto schemes = pane->urlSchemes();
        if (schemes && schemes->contains(scheme)) return pane;
    }
    return nullptr;
}

SettingsBundleRef PPCenter::bundle(const std::optional<QString>& identifier, bool prefixMatch)
{
    if (!identifier || identifier->isEmpty()) return nullptr;
    if (const SettingsBundleRef exact = m_ppBundleMap.value(*identifier)) return exact;
    if (!prefixMatch) return nullptr;

    // Prefixes count only up to a separator: a registered pane whose identifier begins the given one
    // up to "*" or ":" (the host of "<id>*<uuid>", the extension of "<id>:<scene>"), the longest
    // first; else a personality pane of the given identifier ("<id>*<uuid>", never a scene entry),
    // the smallest key first.
    const auto isSeparator = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char(':'); };
    QString enclosing;
    QString personality;
    for (auto it = m_ppBundleMap.cbegin(); it != m_ppBundleMap.cend(); ++it) {
        const QString& key = it.key();
        if (key.isEmpty()) continue;
        if (key.size() < identifier->size()) {
            if (identifier->startsWith(key) && isSeparator(identifier->at(key.size()))
                && (key.size() > enclosing.size() || (key.size() == enclosing.size() && key < enclosing)))
                enclosing = key;
        } else if (key.size() > identifier->size()) {
            if (key.startsWith(*identifier) && key.at(identifier->size()) == QLatin1Char('*')
                && !key.contains(QLatin1Char(':')) && (personality.isEmpty() || key < personality))
                personality = key;
        }
    }
    if (!enclosing.isEmpty()) return m_ppBundleMap.value(enclosing);
    if (!personality.isEmpty()) return m_ppBundleMap.value(personality);
    return nullptr;
}

SettingsBundleRef PPCenter::bundleHostingLegacyID(const QString& identifier) const
{
    QStringList keys = m_ppBundleMap.keys();
    keys.sort();
    for (const QString& key : std::as_const(keys)) {
        const SettingsBundleRef pane = m_ppBundleMap.value(key);
        if (pane && pane->hostedBundles().value_or(QStringList()).contains(identifier)) return pane;
    }
    return nullptr;
}

SettingsBundleRef PPCenter::pane(const QString& identifier) const
{
    if (SettingsBundleRef registered = m_ppBundleMap.value(identifier)) return registered;
    return m_embeddedBundles.value(identifier);
}

SettingsBundleRef PPCenter::availablePane(const SettingsBundleRef& bundle) const
{
    if (!bundle) return nullptr;
    const QList<SettingsBundleRef> panes = m_availablePanes.get();
    if (indexOfIdentifier(panes, bundle->identifier) >= 0) return bundle;
    const QString personalityPrefix = bundle->identifier + QLatin1Char('*');
    for (const auto& pane : panes) {
        if (pane && pane->identifier.startsWith(personalityPrefix)) return pane;
    }
    return m_embeddedBundles.value(bundle->identifier);
}

void PPCenter::makeInitialBundle()
{
    // A pane loaded, or one on its way, is not replaced by the initial pane.
    if (m_currentBundle || m_loadingBundle) return;
    const QString identifier = initialBundleID();
    if (m_ppBundleMap.contains(identifier)) {
        selectBundle(identifier, nullptr);
        return;
    }

    // The pane that a discovery under way already made for it (registered only when discovery ends),
    // else one built from its bundle.
    QString error;
    std::shared_ptr<PPExtensionBundle> pane = m_discoveredInitialPane;
    if (!pane) {
        pane = PPExtensionBundle::fromBundlePath(lodrin::paths::toReal(initialBundlePath()), &error);
        // Discovery has not seen it yet; the administrator's policy holds for it all the same.
        if (pane && isDisabledByMDM(pane->identifier)) setPolicyDisabled(pane, true);
    }
    if (!pane) {
        initialPaneIsMissing(error);
        return;
    }
    m_initialPaneAwaited = false;
    m_initialBundle = pane;
    m_currentBundle = pane;
    m_currentBundleStale = false;
    m_selectedBundleID = pane->id;
    AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("AppearanceBundle instantiate start"));
    // Loaded like any other pane from here on (a disabled one shows its notice), without the checks
    // of load(): the initial pane must not be refused.
    beginLoad(pane, nullptr);
    addPanes({ pane });
}

void PPCenter::initialPaneIsMissing(const QString& error)
{
    // Discovery may still find it elsewhere (another extension folder): it is asked for again when
    // discovery ends.
    if (!m_sidebarIsReady) {
        m_initialPaneAwaited = true;
        return;
    }
    m_initialPaneAwaited = false;
    if (!m_initialPaneMissing.get()) {
        AppLog::shared().error(QStringLiteral("The initial pane %1 is not among the panes found (%2: %3): the window "
                                              "opens without a pane")
                                   .arg(initialBundleID(), initialBundlePath(), error));
        m_initialPaneMissing = true;
    }
    if (m_currentBundleFinal.get()) return;
    // The detail area stays empty and the window opens with the sidebar: the first pane's outcome is
    // known, and the rest of start-up need not wait for one.
    showWindowIfReady(false);
    endExtendedLaunch();
}

// -------------------------------------------------------------------------------------------------
// Loading

void PPCenter::load(const SettingsBundleRef& bundle, const OpenBundleArgumentsRef& arguments)
{
    if (!bundle) return;
    const QString identifier = bundle->identifier;

    if (!bundle->canLoad() && !m_failedPrefPanes.contains(identifier)) m_failedPrefPanes.append(identifier);
    if (m_failedPrefPanes.contains(identifier)) {
        firstPaneCannotBeShown();
        presentAlert(
            [bundle] { appServices().showAlert(localizedString(QStringLiteral("Preferences Error")), {}, bundle); });
        return;
    }
    if (!bundle->hasRemoteView()) {
        firstPaneCannotBeShown();
        presentAlert([label = bundle->iconLabel().get()] {
            appServices().showAlert(
                localizedString(QStringLiteral("CouldNotLoad_ArchMisMatch "), { label }), std::nullopt, nullptr);
        });
        m_failedPrefPanes.append(identifier);
        return;
    }
    beginLoad(bundle, arguments);
}

void PPCenter::beginLoad(const SettingsBundleRef& bundle, const OpenBundleArgumentsRef& arguments)
{
    const quint64 generation = ++m_loadGeneration;
    m_loadingBundle = bundle;
    m_hostedBeforeInstantiation = false;
    m_argumentsForLoad.reset();

    if (bundle->isDisabled().get()) {
        // Shown at once with its notice, never loaded. It never reports hosting, so it counts as having
        // begun to host as soon as it is current: it is published as the shown pane, asks for the
        // window and, as the first pane shown, ends the extended launch. Not being loaded, it is
        // loaded when it is chosen again (it hosts then, once it is turned on).
        mainTask([this, bundle, generation] {
            if (generation != m_loadGeneration) return;
            m_loadingBundle.reset();
            m_argumentsForLoad.reset();
            removeUndoActions(m_currentBundle);
            m_currentBundle = bundle;
            m_currentBundleStale = true;
            bundleDidBeginHosting(bundle);
        });
        return;
    }

    m_instantiations.push_back({ bundle, generation });
    // The completion comes on any thread; the rest happens on the main queue.
    bundle->instantiate(arguments, [queue = m_lifetime.mainQueue(), this, bundle, arguments, generation] {
        queue([this, bundle, arguments, generation] { bundleDidInstantiate(bundle, arguments, generation); });
    });
}

void PPCenter::bundleDidInstantiate(
    const SettingsBundleRef& bundle, const OpenBundleArgumentsRef& arguments, quint64 generation)
{
    forgetInstantiation(generation);
    if (generation != m_loadGeneration) {
        AppLog::shared().log(QStringLiteral("Dropping an earlier instantiation of ") + bundle->identifier);
        return;
    }
    m_loadingBundle.reset();

    removeUndoActions(m_currentBundle);

    const bool legacyWidth = bundle->usesLegacyWidth();
    if (legacyWidth != m_usesLegacyWidth.get()) m_usesLegacyWidth = legacyWidth;
    if (legacyWidth) {
        const auto minimum = bundle->minimumWidth();
        if (minimum && *minimum <= (standardContentWidth() - 215.0) - 1.0) m_usesLegacyWidth = false;
    }

    m_currentBundle = bundle;
    m_currentBundleStale = false;
    if (arguments && arguments->historyEvent) m_historyNavigationEvent.send(bundle->identifier);

    lodrin::prefs::Domain defaults(managedPreferenceDomain());
    defaults.remove(kCurrentExtensionURL);
    if (const auto path = bundle->extensionBundlePath()) defaults.setValue(kCurrentExtensionURL, *path);

    if (const SettingsBundleRef host = bundleHostingLegacyID(bundle->identifier)) {
        host->setHasPushedContent(true);
        navigationStackDidChange(host);
    }

    // Selections of the pane while it was loading: the newest one's arguments.
    if (const auto later = std::exchange(m_argumentsForLoad, nullptr))
        bundle->apply(later, later->documentURL.has_value());
    // The pane reported hosting before its instantiation ended: it is shown now.
    if (std::exchange(m_hostedBeforeInstantiation, false)) setCurrentBundleFinal(bundle);
}

void PPCenter::bundleDidFailToInstantiate(const SettingsBundleRef& bundle, const QString& reason)
{
    if (!bundle) return;
    AppLog::shared().error(bundle->identifier + QStringLiteral(" did not load: ") + reason);
    if (takeInstantiation(bundle) != m_loadGeneration) {
        AppLog::shared().log(QStringLiteral("The failed instantiation of ") + bundle->identifier
            + QStringLiteral(" belongs to an earlier load, ignoring"));
        return;
    }
    m_loadingBundle.reset();
    m_argumentsForLoad.reset();
    m_hostedBeforeInstantiation = false;
    // The pane shown so far gave its place in the host view to this one: it is loaded anew when chosen.
    m_currentBundleStale = true;
    firstPaneCannotBeShown();
}

void PPCenter::bundleHostingDidFail(const SettingsBundleRef& bundle, const QString& message)
{
    if (!bundle) return;
    const bool shown = m_currentBundle && isHostedBy(*m_currentBundle, *bundle);
    const bool loading = m_loadingBundle && isHostedBy(*m_loadingBundle, *bundle);
    if (shown) m_currentBundleStale = true;
    if (shown || loading) firstPaneCannotBeShown();
    // What happened, and how to get the pane back: choosing it again loads it anew.
    const QString name = (shown ? m_currentBundle : bundle)->iconLabel().get();
    presentAlert([message, name] {
        appServices().showAlert(message, localizedString(QStringLiteral("PANE_CHOOSE_TO_REOPEN "), { name }), nullptr);
    });
}

std::optional<QString> PPCenter::loadingBundleID() const
{
    if (!m_loadingBundle) return std::nullopt;
    return m_loadingBundle->identifier;
}

std::optional<quint64> PPCenter::takeInstantiation(const SettingsBundleRef& bundle)
{
    const auto it = std::find_if(m_instantiations.begin(), m_instantiations.end(),
        [&](const Instantiation& instantiation) { return instantiation.bundle.lock() == bundle; });
    if (it == m_instantiations.end()) return std::nullopt;
    const quint64 generation = it->generation;
    m_instantiations.erase(it);
    return generation;
}

void PPCenter::forgetInstantiation(quint64 generation)
{
    std::erase_if(m_instantiations, [generation](const Instantiation& instantiation) {
        return instantiation.generation == generation || instantiation.bundle.expired();
    });
}

void PPCenter::firstPaneCannotBeShown()
{
    if (m_finishedExtendedAppLaunch.get()) return;
    showWindowIfReady(true);
    endExtendedLaunch();
}

void PPCenter::showInitialPaneIfNoneLoads()
{
    // Once start-up is over, its final step has put up the initial pane where none was loaded.
    if (m_finishedExtendedAppLaunch.get() || m_startUpIsOver || m_currentBundle || m_loadingBundle) return;
    makeInitialBundle();
}

void PPCenter::presentAlert(std::function<void()> alert)
{
    if (!m_sidebarIsReady) {
        m_alertsAwaitingWindow.push_back(std::move(alert));
        return;
    }
    mainTask(std::move(alert));
}

// -------------------------------------------------------------------------------------------------
// Window request and hosting

void PPCenter::showWindowIfReady(bool force)
{
    auto& log = AppLog::shared();
    if (!m_sidebarIsReady) {
        log.error(QStringLiteral("Show window request but sidebar is not ready!"));
        m_showWindowWhenSidebarIsReady = true;
        return;
    }
    auto& signal = WindowManager::shared().openWindowSignal;
    log.log(QStringLiteral("openWindowSignal: ") + yesNo(signal.get()) + QStringLiteral(" force:") + yesNo(force));
    if (!signal.get() || force) {
        signal = !signal.get();
        m_showWindowWhenSidebarIsReady.reset();
        log.event(SignpostType::appLaunch, QStringLiteral("Show window"));
    }
}

void PPCenter::bundleDidBeginHosting(const SettingsBundleRef& bundle)
{
    if (!bundle) return;
    AppLog::shared().log(bundle->identifier);
    showWindowIfReady(true);
    endExtendedLaunch();
    // The report concerns the load in flight when its pane is hosted so: the pane shown may be hosted
    // by the same extension (two personality panes of one host), and hosting can begin before the
    // instantiation's completion has come back to the main queue.
    if (m_loadingBundle && isHostedBy(*m_loadingBundle, *bundle)) {
        m_hostedBeforeInstantiation = true;
    } else if (m_currentBundle && isHostedBy(*m_currentBundle, *bundle)) {
        setCurrentBundleFinal(m_currentBundle);
    }
}

void PPCenter::endExtendedLaunch()
{
    if (m_finishedExtendedAppLaunch.get()) return;
    m_finishedExtendedAppLaunch = true;
    if (m_initPersonalityExtensions && m_initConditionalExtensions) {
        startDelayedInitSoon([this] {
            if (!m_delayedInitStarted) delayedInit(m_initPersonalityExtensions, m_initConditionalExtensions);
        });
    }
}

void PPCenter::navigationStackDidChange(const SettingsBundleRef& bundle)
{
    AppLog::shared().log(QString());
    m_navigationStackDidChange.send(bundle);
}

void PPCenter::popNavigationStack(const SettingsBundleRef& bundle)
{
    if (!bundle) return;
    auto& log = AppLog::shared();
    const SettingsBundleRef shown = m_currentBundleFinal.get();
    if (!shown) {
        log.error(QStringLiteral("Should never happen!"));
        return;
    }
    if (shown->id == bundle->id) {
        bundle->popNavigationStack();
        return;
    }
    const auto container = containerBundleID(shown->id);
    if (!container || *container != bundle->id) {
        log.error(QStringLiteral("Do not know how to pop stack for ") + bundle->id);
        return;
    }
    if (m_currentBundle && m_currentBundle->id != bundle->id) {
        selectBundle(bundle->id, nullptr);
        bundle->setHasPushedContent(false);
        navigationStackDidChange(bundle);
        return;
    }
    log.error(QStringLiteral("currentBundle and currentBundleFinal differ. Error in flow above."));
}

// -------------------------------------------------------------------------------------------------
// Available panes

void PPCenter::addPanes(const QList<SettingsBundleRef>& panes)
{
    QList<SettingsBundleRef> list = m_availablePanes.get();
    QSet<QString> listed;
    listed.reserve(list.size() + panes.size());
    for (const auto& pane : std::as_const(list))
        listed.insert(pane->identifier);
    QList<SettingsBundleRef> added;
    for (const auto& pane : panes) {
        if (!pane) continue;
        registerOffered(pane);
        if (listed.contains(pane->identifier)) continue;
        listed.insert(pane->identifier);
        added.append(pane);
    }
    QList<PaneListChange> changes;
    appendRows(list, added, changes);
    publishAvailablePanes(list, std::move(changes));
}

void PPCenter::registerAndSetPane(const SettingsBundleRef& bundle, bool available)
{
    if (!bundle) return;
    registerAndSetPanes({ { bundle, available } });
}

void PPCenter::registerAndSetPanes(const QList<std::pair<SettingsBundleRef, bool>>& panes)
{
    QList<SettingsBundleRef> list = m_availablePanes.get();
    QList<PaneListChange> changes;
    QList<SettingsBundleRef> added;
    for (const auto& [bundle, available] : panes) {
        if (!bundle) continue;
        registerOffered(bundle);
        if (available) {
            if (indexOfIdentifier(list, bundle->identifier) < 0 && indexOfIdentifier(added, bundle->identifier) < 0)
                added.append(bundle);
            continue;
        }
        appendRows(list, std::exchange(added, {}), changes);
        removeRows(list, bundle->identifier, changes);
        sidebarServices().clearBundle(bundle->identifier);
    }
    appendRows(list, added, changes);
    publishAvailablePanes(list, std::move(changes));
}

void PPCenter::setPane(const SettingsBundleRef& bundle, bool available)
{
    if (!bundle) return;
    QList<SettingsBundleRef> list = m_availablePanes.get();
    QList<PaneListChange> changes;
    if (available) {
        // One entry per identifier: a second object for a listed identifier is not added.
        if (indexOfIdentifier(list, bundle->identifier) >= 0) return;
        appendRows(list, { bundle }, changes);
    } else {
        removeRows(list, bundle->identifier, changes);
    }
    publishAvailablePanes(list, std::move(changes));
}

void PPCenter::appendAvailablePanes(const QList<SettingsBundleRef>& panes)
{
    QList<SettingsBundleRef> list = m_availablePanes.get();
    QList<PaneListChange> changes;
    appendRows(list, panes, changes);
    publishAvailablePanes(list, std::move(changes));
}

void PPCenter::removeAvailablePane(const QString& identifier)
{
    QList<SettingsBundleRef> list = m_availablePanes.get();
    QList<PaneListChange> changes;
    removeRows(list, identifier, changes);
    publishAvailablePanes(list, std::move(changes));
}

void PPCenter::availablePaneDidChange(const QString& identifier)
{
    const QList<SettingsBundleRef> list = m_availablePanes.get();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->identifier == identifier)
            m_availablePanesChanges.send(PaneListChange { PaneListChange::Kind::changed, i, 1, list });
    }
}

void PPCenter::publishAvailablePanes(const QList<SettingsBundleRef>& panes, QList<PaneListChange> changes)
{
    LODRIN_ASSERT(lodrin::dispatch::isMainThread(), return );
    m_availablePanes = panes;
    for (const auto& change : std::as_const(changes))
        m_availablePanesChanges.send(change);
}

void PPCenter::registerOffered(const SettingsBundleRef& bundle)
{
    const QString& identifier = bundle->identifier;
    if (m_ppBundleMap.contains(identifier)) return;
    m_ppBundleMap.insert(identifier, bundle);
    // A pane registered anew (reinstalled, or back after it was removed) may try to load again.
    m_failedPrefPanes.removeAll(identifier);
}

void PPCenter::prefPaneAvailabilityChanged(const QString& identifier, bool available)
{
    const SettingsBundleRef pane = m_ppBundleMap.value(identifier);
    if (!pane) return;
    if (!available && m_currentBundle == pane) selectBundle(initialBundleID(), nullptr);
    setPane(pane, available);
}

bool PPCenter::isSelectable(const QString& identifier)
{
    if (m_ppDisabledBundleMap.isEmpty()) return true;
    SettingsBundleRef disabled = m_ppDisabledBundleMap.value(identifier);
    // A personality pane is off while its host is; the notice names the pane the user asked for.
    if (const SettingsBundleRef pane = m_ppBundleMap.value(identifier); !disabled && pane) {
        const SettingsBundleRef host = pane->personalityHost();
        if (host && m_ppDisabledBundleMap.contains(host->identifier)) disabled = pane;
    }
    if (!disabled) return true;
    presentAlert([label = disabled->iconLabel().get()] {
        appServices().showAlert(localizedString(QStringLiteral("PREF_PANE_HIDDEN_TITLE "), { label }),
            localizedString(QStringLiteral("MDMDisabledSettingsPane")), nullptr);
    });
    return false;
}

void PPCenter::updateSidebar(const QList<SidebarItem>& items, const QString& identifier, bool updateSX)
{
    auto& log = AppLog::shared();
    log.log(identifier + QLatin1Char(' ') + lodrin::extensions::describe(items));
    const bool hostDisabled = m_ppDisabledBundleMap.contains(identifier);

    if (const SettingsBundleRef host = m_ppBundleMap.value(identifier); host && host->canHostPersonalityPanes()) {
        QList<SettingsBundleRef> existing;
        for (const auto& pane : m_availablePanes.get()) {
            if (pane && pane->personalityHost() && pane->hostIdentifier == host->identifier) existing.append(pane);
        }

        if (updateSX) searchIndexServices().removeSearchableItems(host->identifier + QStringLiteral(".title"));

        for (const SidebarItem& item : items) {
            bool matched = false;
            for (qsizetype i = existing.size() - 1; i >= 0; --i) {
                const auto pane = existing.at(i);
                const auto represented = pane->representedSidebarItem();
                if (!represented || represented->uuid != item.uuid) continue;
                existing.removeAt(i);
                matched = true;
                pane->update(item);
                pane->markDisabled(hostDisabled);
                availablePaneDidChange(pane->identifier);
                if (updateSX) {
                    if (const auto entry = pane->titleSearchEntry()) {
                        log.log(QStringLiteral("Update title item ") + entry->uniqueIdentifier);
                        searchIndexServices().addSearchableItems({ *entry });
                    }
                }
            }
            if (matched) continue;

            const SettingsBundleRef pane = host->makePersonalityPane(item);
            if (!pane) continue;
            pane->update(item);
            pane->markDisabled(hostDisabled);
            if (!m_ppBundleMap.contains(pane->identifier)) m_ppBundleMap.insert(pane->identifier, pane);
            appendAvailablePanes({ pane });
            if (updateSX) {
                if (const auto entry = pane->titleSearchEntry()) {
                    log.log(QStringLiteral("SX add title item ") + entry->uniqueIdentifier);
                    searchIndexServices().addSearchableItems({ *entry });
                }
            }
        }

        for (const auto& gone : std::as_const(existing)) {
            if (m_selectedBundleID == gone->identifier) selectBundle(initialBundleID(), nullptr);
        }
        for (const auto& gone : std::as_const(existing)) {
            removeAvailablePane(gone->identifier);
            m_ppBundleMap.remove(gone->identifier);
        }
    }

    const bool trustedEventWaited = m_pendingTrustedKE.has_value();
    if (m_pendingTrustedKE && hostIdentifier(m_pendingTrustedKE->identifier) == identifier) {
        const PendingTrustedKE waiting = *m_pendingTrustedKE;
        handleTrustedKE(waiting.identifier, waiting.arguments, nullptr, waiting.source);
    }
    // A waiting link may name the host (or an alias of it): the rows are what it waits for. As at a
    // readiness step, a waiting trusted event goes first.
    if (!trustedEventWaited) replayWaitingOpenURL();
}

void PPCenter::updateSidebar(const SettingsBundleRef& forRemoved)
{
    if (!forRemoved) return;
    AppLog::shared().log(forRemoved->id);
    removeTitleEntries(forRemoved);
    if (m_selectedBundleID == forRemoved->identifier) selectBundle(initialBundleID(), nullptr);
    removeAvailablePane(forRemoved->identifier);
    m_ppBundleMap.remove(forRemoved->identifier);
}

void PPCenter::removeUndoActions(const SettingsBundleRef& bundle)
{
    if (!bundle || !m_undoManager) return;
    const SettingsBundleRef host = bundle->personalityHost();
    m_undoManager->removeAllActions(host ? host.get() : bundle.get());
}

} // namespace tessary
