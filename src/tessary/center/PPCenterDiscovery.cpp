// Extension discovery, and the personality and conditional extensions that it hands on.
//
// Discovery runs once, started by the constructor. The platform's query opens the bundles on library
// threads and hands the identities over on the main queue as it goes; the main thread examines them in
// the query's order while the query still opens the rest, a few per turn of the main queue, so that an
// open request can be handled between them. Nothing here waits for an extension process: the first
// sidebar is built from what the extensions declare, their sidebar representations and the sidebar
// cache; live answers are asked for later and may take as long as they like.
#include "PPCenter.h"

#include "ExtensionDiscovery.h"

#include "tessary/panes/ExtensionAttributes.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/SettingsRepresentation.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/FeatureFlags.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/extensions/ExtensionQuery.h"

#include <QThread>

#include <algorithm>
#include <utility>

namespace tessary {

using lodrin::extensions::AvailabilityType;
using lodrin::extensions::ExtensionIdentity;
using lodrin::extensions::SettingsExtension;
using lodrin::extensions::SidebarItem;

namespace {

// How many identities one turn of the main queue examines before it lets other work in.
constexpr qsizetype kExaminationsPerTurn = 32;

} // namespace

struct PPCenter::DiscoveryRun {
    // Identities handed over by the query, in its order; those before `next` are examined.
    QList<ExtensionIdentity> identities;
    qsizetype next = 0;
    QList<SettingsBundleRef> found;
    QList<SettingsExtension> admitted;
    QList<SettingsExtension> personalityExtensions;
    QList<SettingsExtension> conditionalExtensions;
    std::function<void()> completion;
    // The query has handed over its last identities.
    bool queryComplete = false;
    // The end steps ran once (the query's time limit passed before it completed): what is examined from
    // here on comes late.
    bool late = false;
    bool lateAnnounced = false;
    // Every identity is examined and the last end steps ran.
    bool done = false;
    // A turn that examines more is waiting in the main queue.
    bool examinationPosted = false;
    lodrin::dispatch::TimerHandle queryDeadline;
    // Read once per discovery: the switch is the same for every extension.
    bool extensibleEnablement = false;
    // The administrator's lists, read when the first extension needs them; dropped when they change.
    std::optional<ManagedPolicy> policy;
};

void PPCenter::discoverExtensions(std::function<void()> completion)
{
    if (m_discoveryStarted) {
        AppLog::shared().error(QStringLiteral("extension discovery already ran, ignoring"));
        return;
    }
    m_discoveryStarted = true;

    auto run = std::make_shared<DiscoveryRun>();
    run->completion = std::move(completion);
    run->extensibleEnablement = isEnabled(FeatureFlags::extensible_enablement);
    m_discovery = run;
    auto progress = m_lifetime.guarded([this, run](QList<ExtensionIdentity> identities, bool complete) {
        if (run->late && !std::exchange(run->lateAnnounced, true))
            AppLog::shared().error(QStringLiteral("extension query answered after its time limit, adding it now"));
        run->identities.append(std::move(identities));
        if (complete) {
            run->queryComplete = true;
            run->queryDeadline.cancel();
            if (!run->late)
                AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("_MVQueryController execute done"));
        }
        examineWaiting(run);
    });

    lodrin::extensions::ExtensionQuery query(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier));
    if (m_options.extensionSearchLocations) query.setSearchLocations(*m_options.extensionSearchLocations);
    run->queryDeadline = lodrin::dispatch::after(m_options.queryTimeLimit, m_lifetime.guarded([this, run] {
        if (run->queryComplete || run->late) return;
        AppLog::shared().error(
            QStringLiteral("extension query did not answer in time, going on without its extensions for now"));
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("_MVQueryController execute done"));
        finishDiscovery(run);
    }));
    lodrin::extensions::ExtensionQueryController::executeProgressively(query, std::move(progress));
}

