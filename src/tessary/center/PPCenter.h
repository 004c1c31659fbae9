#pragma once
// PPCenter: the one registry and controller of panes. It holds every pane bundle by identifier, the
// published list of panes that the sidebar offers, the pane being loaded and the pane being shown, one
// waiting slot for each kind of early open request, and the flags that sequence start-up.
//
// Its state is its own: other subsystems read it through the read-only values below and change it only
// through its operations. A reader that only reads depends on PaneCenterState, the read-only face it
// implements (the offered panes and their changes, the shown pane, the selection, the disabled panes,
// the admitted extensions). What they use:
//   - the sidebar model: availablePanes() for its rows, kept up to date by availablePanesChanges()
//     (row ranges, PaneListChange.h), ppDisabledBundleMap(), selectedBundleID(), navigationStackChanges(),
//     historyNavigationEvents(); isSelectable() and select() when the user picks a row, openURL() with
//     the source `search` for a search result, installAssistant() for its context menu;
//   - the window: currentBundleFinal() for the detail area, usesLegacyWidth(), finishedExtendedAppLaunch(),
//     pendingURLOpenedBundleID() with resetPendingURLOpenedBundleID(), openingDeepLink() with
//     clearOpeningDeepLink(), setUndoManager(), WindowManager::shared().openWindowSignal;
//   - the history: availablePanes() / availablePanesChanges(), historyNavigationEvents(), select();
//   - search: admittedExtensions() (the extensions discovery admitted), availablePanesChanges();
//   - diagnostics: currentBundleFinal(), usesLegacyWidth(), finishedExtendedAppLaunch().
// The pane model reaches the center through PaneCenterServices, which the center installs for itself
// (tessary/services/Services.h). The center's own tests see the inside through PPCenterTestAccess;
// other tests stage a center through tests/tessary/support/CenterStage.h.
//
// Everything here lives on the main thread. The platform libraries that the center uses (extension
// discovery, settings services, the legacy pane loader) answer on the main thread as well, so the
// center's "tasks on the main actor" are closures posted with lodrin::dispatch::mainAsync and its
// timed steps run on the dispatch clock.
//
// The operations are split over several files:
//   PPCenter.cpp           state, construction, observers, initial pane, readiness, delayed start-up
//   ExtensionDiscovery.cpp the find-and-check step of discovery (which extensions are admitted)
//   PPCenterDiscovery.cpp  extension discovery, personality and conditional extensions
//   PPCenterPolicy.cpp     managed policy and device-management requests
//   PPCenterTrustedKE.cpp  trusted open events
//   PPCenterLegacy.cpp     loading legacy panes
//   PPCenterRequests.cpp   selection, lookups, loading and hosting, the list of available panes
//   PPCenterOpenURL.cpp    open requests and deep links
//   PPCenterIndex.cpp      title entries in the desktop search index
#include "PaneCenterState.h"

#include "tessary/panes/ExtensionMap.h"
#include "tessary/panes/OpenBundleArguments.h"
#include "tessary/panes/PPBundle.h"
#include "tessary/panes/PaneListChange.h"
#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/KEDescCodable.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SidebarItem.h"
#include "lodrin/ui/UndoManager.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lodrin::prefpanes {
class LDPrefPanesCenter;
class LDPrefPaneBundle;
} // namespace lodrin::prefpanes

namespace tessary {

class PPExtensionBundle;
class InstallAssistant;

// The signal that opens the main window. Its value means nothing by itself: each change asks the
// application scene to open or bring forward the main window.
class WindowManager : public lodrin::reactive::ObservableObject {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;

    static WindowManager& shared();
    WindowManager() = default;

    Published<bool> openWindowSignal { *this, false };
};

class PPCenter : public lodrin::reactive::ObservableObject, public PaneCenterState, public PaneCenterServices {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;
    using SidebarItem = lodrin::extensions::SidebarItem;
    using SettingsExtension = lodrin::extensions::SettingsExtension;
    using KEDescCodable = lodrin::extensions::KEDescCodable;

    // Where an open request comes from.
    enum class openURLSource { url, coreOrvisk, dock, viewMenu, search };

    // Tells the sender of a trusted open event how it ended: none when it was carried out (the pane
    // selected, or the notice of a pane the administrator turned off shown), else why it was refused.
    using TrustedKEReply = std::function<void(const std::optional<QString>& refusal)>;

