// The pane center's state, construction, observers, initial pane, readiness and delayed start-up.
#include "PPCenter.h"

#include "tessary/panes/InstallAssistant.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/FeatureFlags.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/System.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include <QMetaType>

#include <mutex>
#include <utility>

namespace tessary {

namespace {

const QString kGeneralSettings = QStringLiteral("com.kelvane.pravell.GeneralSettings");
const QString kPrivacySecurity = QStringLiteral("com.kelvane.settings.PrivacySecurity.extension");
const QString kPasswords = QStringLiteral("com.kelvane.Passwords-Settings.extension");
const QString kProfileChanged = QStringLiteral("LDProfilePreferencesChangedNotification");
const QString kProfileTypes = QStringLiteral("ProfileTypes");

// A string user default of the application; none when unset or of another type.
std::optional<QString> stringDefault(const QString& key)
{
    lodrin::prefs::Domain domain(PPCenter::managedPreferenceDomain());
    const QVariant value = domain.value(key);
    // A number or boolean stored under the key counts as unset; it is not turned into text.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// On an internal variant, the string user default; otherwise the switch decides.
QString initialValue(const QString& key, const QString& whenNewOrder, const QString& otherwise)
{
    if (lodrin::system::isInternalBuild()) {
        if (auto value = stringDefault(key)) return *value;
    }
    // An internal build gets here too when its default is unset or not a string.
    return isEnabled(FeatureFlags::newTopLevelOrder) ? whenNewOrder : otherwise;
}

// The identifiers of extension records in the form ["a", "b"].
QString describeIdentifiers(const QList<lodrin::extensions::SettingsExtension>& extensions)
{
    // No extensions give "[]".
    QStringList quoted;
    for (const auto& extension : extensions)
        quoted.append(QLatin1Char('"') + extension.id() + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// -------------------------------------------------------------------------------------------------
// WindowManager

WindowManager& WindowManager::shared()
{
    // Made on the first call and not deleted here, so references handed out stay valid while the
    // process shuts down.
    static WindowManager* instance = new WindowManager();
    return *instance;
}

// -------------------------------------------------------------------------------------------------
// Construction

PPCenter& PPCenter::shared()
{
    // The instance is not deleted here, so its destructor does not run at process exit. The
    // cleanup there serves centers that are made and destroyed by their owner.
    static PPCenter* instance = new PPCenter();
    return *instance;
}

PPCenter::PPCenter()
    : PPCenter(Options {})
{
}

// Members are initialized in the order the class declares them, not the order written here.
// m_options must stay declared before m_installAssistant, and m_embeddedBundlesMap before
// m_embeddedBundleIDs, since each second one is computed from the first.
PPCenter::PPCenter(Options options)
    : m_options(std::move(options))
    , m_installAssistant(m_options.installAssistant)
    , m_embeddedBundlesMap(makeEmbeddedBundlesMap())
    , m_embeddedBundleIDs(flattenEmbeddedBundleIDs(m_embeddedBundlesMap))
{
    // The center is installed as the pane services before observers and discovery start, because
    // panes made from then on reach it through those services.
    setPaneCenter(this);
    installObservers();
    if (m_options.startDiscovery) discoverExtensions();
}

PPCenter::~PPCenter()
{
    // Ending the lifetime comes first: closures already posted through mainTask() or wrapped by
    // guarded() capture this, and must find the center gone rather than run on a half-destroyed
    // object. Timers and observers are then stopped while the members they use still exist.
    m_lifetime.end();
    m_delayedInitPause.cancel();
    m_hostingFallback.cancel();
    m_firstPaneWait.cancel();
    m_cancellables.clear();
    m_notifObservers.clear();
    m_profileObserver.cancel();
    uninstallPaneCenter(this);
}

QHash<QString, QStringList> PPCenter::makeEmbeddedBundlesMap()
{
    // These identifiers are the panes filed under the General container. One added here gets a
    // container from containerBundleID() and appears in m_embeddedBundleIDs without further
    // changes.
    QStringList general = {
        QStringLiteral("com.kelvane.Transfer-Reset-Settings.extension"),
        QStringLiteral("com.kelvane.Date-Time-Settings.extension"),
        QStringLiteral("com.kelvane.Quenlor.AboutExtension"),
        QStringLiteral("com.kelvane.Startup-Disk-Settings.extension"),
        QStringLiteral("com.kelvane.Software-Update-Settings.extension"),
        QStringLiteral("com.kelvane.Localization-Settings.extension"),
        QStringLiteral("com.kelvane.LoginItems-Settings.extension"),
        QStringLiteral("com.kelvane.Coverage-Settings.extension"),
        QStringLiteral("com.kelvane.Sharing-Settings.extension"),
        QStringLiteral("com.kelvane.Zephrin-Relvane-Settings.extension"),
        QStringLiteral("com.kelvane.settings.Storage"),
        QStringLiteral("com.kelvane.Chronvale-Settings.extension"),
        QStringLiteral("com.kelvane.Profiles-Settings.extension"),
    };
    // The passwords pane joins the container only while the feature flag hides it in the sidebar.
    // The flag is read once, at construction, since the map is const afterwards.
    if (FFManager::shared().hideInSidebar(kPasswords)) general.append(kPasswords);
    QHash<QString, QStringList> map;
    map.insert(kGeneralSettings, general);
    map.insert(kPrivacySecurity,
        { QStringLiteral("com.kelvane.SecurityImprovements-Settings.extension"),
            QStringLiteral("com.kelvane.Home.PrivacySettingsExtension") });
    return map;
}

QStringList PPCenter::flattenEmbeddedBundleIDs(const QHash<QString, QStringList>& map)
{
    // QHash has no fixed key order, so the lists of different containers may follow each other in
    // either order; within one list the order is kept. Use the result for membership, not for
    // position.
    QStringList ids;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        ids.append(it.value());
    return ids;
}

void PPCenter::mainTask(std::function<void()> fn)
{
    m_lifetime.mainAsync(std::move(fn));
}

void PPCenter::installObservers()
{
    // Profile changes come from the system's management service, which runs as another user.
    m_profileObserver = lodrin::notify::DistributedCenter::shared().addObserver(
        kProfileChanged,
        [this](const lodrin::notify::DistributedNotification& notification) {
            // The change matters only when the notification carries a list of strings that names
            // this application's domain. A missing list, one of another type, or one naming only
            // other domains leaves the panes alone.
            const auto types = lodrin::plist::stringList(notification.userInfo.value(kProfileTypes));
            if (!types || !types->contains(managedPreferenceDomain())) return;
            mainTask([this] { reloadAvailablePanesForMDM(); });
        },
        lodrin::notify::SenderFilter::AnyUser);

    // The loader posts these in process; only the loader this center uses is listened to.
    auto& center = lodrin::notify::Center::defaultCenter();
    // The loader's address is the sender filter, so a center given its own loader through the
    // options does not react to the shared one.
    const void* loader = &prefPanesCenter();
    auto bundleID = [](const lodrin::notify::Notification& notification) -> std::optional<QString> {
        // A notification whose identifier is absent or not a string yields none, and both
        // observers below then ignore it.
        const QVariant value = notification.userInfo.value(QLatin1String(lodrin::prefpanes::kPrefPaneBundleIDKey));
        if (value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString();
    };
    m_notifObservers.push_back(
        center.addObserver(QLatin1String(lodrin::prefpanes::LDPreferencePrefPaneIsAvailableNotification), loader,
            [this, bundleID](const lodrin::notify::Notification& notification) {
                const auto identifier = bundleID(notification);
                if (!identifier) return;
                mainTask([this, identifier = *identifier] {
                    // The lookup happens in the later turn, so it sees the panes registered by
                    // then. An identifier without a registered pane gives a null reference and is
                    // skipped.
                    const SettingsBundleRef pane = m_ppBundleMap.value(identifier);
                    if (pane) setPane(pane, true);
                });
            }));
    m_notifObservers.push_back(
        center.addObserver(QLatin1String(lodrin::prefpanes::LDPreferencePrefPaneUnavailableNotification), loader,
            [this, bundleID](const lodrin::notify::Notification& notification) {
                const auto identifier = bundleID(notification);
                if (!identifier) return;
                mainTask([this, identifier = *identifier] { prefPaneAvailabilityChanged(identifier, false); });
            }));
}

ExtensionMap& PPCenter::extensionMap() const
{
    return m_options.extensionMap ? *m_options.extensionMap : ExtensionMap::shared();
}

lodrin::prefpanes::LDPrefPanesCenter& PPCenter::prefPanesCenter() const
{
    return m_options.prefPanesCenter ? *m_options.prefPanesCenter
                                     : lodrin::prefpanes::LDPrefPanesCenter::sharedPreferencesCenter();
}

InstallAssistant& PPCenter::installAssistant()
{
    if (!m_installAssistant) m_installAssistant = std::make_shared<InstallAssistant>();
    return *m_installAssistant;
}

void PPCenter::resetPendingURLOpenedBundleID()
{
    m_pendingURLOpenedBundleID = std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// Values computed once

QString PPCenter::initialBundleID() const
{
    // The function-local static is shared by all centers of the process and filled at the first
    // call. A user default changed afterwards takes effect at the next launch.
    static const QString value
        = initialValue(QStringLiteral("initialBundleID"), kGeneralSettings, appearancePaneIdentifier);
    return value;
}

QString PPCenter::initialBundlePath() const
{
    // Identifier and path are read from separate defaults. Overriding only one of them on an
    // internal build leaves the other at the value the switch chose, so set both to move the
    // initial pane.
    static const QString value = initialValue(QStringLiteral("initialBundlePath"),
        QStringLiteral("/System/Applications/Tessary.app/PlugIns/GeneralSettings.extension"),
        QStringLiteral("/System/Library/Morvex/Extensions/Appearance.extension"));
    return value;
}

QString PPCenter::managedPreferenceDomain()
{
    return QStringLiteral("com.kelvane.pravell");
}

bool PPCenter::allowHResizing()
{
    if (!m_allowHResizing) {
        bool allow = false;
        if (lodrin::system::isInternalBuild()) {
            lodrin::prefs::Domain domain(managedPreferenceDomain());
            const QVariant value = domain.value(QStringLiteral("tktest"));
            // The stored value must really be a boolean: a string "true" or the number 1 leaves
            // resizing off.
            allow = value.typeId() == QMetaType::Bool && value.toBool();
        }
        m_allowHResizing = allow;
    }
    return *m_allowHResizing;
}

std::optional<float> PPCenter::maxContentWidth()
{
    // Two optionals are nested here. The outer one says whether the width was computed, the inner
    // one whether there is a width at all.
    if (!m_maxContentWidth) {
        std::optional<float> width;
        if (lodrin::system::isInternalBuild()) {
            lodrin::prefs::Domain domain(managedPreferenceDomain());
            bool ok = false;
            const float value = domain.value(QStringLiteral("maxContentWidth")).toFloat(&ok);
            // On an internal build a missing or non-numeric value gives 0, not none; none is the
            // answer of other builds. For example "720" gives 720, and "wide" gives 0.
            width = ok ? value : 0.0f;
        }
        // Assigning an empty width still fills the outer optional, so a result of none is kept too
        // and not computed again.
        m_maxContentWidth = width;
    }
    return *m_maxContentWidth;
}

bool PPCenter::allowDevelopment()
{
    if (!m_allowDevelopment) {
        // An override of false in the options counts as an answer as well; the build is asked only
        // when the option is unset.
        m_allowDevelopment
            = m_options.allowDevelopment ? *m_options.allowDevelopment : lodrin::system::isInternalBuild();
    }
    return *m_allowDevelopment;
}

std::optional<QString> PPCenter::containerBundleID(const QString& forEmbedded) const
{
    for (auto it = m_embeddedBundlesMap.cbegin(); it != m_embeddedBundlesMap.cend(); ++it) {
        if (it.value().contains(forEmbedded)) return it.key();
    }
    return std::nullopt;
}

void PPCenter::setCurrentBundleFinal(const SettingsBundleRef& bundle)
{
    // The old pane is taken before the new one is published, since it is needed afterwards to tell
    // it that it was left.
    const SettingsBundleRef previous = m_currentBundleFinal.get();
    m_currentBundleFinal.set(bundle);
    // A pane shown anew (loaded again after its hosting failed) was not left.
    if (previous && previous != bundle) previous->didUnselect();
    // Undo actions do not outlive a change of pane. They are also dropped when the same pane is
    // shown anew.
    if (m_undoManager) m_undoManager->removeAllActions();
}

// -------------------------------------------------------------------------------------------------
// Readiness

void PPCenter::setSidebarReady(bool isFinal)
{
    AppLog::shared().log(isFinal ? QStringLiteral("true") : QStringLiteral("false"));
    // Set before anything below runs, because the window and the waiting requests depend on the
    // sidebar being ready. Start-up calls this method several times, the last time with isFinal
    // true, so each step must tolerate being repeated.
    m_sidebarIsReady = true;
    if (isFinal) m_startUpIsOver = true;
    // The optional is compared with true, so both unset and false mean that nobody asked for the
    // window early.
    if (m_showWindowWhenSidebarIsReady == true) showWindowIfReady(false);
    // Alerts that waited for the window follow it.
    for (auto& alert : std::exchange(m_alertsAwaitingWindow, {}))
        mainTask(std::move(alert));

    // A waiting trusted event is tried again, and stays in the slot while it finds nothing; else a
    // waiting deep link is.
    const bool trustedEventWaited = m_pendingTrustedKE.has_value();
    if (trustedEventWaited) {
        // A copy is needed because handling the event empties the slot these values come from. No
        // reply is passed: the one stored with the waiting event is picked up there.
        const PendingTrustedKE waiting = *m_pendingTrustedKE;
        if (handleTrustedKE(waiting.identifier, waiting.arguments, nullptr, waiting.source)) showWindowIfReady(false);
    } else {
        replayWaitingOpenURL();
    }
    if (!isFinal) return;

    mainTask([] { appServices().updateBadge(); });
    // The hosts and conditional extensions that start-up asked may still be to answer: what still waits
    // has its last try once they have (completeStartUpIfDone()), which may be now.
    completeStartUpIfDone();
    // Nothing raised the main thread's priority on this platform, so there is nothing to undo here.
    if (!m_currentBundleFinal.get() && !m_initialPaneMissing.get())
        AppLog::shared().error(QStringLiteral("Falling back to Appearance because nothing was loaded?"));
    // Runs on the final call whether or not the error above was logged.
    makeInitialBundle();
    // Nothing began hosting during start-up (the first pane hangs or failed): hosting is what asks for
    // the window, so ask here, or the process would run without one.
    if (!m_finishedExtendedAppLaunch.get()) showWindowIfReady(false);
}

void PPCenter::completeStartUpIfDone()
{
    // Called again whenever one of the awaited answers may have been the last one. Until start-up
    // is over it does nothing, and once complete it does nothing more.
    if (m_startUpIsComplete.get() || !m_startUpIsOver) return;
    // A query that answered after its time limit is still being examined, or an extension asked by
    // start-up has not answered: their panes are yet to come.
    if (m_discovery || m_sidebarItemsQuestionsAsked > 0 || !m_availabilityQuestions.isEmpty()
        || m_availabilityAnswersToCome > 0 || !m_availabilityAnswers.isEmpty())
        return;
    AppLog::shared().log(QStringLiteral("start-up is complete"));
    // Set before the last tries, so a call that comes back here from one of them returns at once.
    m_startUpIsComplete = true;

    // The last try of the requests that still wait, out of their slots: a pane request that finds
    // nothing now is refused, and a deep link is opened or refused; neither is ever dropped.
    if (auto waiting = std::exchange(m_pendingTrustedKE, std::nullopt)) {
        // The slot is already empty here, so the stored reply has to be passed along, unlike in
        // setSidebarReady(), where the slot still holds it.
        if (handleTrustedKE(waiting->identifier, waiting->arguments, waiting->reply, waiting->source))
            showWindowIfReady(false);
    }
    replayWaitingOpenURL();
    // A replay leaves the request in its slot, so it is cleared here by hand.
    m_pendingOpenURL.reset();
}

// -------------------------------------------------------------------------------------------------
// Delayed start-up

struct PPCenter::DelayedInitRun {
    // Shared by the legacy loading callback and the timer after it, which keeps the caller's
    // completion alive across both waits.
    std::function<void()> completion;
};

void PPCenter::delayedInit(std::optional<QList<SettingsExtension>> personalityExtensions,
    std::optional<QList<SettingsExtension>> conditionalExtensions, std::function<void()> completion)
{
    // A second call still runs its completion, and at once, even if the first run has not ended.
    if (m_delayedInitStarted) {
        AppLog::shared().log(QStringLiteral("delayed initialisation already started, ignoring"));
        if (completion) completion();
        return;
    }
    m_delayedInitStarted = true;
    auto& log = AppLog::shared();

    log.event(SignpostType::appLaunch, QStringLiteral("Start updating personality extensions"));
    if (personalityExtensions) {
        log.log(QStringLiteral("personalityExtensions ") + describeIdentifiers(*personalityExtensions));
        for (const auto& extension : *personalityExtensions)
            addPersonalityExtension(extension);
    }
    log.event(SignpostType::appLaunch, QStringLiteral("Start updating conditional extensions"));
    if (conditionalExtensions) {
        log.log(QStringLiteral("conditionalExtensions ") + describeIdentifiers(*conditionalExtensions));
        // Asked a few at a time: the panes whose rows come first in the sidebar first, so that the top
        // of the list settles soonest.
        QStringList identifiers;
        for (const auto& extension : *conditionalExtensions)
            identifiers.append(extension.id());
        // Turns the row order into numbers. With extensions a, b, c and the row order c, a, b, the
        // ranks are c 0, a 1, b 2, and the extensions are asked in the order c, a, b. A repeated
        // identifier keeps its first rank.
        QHash<QString, qsizetype> rank;
        for (const QString& identifier : sidebarServices().inRowOrder(identifiers))
            if (!rank.contains(identifier)) rank.insert(identifier, rank.size());
        QList<SettingsExtension> ordered = *conditionalExtensions;
        // The stable sort leaves extensions of equal rank in the order discovery found them.
        std::stable_sort(ordered.begin(), ordered.end(), [&](const SettingsExtension& a, const SettingsExtension& b) {
            return rank.value(a.id()) < rank.value(b.id());
        });
        for (const auto& extension : std::as_const(ordered))
            addConditionalExtension(extension);
    }
    // A first, non-final readiness: the window and waiting requests can go ahead without the
    // legacy panes, whose loading starts below.
    setSidebarReady(false);

    auto run = std::make_shared<DelayedInitRun>();
    run->completion = std::move(completion);
    log.event(SignpostType::appLaunch, QStringLiteral("Start loading 3rd party"));
    loadLegacy([this, run] { continueDelayedInit(run); });
}

void PPCenter::firstPaneDrawn()
{
    // Only the first drawn frame counts. If it comes before a start is held back, the flag lets
    // startDelayedInitSoon() go ahead without waiting.
    if (m_firstPaneWaitOver) return;
    m_firstPaneWaitOver = true;
    releaseDelayedInit();
}

void PPCenter::startDelayedInitSoon(std::function<void()> start)
{
    // With no limit set, or with the frame already drawn, there is nothing to wait for; the start
    // still runs in a later turn, not inside this call.
    if (!m_firstPaneDrawnLimit || m_firstPaneWaitOver) {
        mainTask(std::move(start));
        return;
    }
    // The start is held until the frame is drawn or the limit passes, whichever comes first. The
    // timer sets the same flag as firstPaneDrawn(), so a frame drawn after the limit does not
    // release anything again.
    m_startAfterFirstPane = std::move(start);
    m_firstPaneWait.cancel();
    m_firstPaneWait = lodrin::dispatch::after(*m_firstPaneDrawnLimit, m_lifetime.guarded([this] {
        m_firstPaneWaitOver = true;
        releaseDelayedInit();
    }));
}

void PPCenter::releaseDelayedInit()
{
    m_firstPaneWait.cancel();
    // Emptying the slot as it is read makes the held start run once; with nothing held this does
    // nothing.
    if (auto start = std::exchange(m_startAfterFirstPane, nullptr)) mainTask(std::move(start));
}

void PPCenter::continueDelayedInit(const std::shared_ptr<DelayedInitRun>& run)
{
    auto& log = AppLog::shared();
    log.event(SignpostType::appLaunch, QStringLiteral("updateViewMenu"));
    sidebarServices().updateViewMenuItems();
    // The legacy panes are registered by now, so a request that found no pane at the first
    // readiness is tried again.
    setSidebarReady(false);
    log.event(SignpostType::appLaunch, QStringLiteral("Done"));

    // The final readiness comes one second later, through a guarded closure. The timer handle is a
    // member so that the destructor can cancel the pause.
    m_delayedInitPause = lodrin::dispatch::after(std::chrono::seconds(1), m_lifetime.guarded([this, run] {
        setSidebarReady(true);
        sidebarServices().updateCacheIfNeeded();
        // The list is published even when it stayed as it was, and removeDuplicates() keeps such
        // repeats from updating the cache again. The subscription lives in m_cancellables until
        // the destructor clears it.
        m_availablePanes.publisher()
            .removeDuplicates()
            .sink([] { sidebarServices().updateCacheIfNeeded(); })
            .store(m_cancellables);
        m_initPersonalityExtensions.reset();
        m_initConditionalExtensions.reset();
        // The completion is optional, and calling an empty std::function would throw.
        if (run->completion) run->completion();
    }));
}

} // namespace tessary