void PPCenter::examineWaiting(const std::shared_ptr<DiscoveryRun>& run)
{
    if (run->done) return;
    for (qsizetype budget = kExaminationsPerTurn; budget > 0 && run->next < run->identities.size(); --budget)
        examine(run, run->identities.at(run->next++));
    if (run->next < run->identities.size()) {
        if (!run->examinationPosted) {
            run->examinationPosted = true;
            mainTask([this, run] {
                run->examinationPosted = false;
                examineWaiting(run);
            });
        }
        return;
    }
    if (run->queryComplete) finishDiscovery(run);
}

void PPCenter::examine(const std::shared_ptr<DiscoveryRun>& run, const ExtensionIdentity& identity)
{
    const auto record = admitExtension(identity, allowDevelopment());
    if (!record) return;
    run->admitted.append(record.value());
    registerExtension(run, record.value());
}

void PPCenter::registerExtension(const std::shared_ptr<DiscoveryRun>& run, const SettingsExtension& record)
{
    auto& log = AppLog::shared();
    const QString& id = record.id();
    const QString& bundleID = id;
    const QVariantMap& attributes = record.settingsAttributes();

    // Legacy identifiers count only for an extension that passed the checks above, and the first
    // extension that registers one keeps it.
    auto& map = extensionMap();
    for (const QString& legacyID :
        legacyIdentifiers(attributes, QLatin1String(attributeKeys::legacyBundleIdentifier))) {
        if (!map.registerLegacyBundleID(legacyID, bundleID)) {
            const auto owner = map.extensionIDForLegacyBundleID(legacyID);
            if (owner && *owner != bundleID)
                log.error(id + QStringLiteral(" cannot take legacy identifier ") + legacyID + QStringLiteral(" from ")
                    + *owner);
        }
    }
    for (const QString& name : legacyIdentifiers(attributes, QLatin1String(attributeKeys::legacyPrefPaneBundleName))) {
        if (!map.registerLegacyBundleName(name, bundleID)) {
            const auto owner = map.extensionIDForLegacyBundleName(name);
            if (owner && *owner != bundleID)
                log.error(
                    id + QStringLiteral(" cannot take legacy bundle name ") + name + QStringLiteral(" from ") + *owner);
        }
    }

    // One pane object per extension: the initial pane that an early open request already built, else
    // the one made here when it is first needed.
    std::shared_ptr<PPExtensionBundle> pane;
    if (m_initialBundle && m_initialBundle->identifier == bundleID) pane = m_initialBundle;
    const auto mainPane = [&] {
        if (!pane) pane = std::make_shared<PPExtensionBundle>(record);
        return pane;
    };

    if (!run->policy) run->policy = readManagedPolicy();
    if (disables(*run->policy, id)) {
        setPolicyDisabled(mainPane(), true);
        log.log(QStringLiteral("Disabling..."));
    }

    if (run->extensibleEnablement) {
        if (const auto aliases = attributeValue<QStringList>(attributes, QLatin1String(attributeKeys::urlAlias))) {
            for (const QString& alias : *aliases)
                m_urlAliases.insert(alias, bundleID);
        }
    }

    if (m_embeddedBundleIDs.contains(bundleID)) {
        m_embeddedBundles.insert(bundleID, mainPane());
        return;
    }
    if (FFManager::shared().hideInSidebar(bundleID)) return;

    log.debug(QStringLiteral("Adding ") + bundleID + QStringLiteral("..."));

    for (const auto& scene : PPExtensionBundle::makeScenePanes(record)) {
        // A scene is part of its extension and carries its disabled mark.
        if (pane && pane->isDisabled().get()) scene->markDisabled(true);
        run->found.append(scene);
    }

    const bool hasPersonalities = record.attribute<bool>(SettingsExtension::Attribute::hasPersonalities) == true;
    const bool isConditional
        = !hasPersonalities && record.attribute<bool>(SettingsExtension::Attribute::providesAvailabilityCheck) == true;
    // A personality host or a conditional extension is asked later through the registry
    // (bundle(record)): the pane made here, disabled or initial, is registered now, so that it is the
    // one asked and the one its personality panes hang on, and it keeps its mark.
    if (pane && (hasPersonalities || isConditional)) registerBundle(pane);
    const auto hostPane = [&]() -> SettingsBundleRef {
        const SettingsBundleRef host = bundle(record);
        return host && host->canHostPersonalityPanes() ? host : nullptr;
    };

    if (hasPersonalities) {
        if (id == accountPaneIdentifier) {
            loadSidebarItems(record);
        } else {
            auto representation = SettingsRepresentation::create(
                record, m_lifetime.guarded([this, id](const std::shared_ptr<SettingsRepresentation>& changed) {
                    AppLog::shared().log(QStringLiteral("notify: ") + id);
                    updateSidebar(changed->sidebarItems().value_or(QList<SidebarItem>()), id, false);
                }));
            if (representation) {
                const auto host = hostPane();
                if (!host) return;
                sidebarServices().disableCachedIdentifier(id);
                if (const auto items = representation->sidebarItems()) updateSidebar(*items, host->identifier, false);
                return;
            }
            run->personalityExtensions.append(record);
        }
        const auto cached = sidebarServices().cachedSidebarItems(id);
        if (cached && !cached->isEmpty()) {
            if (const auto host = hostPane()) {
                const bool disabled = host->isDisabled().get();
                for (const SidebarItem& item : *cached) {
                    const SettingsBundleRef personality = host->makePersonalityPane(item);
                    if (!personality) continue;
                    if (disabled) personality->markDisabled(true);
                    run->found.append(personality);
                }
            }
        }
        return;
    }

    if (isConditional) {
        const auto conditional = mainPane();
        auto representation = SettingsRepresentation::create(
            record, m_lifetime.guarded([this, id](const std::shared_ptr<SettingsRepresentation>& changed) {
                prefPaneAvailabilityChanged(id, changed->isAvailable() == AvailabilityType::available);
            }));
        if (!representation) {
            run->conditionalExtensions.append(record);
            if (sidebarServices().cachedItem(id)) run->found.append(conditional);
            return;
        }
        sidebarServices().disableCachedIdentifier(id);
        if (representation->isAvailable() == AvailabilityType::available) {
            run->found.append(conditional);
        } else {
            registerAndSetPane(conditional, false);
        }
        if (m_ppDisabledBundleMap.contains(id)) conditional->markDisabled(true);
        return;
    }

    const auto own = mainPane();
    // Until discovery ends, an open request that needs the initial pane takes this one rather than
    // building a second pane that would miss what discovery applied to it (its policy mark).
    if (bundleID == initialBundleID()) m_discoveredInitialPane = own;
    run->found.append(own);
}