    struct PendingTrustedKE {
        QString identifier;
        OpenBundleArgumentsRef arguments;
        TrustedKEReply reply;
        openURLSource source = openURLSource::url;
    };
    struct PendingOpenURL {
        QUrl url;
        // The URL as its sender wrote it (QUrl re-encodes what it parses).
        QString text;
        openURLSource source = openURLSource::url;
        std::optional<KEDescCodable> passThruParams;
        // Tells the requests of the waiting slot apart, so that a replayed one is delivered once.
        quint64 serial = 0;
        // The sender's answer, told once (see openURL).
        std::shared_ptr<TrustedKEReply> reply;
    };

    // How a center is put together. The shared instance uses the defaults; tests give their own.
    struct Options {
        // Start the extension discovery from the constructor.
        bool startDiscovery = true;
        // Real paths of the folders the extension discovery searches; the platform's defaults when
        // none.
        std::optional<QStringList> extensionSearchLocations;
        // The legacy pane loader; the shared one when null. Not owned.
        lodrin::prefpanes::LDPrefPanesCenter* prefPanesCenter = nullptr;
        // The legacy identifier tables; ExtensionMap::shared() when null. Not owned.
        ExtensionMap* extensionMap = nullptr;
        // Overrides allowDevelopment() (tests only; the build decides otherwise).
        std::optional<bool> allowDevelopment;
        // How long the extension query may take before discovery goes on without its answer.
        std::chrono::milliseconds queryTimeLimit { 10000 };
        // How long after discovery the delayed start-up waits for a first pane to begin hosting
        // before it starts without one.
        std::chrono::milliseconds hostingTimeLimit { 30000 };
        // The install assistant; a new one with its defaults when null.
        std::shared_ptr<InstallAssistant> installAssistant;
        // How many conditional extensions are asked for their availability at a time (each question
        // starts the extension's process); the others wait their turn. None: the processor count,
        // from 2 to 8.
        std::optional<int> availabilityQuestionsAtOnce;
    };

    // The process-wide instance: created on first use, kept until the process ends. Main thread.
    static PPCenter& shared();

    PPCenter();
    explicit PPCenter(Options options);
    ~PPCenter() override;
    PPCenter(const PPCenter&) = delete;
    PPCenter& operator=(const PPCenter&) = delete;

    // ---------------------------------------------------------------------------------------------
    // Read-only state (main thread). Published values notify the center's objectWillChange first.

    // Every registered pane by identifier.
    const QHash<QString, SettingsBundleRef>& ppBundleMap() const { return m_ppBundleMap; }
    // What readers follow (PaneCenterState.h).
    const Published<QList<SettingsBundleRef>>& availablePanes() const override { return m_availablePanes; }
    lodrin::reactive::Publisher<PaneListChange> availablePanesChanges() const override
    {
        return m_availablePanesChanges.publisher();
    }
    const QHash<QString, SettingsBundleRef>& ppDisabledBundleMap() const override { return m_ppDisabledBundleMap; }
    // Panes that belong to a container pane and have no sidebar row of their own.
    const QHash<QString, std::shared_ptr<PPExtensionBundle>>& embeddedBundles() const { return m_embeddedBundles; }
    // The pane of an identifier: a registered pane, else one embedded in a container pane; none.
    SettingsBundleRef pane(const QString& identifier) const;
    // The extensions that discovery admitted (their path and trust checks passed), in the order found;
    // none until discovery has examined them all, and none while the extension query has not answered
    // (a late answer sets it when its extensions have been examined). Search files their search items.
    const Published<std::optional<QList<SettingsExtension>>>& admittedExtensions() const override
    {
        return m_admittedExtensions;
    }

    // Three names describe where the user is: selectedBundleID() (asked for), currentBundle() (loaded)
    // and currentBundleFinal() (shown).
    const std::optional<QString>& selectedBundleID() const override { return m_selectedBundleID; }
    const SettingsBundleRef& currentBundle() const { return m_currentBundle; }
    const Published<SettingsBundleRef>& currentBundleFinal() const override { return m_currentBundleFinal; }
    // The identifier whose instantiation is under way, if any.
    std::optional<QString> loadingBundleID() const;
    // Whether the pane asked for last must be loaded anew when it is chosen again (its hosting
    // failed, its load was refused, or it was shown with its turned-off notice).
    bool currentBundleIsStale() const { return m_currentBundleStale; }
    // The shown pane needs the wider legacy layout.
    const Published<bool>& usesLegacyWidth() const { return m_usesLegacyWidth; }
    // A pane whose navigation stack changed.
    lodrin::reactive::Publisher<SettingsBundleRef> navigationStackChanges() const
    {
        return m_navigationStackDidChange.publisher();
    }
    // The identifier of a pane opened from the history, once it has been instantiated.
    lodrin::reactive::Publisher<QString> historyNavigationEvents() const
    {
        return m_historyNavigationEvent.publisher();
    }

    // Start-up: the sidebar was declared ready (never reset), the first pane's outcome is known.
    bool sidebarIsReady() const { return m_sidebarIsReady; }
    // Start-up is over: the sidebar was declared ready for the last time (the delayed start-up ran).
    bool startUpIsOver() const { return m_startUpIsOver; }
    // Start-up is complete: it is over, every extension the query found has been examined (those of an
    // answer that came after the query's time limit too), and the personality hosts and conditional
    // extensions it asked have answered (or failed to). Every pane start-up brings is offered by then,
    // so what the sidebar still shows from its cache without a pane stands for a pane that is gone, and
    // what the sidebar learnt of the panes may replace what the caches kept of the last start. Set once;
    // never before startUpIsOver().
    const Published<bool>& startUpIsComplete() const { return m_startUpIsComplete; }
    // The rest of start-up goes on now, as it does when no pane has begun hosting in time (at once when
    // discovery has ended, else as it ends): for a start that shows no pane (started by the bus and
    // asked for nothing).
    void goOnWithoutAFirstPane();
    const Published<bool>& finishedExtendedAppLaunch() const { return m_finishedExtendedAppLaunch; }
    // The initial pane was asked for and is not among the panes found (a root without it): the window
    // opened without a pane, its detail area empty, and the first pane's outcome is known. Logged once.
    const Published<bool>& initialPaneMissing() const { return m_initialPaneMissing; }
    // The delayed start-up, once the first pane is out, waits until the window has drawn that pane
    // (firstPaneDrawn()), for `limit` on the dispatch clock at most: the work it puts on the main
    // queue (extensions asked and started, the legacy panes loaded) would otherwise come before that
    // frame. The application asks for it before launching; without it the delayed start-up follows
    // at once.
    void awaitFirstPaneDrawn(std::chrono::milliseconds limit) { m_firstPaneDrawnLimit = limit; }
    // The window has drawn the first pane's content.
    void firstPaneDrawn();

    // The pane an own-scheme URL opened; the window moves the focus into it and resets it.
    const Published<std::optional<QString>>& pendingURLOpenedBundleID() const { return m_pendingURLOpenedBundleID; }
    void resetPendingURLOpenedBundleID();
    // True from the opening of a deep link until the window it asked for has opened.
    bool openingDeepLink() const { return m_openingDeepLink; }
    void clearOpeningDeepLink() { m_openingDeepLink = false; }

    // The window's undo manager (not owned; forgotten when it goes); the window hands it over.
    lodrin::ui::UndoManager* undoManager() const override { return m_undoManager.data(); }
    void setUndoManager(lodrin::ui::UndoManager* undoManager) { m_undoManager = undoManager; }
    // Installation and removal of user-supplied legacy panes; made on first use unless the options
    // gave one.
    InstallAssistant& installAssistant();

    // Computed on first read, then kept.
    bool allowHResizing();
    std::optional<float> maxContentWidth();
    bool allowDevelopment();

    // Values of the type, computed once per process.
    QString initialBundleID() const override;
    static QString managedPreferenceDomain();
    // The preference key under which the bundle path of the hosted extension is stored.
    static constexpr const char* kCurrentExtensionURL = "CurrentExtensionURL";

    // The container of an embedded pane, or none.
    std::optional<QString> containerBundleID(const QString& forEmbedded) const;

    // ---------------------------------------------------------------------------------------------
    // Start-up (PPCenter.cpp)

    // Marks the sidebar ready and replays what waited for it; the final call ends start-up, and what
    // still waits then has its last try once start-up is complete.
    void setSidebarReady(bool isFinal);
    // ---------------------------------------------------------------------------------------------
    // Discovery, personality and conditional extensions (PPCenterDiscovery.cpp)