void PPCenter::finishDiscovery(const std::shared_ptr<DiscoveryRun>& run)
{
    if (run->late) {
        finishLateDiscovery(run);
        return;
    }
    addPanes(run->found);
    run->found.clear();
    m_discoveredInitialPane.reset();
    // Until the query completes, what it still hands over is examined as a late pass.
    run->done = run->queryComplete;
    run->late = !run->queryComplete;
    if (run->done) m_discovery.reset();
    setSidebarReady(false);
    if (!m_finishedExtendedAppLaunch.get()) {
        m_initPersonalityExtensions = run->personalityExtensions;
        m_initConditionalExtensions = run->conditionalExtensions;
        if (m_pendingOpenURL || m_pendingTrustedKE || m_initialPaneAwaited) makeInitialBundle();
        // A first pane that never begins hosting must not hold back the rest of start-up.
        const auto limit = m_firstPaneWaived ? std::chrono::milliseconds(0) : m_options.hostingTimeLimit;
        m_hostingFallback = lodrin::dispatch::after(limit, m_lifetime.guarded([this] {
            if (m_delayedInitStarted || !m_initPersonalityExtensions || !m_initConditionalExtensions) return;
            if (!m_firstPaneWaived)
                AppLog::shared().error(QStringLiteral("no pane began hosting in time, going on with start-up"));
            delayedInit(m_initPersonalityExtensions, m_initConditionalExtensions);
        }));
    } else {
        startDelayedInitSoon([this, personality = run->personalityExtensions,
                                 conditional = run->conditionalExtensions] { delayedInit(personality, conditional); });
    }
    run->personalityExtensions.clear();
    run->conditionalExtensions.clear();
    AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("initial setup is done"));
    if (run->queryComplete) m_admittedExtensions = run->admitted;
    if (run->completion) run->completion();
}