    // Runs once, started by the constructor. The completion runs after its end steps.
    void discoverExtensions(std::function<void()> completion = {});
    // The pane registered under the extension's identifier, an extension pane made and registered when
    // the identifier is free.
    SettingsBundleRef bundle(const SettingsExtension& extension);
    // Registers a pane unless its identifier is taken (the first registration stays).
    void registerBundle(const SettingsBundleRef& bundle);

    // ---------------------------------------------------------------------------------------------
    // Policy (PPCenterPolicy.cpp)

    // Carries out a device-management request.
    void process(const QVariantMap& request) override;
    // Records the policy answer for a pane and brings its mark (and that of its personality panes)
    // into line with both sources.
    void setPolicyDisabled(const SettingsBundleRef& bundle, bool disabled);

    // ---------------------------------------------------------------------------------------------
    // Trusted open events (PPCenterTrustedKE.cpp)

    // True when it called select(). The reply, when given, is told once how the event ended: at once,
    // or when the waiting event is resolved, replaced by a later one or dropped at the end of start-up.
    // A replay of the waiting event answers the reply it waits with. A selection is reported to the
    // analytics as a navigation by the source, as for open requests (url "Open via URL", dock "Dock").
    bool handleTrustedKE(const QString& open, const OpenBundleArgumentsRef& arguments);
    virtual bool handleTrustedKE(const QString& open, const OpenBundleArgumentsRef& arguments,
        const TrustedKEReply& reply, openURLSource source = openURLSource::url);

    // ---------------------------------------------------------------------------------------------
    // Legacy panes (PPCenterLegacy.cpp)

    // Of the maker's own legacy panes only "com.kelvane.Brevanto" is shown; every other maker's is.
    static bool isAdmittedLegacyPane(const lodrin::prefpanes::LDPrefPaneBundle& bundle);

    // ---------------------------------------------------------------------------------------------
    // Requests, lookups, loading and hosting, available panes (PPCenterRequests.cpp). The operations
    // that start-up replays or hands on are virtual, so that tests can watch them.

    // Registers each pane (unless its identifier is taken) and offers it (unless its identifier is
    // listed).
    void addPanes(const QList<SettingsBundleRef>& panes);
    void updateSidebar(const QList<SidebarItem>& items, const QString& identifier, bool updateSX) override;
    void updateSidebar(const SettingsBundleRef& forRemoved);
    void setPane(const SettingsBundleRef& bundle, bool available) override;
    bool isSelectable(const QString& identifier);
    SettingsBundleRef bundle(const std::optional<QString>& identifier, bool prefixMatch) override;
    virtual void makeInitialBundle();
    void popNavigationStack(const SettingsBundleRef& bundle);
    void select(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments) override;
    SettingsBundleRef availablePane(const SettingsBundleRef& bundle) const;
    // `url` as its sender wrote it: the query reaches the pane unchanged, which a QUrl cannot promise
    // (it turns "%41" into "A"). `reply`, when set, is told once how the request ended: none when a pane
    // was chosen for it or an extension took it, else why nothing opens (the pane does not take links
    // from outside, no pane offered has the identifier, a later link replaced it while it waited for
    // start-up); a refusal is logged. A request that waits for start-up is answered when it is
    // delivered or start-up is complete.
    virtual void openURL(const QString& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source,
        const TrustedKEReply& reply = {});
    void openURL(const QUrl& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source);
    void load(const SettingsBundleRef& bundle, const OpenBundleArgumentsRef& arguments);
    virtual void showWindowIfReady(bool force);
    void bundleDidBeginHosting(const SettingsBundleRef& bundle) override;
    void navigationStackDidChange(const SettingsBundleRef& bundle) override;
    void installDidFinish(const QString& bundleID, const QString& path) override;
    void openInstalledPane(const QString& bundleID, const QString& path) override;
    virtual void indexLegacyPanes(const QList<SettingsBundleRef>& panes);
    // select() with its answer: false when the selection was cleared, the pane is unknown or the
    // request waits for an account sign-in.
    bool selectBundle(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments);
    // A pane's instantiation ended without the pane: the load it belongs to is over, when that load is
    // the newest.
    void bundleDidFailToInstantiate(const SettingsBundleRef& bundle, const QString& reason) override;
    // The user is told (once the window can show it); the pane hosted so is shown anew when chosen again.
    void bundleHostingDidFail(const SettingsBundleRef& bundle, const QString& message) override;

    const Options& options() const { return m_options; }
    ExtensionMap& extensionMap() const;
    lodrin::prefpanes::LDPrefPanesCenter& prefPanesCenter() const;

private:
    friend class PPCenterTestAccess;
    struct DiscoveryRun;
    struct DelayedInitRun;

    // Called only inside the center (and by its tests, through PPCenterTestAccess).
    // Container pane identifier -> identifiers of the panes embedded in it.
    const QHash<QString, QStringList>& embeddedBundlesMap() const { return m_embeddedBundlesMap; }
    // Every identifier of every list of embeddedBundlesMap().
    const QStringList& embeddedBundleIDs() const { return m_embeddedBundleIDs; }
    // URL alias -> pane identifier.
    const QHash<QString, QString>& urlAliases() const { return m_urlAliases; }
    // Identifiers of the panes whose loading failed.
    const QStringList& failedPrefPanes() const { return m_failedPrefPanes; }
    // Whether delayedInit() has been started.
    bool delayedInitStarted() const { return m_delayedInitStarted; }
    QString initialBundlePath() const;
    // The second wave of start-up; runs once per launch. The completion runs when it has ended.
    void delayedInit(std::optional<QList<SettingsExtension>> personalityExtensions,
        std::optional<QList<SettingsExtension>> conditionalExtensions, std::function<void()> completion = {});
    // Asks a personality host for its sidebar items (the account pane during discovery).
    void loadSidebarItems(const SettingsExtension& extension);
    void addPersonalityExtension(const SettingsExtension& extension);
    void addConditionalExtension(const SettingsExtension& extension);
    // Sends the waiting availability questions while fewer than the limit are unanswered.
    void askAvailability();
    // Applies the availability answers received so far, together; at most once a frame, so answers
    // that come in close together change the list of available panes once.
    void applyAvailabilityAnswersSoon();
    void applyAvailabilityAnswers();
    // Whether the administrator's managed preferences disable the pane. Reads only the managed layer,
    // anew at each call.
    bool isDisabledByMDM(const QString& identifier) const;
    // Applies the managed preferences again to every registered and embedded pane.
    void reloadAvailablePanesForMDM();
    // Whether policy or a device-management request disables the pane of this identifier.
    bool isDisabledByPolicy(const QString& identifier) const { return m_policyDisabled.contains(identifier); }
    bool isDisabledByRequest(const QString& identifier) const { return m_requestDisabled.contains(identifier); }
    // Loads the legacy panes through the loader, keeps the admitted ones, registers and offers them and
    // writes their index entries. The completion runs on the main thread when that is done.
    void loadLegacy(std::function<void()> completion = {});
    static bool isAcceptedLegacyPane(const lodrin::prefpanes::LDPrefPaneBundle& bundle)
    {
        return isAdmittedLegacyPane(bundle);
    }
    void prefPaneAvailabilityChanged(const QString& identifier, bool available);
    SettingsBundleRef bundleForURLScheme(const QString& scheme) const;
    SettingsBundleRef bundleHostingLegacyID(const QString& identifier) const;