void PPCenter::goOnWithoutAFirstPane()
{
    m_firstPaneWaived = true;
    if (m_delayedInitStarted || !m_initPersonalityExtensions || !m_initConditionalExtensions) return;
    m_hostingFallback.cancel();
    delayedInit(m_initPersonalityExtensions, m_initConditionalExtensions);
}

void PPCenter::finishLateDiscovery(const std::shared_ptr<DiscoveryRun>& run)
{
    run->done = true;
    addPanes(run->found);
    m_discoveredInitialPane.reset();
    m_discovery.reset();
    // Every extension the query found is examined now: search files them.
    m_admittedExtensions = run->admitted;
    // The delayed start-up asks the personality and conditional extensions; once it has begun, these
    // are asked here.
    if (!m_delayedInitStarted && m_initPersonalityExtensions && m_initConditionalExtensions) {
        m_initPersonalityExtensions->append(run->personalityExtensions);
        m_initConditionalExtensions->append(run->conditionalExtensions);
    } else {
        for (const auto& extension : std::as_const(run->personalityExtensions))
            addPersonalityExtension(extension);
        for (const auto& extension : std::as_const(run->conditionalExtensions))
            addConditionalExtension(extension);
    }
    completeStartUpIfDone();
}

QList<SettingsBundleRef> PPCenter::panesOfDiscovery() const
{
    return m_discovery ? m_discovery->found : QList<SettingsBundleRef>();
}

void PPCenter::forgetPolicyOfDiscovery()
{
    if (m_discovery) m_discovery->policy.reset();
}

// -------------------------------------------------------------------------------------------------
// Registry helpers, personality and conditional extensions

SettingsBundleRef PPCenter::bundle(const SettingsExtension& extension)
{
    const QString& key = extension.id();
    if (!m_ppBundleMap.contains(key)) m_ppBundleMap.insert(key, std::make_shared<PPExtensionBundle>(extension));
    return m_ppBundleMap.value(key);
}

void PPCenter::registerBundle(const SettingsBundleRef& bundle)
{
    if (!bundle || m_ppBundleMap.contains(bundle->identifier)) return;
    m_ppBundleMap.insert(bundle->identifier, bundle);
}

void PPCenter::loadSidebarItems(const SettingsExtension& extension)
{
    addPersonalityExtension(extension);
}

void PPCenter::addPersonalityExtension(const SettingsExtension& extension)
{
    const auto pane = bundle(extension);
    if (!pane) return;
    ++m_sidebarItemsQuestionsAsked;
    pane->requestSidebarItems([this, queue = m_lifetime.mainQueue(), id = extension.id(), pane](
                                  lodrin::extensions::Result<QList<SidebarItem>> answer) {
        // An extension that fails or misses its time limit leaves only its own panes out.
        if (!answer) {
            AppLog::shared().error(id + QStringLiteral(" getSidebarItems failed: ") + answer.error().description());
            queue([this] {
                --m_sidebarItemsQuestionsAsked;
                askAvailability();
                completeStartUpIfDone();
            });
            return;
        }
        AppLog::shared().log(id + QStringLiteral(" getSidebarItems ") + describe(answer.value()));
        queue([this, pane, items = answer.value()] {
            --m_sidebarItemsQuestionsAsked;
            if (!pane->didUpdateSidebar()) updateSidebar(items, pane->identifier, true);
            askAvailability();
            completeStartUpIfDone();
        });
    });
}