    static QHash<QString, QStringList> makeEmbeddedBundlesMap();
    static QStringList flattenEmbeddedBundleIDs(const QHash<QString, QStringList>& map);
    // Runs the closure on the main queue in a later turn, unless this center is gone by then.
    void mainTask(std::function<void()> fn);
    void installObservers();
    // Examines the identities the query has handed over, a few per turn, and ends discovery once the
    // query is complete and every identity examined.
    void examineWaiting(const std::shared_ptr<DiscoveryRun>& run);
    // Admits one extension (ExtensionDiscovery.h) and registers it.
    void examine(const std::shared_ptr<DiscoveryRun>& run, const lodrin::extensions::ExtensionIdentity& identity);
    // What an admitted extension brings: its legacy identifiers, policy mark and URL aliases, its pane
    // (embedded, hidden, or for the sidebar), its scenes, and its personality or availability answers.
    void registerExtension(const std::shared_ptr<DiscoveryRun>& run, const SettingsExtension& record);
    void finishDiscovery(const std::shared_ptr<DiscoveryRun>& run);
    // Start-up is complete once it is over, no discovery is under way and no question it asked is
    // unanswered (startUpIsComplete()); the requests that still wait have their last try then.
    void completeStartUpIfDone();
    // The administrator's lists that disable panes, as read at one moment (PPCenterPolicy.cpp): a
    // discovery reads them once for every extension, a reload of the policy once for every pane.
    struct ManagedPolicy {
        std::optional<QStringList> disabledTessary;
        std::optional<QStringList> enabledPreferencePanes;
        std::optional<QStringList> disabledPreferencePanes;
    };
    static ManagedPolicy readManagedPolicy();
    bool disables(const ManagedPolicy& policy, const QString& identifier) const;
    // The end of a discovery pass over an extension query's answer that came after its time limit.
    void finishLateDiscovery(const std::shared_ptr<DiscoveryRun>& run);
    // Panes that the discovery under way has made and not registered yet.
    QList<SettingsBundleRef> panesOfDiscovery() const;
    // The administrator's lists have changed: the discovery under way reads them again.
    void forgetPolicyOfDiscovery();
    void continueDelayedInit(const std::shared_ptr<DelayedInitRun>& run);
    // Trusted open events (PPCenterTrustedKE.cpp): empties the waiting slot and gives the reply that
    // learns the outcome of `open`: `reply` and that of the waiting event when it names the same pane
    // (a replay, or the same request again); a waiting event for another pane is told it was replaced.
    TrustedKEReply takeWaitingTrustedKE(const QString& open, const TrustedKEReply& reply);
    // Tells the reply (if any) that the event for `open` was refused, and logs why.
    void refuseTrustedKE(const QString& open, const TrustedKEReply& reply, const QString& reason);
    // Why a trusted open event for `open` found no pane.
    QString trustedKENotFoundReason(const QString& open) const;
    void applyDisabledMark(const SettingsBundleRef& bundle);
    // Drops the undo actions of a pane (a personality pane's are filed under its host's pane).
    void removeUndoActions(const SettingsBundleRef& bundle);
    // Requests (PPCenterRequests.cpp, PPCenterOpenURL.cpp, PPCenterIndex.cpp).
    struct OpenTask;
    // Starts showing a pane under the next load generation: a disabled pane is made current with its
    // notice, any other is instantiated.
    void beginLoad(const SettingsBundleRef& bundle, const OpenBundleArgumentsRef& arguments);
    void bundleDidInstantiate(const SettingsBundleRef& bundle, const OpenBundleArgumentsRef& arguments, quint64 load);
    // The load generation of the oldest unresolved instantiation of the pane, taken off the list.
    std::optional<quint64> takeInstantiation(const SettingsBundleRef& bundle);
    void forgetInstantiation(quint64 generation);
    // The first pane's outcome is known (it is hosted, or it cannot be shown): the extended launch ends
    // and the delayed start-up may run. Once.
    void endExtendedLaunch();
    // Runs the start of the delayed start-up in a later turn, after the first pane's frame when the
    // application waits for it (awaitFirstPaneDrawn()).
    void startDelayedInitSoon(std::function<void()> start);
    void releaseDelayedInit();
    // Before any pane has been shown, a pane that cannot be shown asks for the window, which shows why.
    void firstPaneCannotBeShown();
    // makeInitialBundle() found no initial pane (`error` says why): before discovery has ended it is
    // asked for again then; after, the window opens without a pane (initialPaneMissing()).
    void initialPaneIsMissing(const QString& error);
    // Before a first pane has begun hosting, a request that loads none (it asks for the sign-in, shows
    // the notice of a pane turned off, is refused or waits for a later step of start-up) puts up the
    // initial pane: the rest of start-up waits for a first pane, and the window would show none.
    void showInitialPaneIfNoneLoads();
    // Presents an alert in a later turn; before the sidebar is ready (and so the window), it waits for
    // the window.
    void presentAlert(std::function<void()> alert);
    void performOpenURL(const std::shared_ptr<OpenTask>& task);
    void openOwnScheme(const std::shared_ptr<OpenTask>& task);
    void openOtherScheme(const std::shared_ptr<OpenTask>& task, const QString& scheme);
    void openFileURL(const std::shared_ptr<OpenTask>& task);
    void openLegacyPaneFile(const std::shared_ptr<OpenTask>& task);
    void installOrOpenFile(const std::shared_ptr<OpenTask>& task);
    void openRequestDelivered(const std::shared_ptr<OpenTask>& task);
    // Runs the request of the waiting slot again, once the sidebar is ready; it stays in the slot.
    void replayWaitingOpenURL();
    // The run replays the request of the waiting slot, which a later step of start-up tries again.
    bool isWaiting(const OpenTask& task) const;
    // Tells an open request's sender how it ended, the first time only (its runs share the reply); a
    // refusal is logged.
    static void answerOpenURL(const std::shared_ptr<TrustedKEReply>& reply, const std::optional<QString>& refusal);
    void reportNavigation(const std::shared_ptr<OpenTask>& task, const QString& identifier);
    // Reports the navigation to the pane by the request's source, in a later turn (nothing for the
    // sidebar's search).
    void reportNavigation(openURLSource source, const QString& identifier);
    std::optional<QString> extensionIDForFile(const QString& fileExtension, const QString& realPath) const;
    void removeTitleEntries(const SettingsBundleRef& bundle);
    void setCurrentBundleFinal(const SettingsBundleRef& bundle);

    // The list of available panes changes only through these. Each publishes the list (also when it
    // stays as it was) and then announces what changed.
    // Registers the pane (unless its identifier is taken) and offers it or takes it off the list.
    void registerAndSetPane(const SettingsBundleRef& bundle, bool available);
    // The same for several panes in turn, published once: the panes offered one after another are
    // added as one range.
    void registerAndSetPanes(const QList<std::pair<SettingsBundleRef, bool>>& panes);
    // Appends the panes as given.
    void appendAvailablePanes(const QList<SettingsBundleRef>& panes);
    // Takes every entry of the identifier off the list.
    void removeAvailablePane(const QString& identifier);
    // The rows of the identifier show something new (a personality pane took a changed item); the list
    // is not published again.
    void availablePaneDidChange(const QString& identifier);
    // Registers a pane that is offered, unless its identifier is taken.
    void registerOffered(const SettingsBundleRef& bundle);
    // Publishes the list and then sends the changes that led to it.
    void publishAvailablePanes(const QList<SettingsBundleRef>& panes, QList<PaneListChange> changes);

    Options m_options;
    QHash<QString, SettingsBundleRef> m_ppBundleMap;
    Published<bool> m_finishedExtendedAppLaunch { *this, false };
    Published<std::optional<QString>> m_pendingURLOpenedBundleID { *this };
    QHash<QString, SettingsBundleRef> m_ppDisabledBundleMap;
    QStringList m_failedPrefPanes;
    lodrin::reactive::CancellableSet m_cancellables;
    QHash<QString, QString> m_urlAliases;
    // Open arguments kept by pane identifier while the pane waits for the user to sign in.
    QHash<QString, OpenBundleArgumentsRef> m_openArgumentStash;
    // The extensions that the delayed start-up asks for their personality panes and their
    // availability; kept by discovery until then, none afterwards.
    std::optional<QList<SettingsExtension>> m_initPersonalityExtensions;
    std::optional<QList<SettingsExtension>> m_initConditionalExtensions;
    bool m_sidebarIsReady = false;
    // The final readiness step has come: start-up is over.
    bool m_startUpIsOver = false;
    Published<bool> m_startUpIsComplete { *this, false };
    // A request to show the window that came before the sidebar was ready.
    std::optional<bool> m_showWindowWhenSidebarIsReady;
    // The single waiting trusted open event and open-URL request.
    std::optional<PendingTrustedKE> m_pendingTrustedKE;
    std::optional<PendingOpenURL> m_pendingOpenURL;
    std::optional<QString> m_selectedBundleID;
    // The two legacy pane availability observers.
    std::vector<lodrin::notify::Observation> m_notifObservers;
    // The initial pane when makeInitialBundle() built it before discovery knew it.
    std::shared_ptr<PPExtensionBundle> m_initialBundle;
    bool m_openingDeepLink = false;
    QPointer<lodrin::ui::UndoManager> m_undoManager;
    std::shared_ptr<InstallAssistant> m_installAssistant;
    Published<QList<SettingsBundleRef>> m_availablePanes { *this };
    lodrin::reactive::PassthroughSubject<PaneListChange> m_availablePanesChanges;
    SettingsBundleRef m_currentBundle;
    Published<SettingsBundleRef> m_currentBundleFinal { *this };
    Published<bool> m_usesLegacyWidth { *this, false };
    lodrin::reactive::PassthroughSubject<SettingsBundleRef> m_navigationStackDidChange;
    lodrin::reactive::PassthroughSubject<QString> m_historyNavigationEvent;
    Published<std::optional<QList<SettingsExtension>>> m_admittedExtensions;
    QHash<QString, std::shared_ptr<PPExtensionBundle>> m_embeddedBundles;
    const QHash<QString, QStringList> m_embeddedBundlesMap;
    const QStringList m_embeddedBundleIDs;
    lodrin::notify::Observation m_profileObserver;
    // The two sources of a disabled mark.
    QSet<QString> m_policyDisabled;
    QSet<QString> m_requestDisabled;
    std::optional<bool> m_allowHResizing;
    std::optional<std::optional<float>> m_maxContentWidth;
    std::optional<bool> m_allowDevelopment;
    bool m_discoveryStarted = false;
    // Availability questions waiting their turn, and how many are unanswered.
    QList<std::pair<QString, SettingsBundleRef>> m_availabilityQuestions;
    int m_availabilityQuestionsAsked = 0;
    // Availability questions asked whose answer has not been taken in yet (a slot is freed before).
    int m_availabilityAnswersToCome = 0;
    // Sidebar-item questions unanswered; how long availability questions wait for them at most, the
    // timer of that wait, and whether it passed once (then they wait no more).
    int m_sidebarItemsQuestionsAsked = 0;
    static constexpr std::chrono::milliseconds availabilityHoldLimit { 1000 };
    lodrin::dispatch::Timer m_availabilityHoldTimer { [this] {
        m_availabilityHoldOver = true;
        askAvailability();
    } };
    bool m_availabilityHoldOver = false;
    // The panes that availability answers offer (true) or take off the list (false), waiting for the
    // next frame in the order the answers came; when answers were last applied; the timer that applies
    // the waiting ones.
    QList<std::pair<SettingsBundleRef, bool>> m_availabilityAnswers;
    lodrin::dispatch::TimePoint m_availabilityAnswersApplied {};
    lodrin::dispatch::Timer m_availabilityAnswersTimer { [this] { applyAvailabilityAnswers(); } };
    bool m_delayedInitStarted = false;
    lodrin::dispatch::TimerHandle m_delayedInitPause;
    lodrin::dispatch::TimerHandle m_hostingFallback;
    // goOnWithoutAFirstPane() was asked: the hosting time limit is none.
    bool m_firstPaneWaived = false;
    // Waiting for the first pane's frame: the time limit, the start held back, and whether the
    // waiting is over (the frame drawn or the limit passed).
    std::optional<std::chrono::milliseconds> m_firstPaneDrawnLimit;
    std::function<void()> m_startAfterFirstPane;
    lodrin::dispatch::TimerHandle m_firstPaneWait;
    bool m_firstPaneWaitOver = false;
    // Every load that instantiates or shows a pane takes the next generation; only the newest one
    // may make its pane current.
    quint64 m_loadGeneration = 0;
    // The pane of the load in flight, if any.
    SettingsBundleRef m_loadingBundle;
    // Instantiations not resolved yet, oldest first: a pane's failure report belongs to its oldest.
    struct Instantiation {
        std::weak_ptr<SettingsBundle> bundle;
        quint64 generation = 0;
    };
    std::vector<Instantiation> m_instantiations;
    // The discovery under way, if any.
    std::shared_ptr<DiscoveryRun> m_discovery;
    // The initial pane as the discovery under way made it, before discovery registers it.
    std::shared_ptr<PPExtensionBundle> m_discoveredInitialPane;
    // The initial pane was asked for before discovery ended and not found: asked for again then.
    bool m_initialPaneAwaited = false;
    Published<bool> m_initialPaneMissing { *this, false };
    // The pane of the load in flight reported hosting before its instantiation ended.
    bool m_hostedBeforeInstantiation = false;
    // The newest arguments of selections of the pane while it was loading; applied once it is loaded.
    OpenBundleArgumentsRef m_argumentsForLoad;
    // currentBundle is no longer shown as it was loaded (its hosting failed or gave way to a load that
    // failed): choosing it again loads it anew.
    bool m_currentBundleStale = false;
    // Alerts waiting for the window.
    std::vector<std::function<void()>> m_alertsAwaitingWindow;
    // Serials of the waiting slot: the last one given, and the newest request that was delivered.
    quint64 m_openURLSerial = 0;
    quint64 m_deliveredOpenURLSerial = 0;
    // Calls handed to timers, extensions and the loader run only while the center lives.
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