void PPCenter::addConditionalExtension(const SettingsExtension& extension)
{
    const auto pane = bundle(extension);
    if (!pane) return;
    m_availabilityQuestions.append({ extension.id(), pane });
    askAvailability();
}

void PPCenter::askAvailability()
{
    // The rows of personality hosts come among the rows on the first screen: while one of them is
    // still to answer, the availability questions (whose processes would compete with it) wait, up to
    // a time limit.
    if (m_sidebarItemsQuestionsAsked > 0 && !m_availabilityHoldOver && !m_availabilityQuestions.isEmpty()) {
        if (!m_availabilityHoldTimer.isActive()) m_availabilityHoldTimer.start(availabilityHoldLimit);
        return;
    }
    m_availabilityHoldTimer.stop();
    const int limit
        = std::max(1, m_options.availabilityQuestionsAtOnce.value_or(std::clamp(QThread::idealThreadCount(), 2, 8)));
    while (m_availabilityQuestionsAsked < limit && !m_availabilityQuestions.isEmpty()) {
        const auto [id, pane] = m_availabilityQuestions.takeFirst();
        ++m_availabilityQuestionsAsked;
        ++m_availabilityAnswersToCome;
        const std::function<void()> freeSlot = m_lifetime.guarded([this] {
            --m_availabilityQuestionsAsked;
            askAvailability();
        });
        pane->requestAvailability([this, queue = m_lifetime.mainQueue(), id, pane, freeSlot](
                                      lodrin::extensions::Result<AvailabilityType> answer) {
            if (!answer)
                AppLog::shared().error(id + QStringLiteral(" isAvailable failed: ") + answer.error().description());
            // An answer delivered on the main thread hands its slot on at once: the next extension
            // starts while the answers before it still wait behind the sidebar's work.
            const bool slotFreed = lodrin::dispatch::isMainThread();
            if (slotFreed) freeSlot();
            queue([this, id, pane, answer, slotFreed, freeSlot] {
                if (!slotFreed) freeSlot();
                --m_availabilityAnswersToCome;
                if (!answer) {
                    completeStartUpIfDone();
                    return;
                }
                const AvailabilityType value = answer.value();
                AppLog::shared().log(id + QStringLiteral(" isAvailable ") + lodrin::extensions::describe(value));
                if (m_ppDisabledBundleMap.contains(id)) pane->markDisabled(true);
                switch (static_cast<int>(value)) {
                case 1:
                case 3:
                    m_availabilityAnswers.append({ pane, static_cast<int>(value) == 1 });
                    applyAvailabilityAnswersSoon();
                    break;
                case 0:
                case 2:
                    AppLog::shared().debug(id);
                    break;
                default:
                    break;
                }
                completeStartUpIfDone();
            });
        });
    }
}

void PPCenter::applyAvailabilityAnswersSoon()
{
    // One frame of a 60 Hz screen.
    constexpr std::chrono::milliseconds frame { 16 };
    if (m_availabilityAnswersTimer.isActive()) return;
    const auto since = lodrin::dispatch::now() - m_availabilityAnswersApplied;
    if (since >= frame) {
        applyAvailabilityAnswers();
    } else {
        m_availabilityAnswersTimer.start(frame - since);
    }
}

void PPCenter::applyAvailabilityAnswers()
{
    m_availabilityAnswersTimer.stop();
    m_availabilityAnswersApplied = lodrin::dispatch::now();
    if (!m_availabilityAnswers.isEmpty()) registerAndSetPanes(std::exchange(m_availabilityAnswers, {}));
    completeStartUpIfDone();
}

} // namespace tessary
