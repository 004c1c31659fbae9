/*
 * Turns what the user does in the settings window into analytics events: navigations, visit
 * sessions, search sessions, search-term records, window resizes and script events. The recording
 * methods copy their arguments into a closure for one serial queue and return before it has run;
 * the state lives in Core and is worked on there, in the order of the calls. A navigation is sent
 * once its delay passes without another pane replacing it, while visit and search sessions end
 * when their timers are no longer restarted. flushAll() sends what is pending early: the
 * navigation, then the visits, then the search.
 */
#include "Analytics.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/diagnostics/DiagnosticsSettings.h"
#include "lodrin/diagnostics/EventSenders.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QUuid>

#include <array>
#include <utility>

namespace tessary {

using lodrin::diagnostics::ClickedResultRecord;
using lodrin::diagnostics::SearchTermsRecord;
using lodrin::dispatch::Duration;
using lodrin::dispatch::TimePoint;
using lodrin::log::Level;

namespace {

// The closing dot is part of the match: "com.kelvane.Foo" passes, "com.kelvanes.Foo" does not.
// Case matters.
const QString makerPrefix = QStringLiteral("com.kelvane.");
const QString ownScheme = QStringLiteral("x-kelvane.pravell:");
const QString contentClickNotification
    = QStringLiteral("LDRemoteViewControllerServiceViewReceivedLeftMouseDownNotification");
const QString searchTermsStream = QStringLiteral("Tessary.SearchTerms");

// One table serves both directions, so a name written into an event can be read back. Lookups scan
// it, so the order of entries is free. An enumerator without an entry gives an empty name, and the
// array's size must grow with the list.
struct MethodName {
    NavigationMethods method;
    const char* raw;
};
constexpr std::array<MethodName, 10> methodNames { {
    { NavigationMethods::orviskSearch, "Orvisk Search" },
    { NavigationMethods::viewMenu, "View Menu" },
    { NavigationMethods::sidebar, "Side Bar" },
    { NavigationMethods::typingInSearchField, "Typing in Search Field" },
    { NavigationMethods::searchSuggestion, "Search Suggestion" },
    { NavigationMethods::openViaURL, "Open via URL" },
    { NavigationMethods::prefPaneBundlePath, "Pref Pane bundle path" },
    { NavigationMethods::dock, "Dock" },
    { NavigationMethods::redirect, "Redirect" },
    { NavigationMethods::history, "History" },
} };

constexpr std::array<std::pair<SearchAbandonmentState, const char*>, 3> abandonmentNames { {
    { SearchAbandonmentState::timeOut, "timeOut" },
    { SearchAbandonmentState::searchCleared, "searchCleared" },
    { SearchAbandonmentState::appQuit, "appQuit" },
} };

// Cuts at the first separator: "a&b&c" gives "a". Text without one comes back whole, and text that
// starts with one gives an empty string.
QString cutAt(const QString& text, QChar separator)
{
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? text : text.left(at);
}

bool isMakersPane(const QString& identifier)
{
    return identifier.startsWith(makerPrefix);
}

double seconds(Duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Strips apostrophes from both ends only: "'core'" gives "core", "it's" stays as it is. For "''"
// the first loop already reaches the end and the second stops there, so the result is empty, as it
// is for no value.
QString trimmedApostrophes(const std::optional<QString>& value)
{
    if (!value) return QString();
    qsizetype begin = 0;
    qsizetype end = value->size();
    while (begin < end && value->at(begin) == QLatin1Char('\''))
        ++begin;
    while (end > begin && value->at(end - 1) == QLatin1Char('\''))
        --end;
    return value->mid(begin, end - begin);
}

QString describe(const QList<ClickedResultRecord>& results)
{
    QStringList parts;
    for (const auto& result : results) {
        // The three values go into a single arg() call, so a "%1" inside a title is not taken for
        // a placeholder, as it would be with chained calls.
        parts.append(QStringLiteral("(%1, %2, %3)")
                         .arg(result.bundleIDWithAnchor, result.searchResultTitle, QString::number(result.index)));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

QString rawValue(NavigationMethods method)
{
    for (const auto& entry : methodNames) {
        if (entry.method == method) return QString::fromLatin1(entry.raw);
    }
    return QString();
}

// The match is exact and case-sensitive: "Dock" is found, "dock" gives nullopt.
std::optional<NavigationMethods> navigationMethodFromRawValue(const QString& raw)
{
    for (const auto& entry : methodNames) {
        if (raw == QLatin1String(entry.raw)) return entry.method;
    }
    return std::nullopt;
}

QString rawValue(SearchAbandonmentState state)
{
    for (const auto& [value, raw] : abandonmentNames) {
        if (value == state) return QString::fromLatin1(raw);
    }
    return QString();
}

std::optional<SearchAbandonmentState> searchAbandonmentStateFromRawValue(const QString& raw)
{
    for (const auto& [value, name] : abandonmentNames) {
        if (raw == QLatin1String(name)) return value;
    }
    return std::nullopt;
}

// Reduces an identifier to the form used in events and as the key of the visit list.
// "com.kelvane.Foo*X?y&z" becomes "com.kelvane.Foo", while the two hosts named below keep the part
// after '*': "com.kelvane.Battery-Settings.extension*X?y" loses only "?y". Reducing a result again
// leaves it unchanged, which endStruggleSession() needs because its keys are already reduced.
QString Analytics::analyticsBundleID(const QString& identifier)
{
    const QString row = cutAt(identifier, QLatin1Char('&'));
    const QString host = cutAt(row, QLatin1Char('*'));
    const bool keepsPersonality = host == QLatin1String("com.kelvane.Battery-Settings.extension")
        || host == QLatin1String("com.kelvane.Dactrin-Settings.extension");
    return cutAt(keepsPersonality ? row : host, QLatin1Char('?'));
}

// Gives the plain pane identifier for the visited-pane publisher.
// "x-kelvane.pravell:com.kelvane.Foo?Bar" gives "com.kelvane.Foo". The part after '*' is kept
// here, unlike in analyticsBundleID(). The result can be empty, which the caller has to check.
QString Analytics::paneIdentifier(const QString& reported)
{
    QString pane = reported;
    if (pane.startsWith(ownScheme, Qt::CaseInsensitive)) {
        // Decoding comes before the cuts below, so an encoded separator such as %3F ends the
        // identifier too. An identifier that is not a URL is not decoded.
        pane = QUrl::fromPercentEncoding(pane.mid(ownScheme.size()).toUtf8());
        while (pane.startsWith(QLatin1Char('/')))
            pane.remove(0, 1);
    } else if (pane.contains(QLatin1String("://"))) {
        return QString(); // a URL of another scheme names no pane we can tell
    }
    // The order of the separators does not matter: what stays is the text before the earliest of
    // them, so "a#b&c" becomes "a#b" and then "a".
    for (const QChar separator : { QLatin1Char('&'), QLatin1Char('?'), QLatin1Char('#') })
        pane = cutAt(pane, separator);
    return pane;
}

// ---------------------------------------------------------------------------------------------
// The actor: every field below is touched only on `queue`.

struct Analytics::Core : std::enable_shared_from_this<Core> {
    explicit Core(Options o)
        : options(std::move(o))
    {
    }

    // A timer of the actor: its firing runs on the actor only while its generation is current.
    struct ActorTimer {
        // 0 means stopped. Other values come from lastGeneration, which all timers share and which
        // starts handing out at 1, so a running timer never looks stopped.
        quint64 generation = 0;
        lodrin::dispatch::TimerHandle handle;
        bool isRunning() const { return generation != 0; }
    };
    struct PendingNavigation {
        NavigationMethods method;
        QString bundleID;
    };

    Options options;
    quint64 lastGeneration = 0;

    // The one report waiting for navigationTimer. It is set just before the timer starts and
    // emptied whenever the report is sent or replaced.
    std::optional<PendingNavigation> navigationDispatchItem;
    ActorTimer navigationTimer;
    // Starts as the appearance pane, so going there first sends no navigation event, though it
    // still counts as a visit.
    QString lastReportedBundleID = appearancePaneIdentifier;

    // Running means that a visit session is open.
    ActorTimer struggleSessionEndTask;
    // Pane (as written into events) -> content clicks, in the order first visited.
    QList<QPair<QString, qint64>> struggleVisitationList;
    // Set by the first visit of a session and kept while later visits restart the timer; the two
    // fields below follow the latest visit.
    std::optional<TimePoint> struggleStartTime;
    std::optional<TimePoint> struggleLastDestinationTime;
    // Kept as it was passed in, because a content click derives two different forms from it.
    std::optional<QString> struggleLastDestination;

    ActorTimer searchSessionEndTask;
    // The pane last sent to visitedPaneSubject. It outlives the visit session, so clicking on in
    // the same pane sends nothing until another pane has been clicked.
    std::optional<QString> lastVisited;
    lodrin::reactive::PassthroughSubject<QString> visitedPaneSubject;
    // Belongs to the query in lumbraSearchQuery; endSearchQuery() clears both together.
    QList<ClickedResultRecord> lumbraResults;
    std::optional<QString> lumbraSearchQuery;
    lodrin::diagnostics::EventStreamSource* lumbraSource = nullptr;

    // Last, so that it is destroyed first: the work still queued runs while the state exists.
    lodrin::dispatch::SerialQueue queue { "Analytics" };

    // The closures hold a plain Core pointer, which relies on the queue finishing them before the
    // other members are destroyed.
    void async(std::function<void()> fn) { queue.async(std::move(fn)); }

    // Starts or restarts a timer. The firing passes through the queue, so it may already be queued
    // when the timer is restarted: if generation 5 has fired and a restart sets 6, the queued
    // closure finds 6 and returns. Cancelling the handle alone could not stop that one.
    void start(ActorTimer& timer, Duration delay, void (Core::*fire)())
    {
        stop(timer);
        const quint64 generation = ++lastGeneration;
        timer.generation = generation;
        std::weak_ptr<Core> weak = weak_from_this();
        ActorTimer* target = &timer;
        timer.handle = lodrin::dispatch::after(delay, [weak, generation, target, fire] {
            auto core = weak.lock();
            if (!core) return;
            core->async([c = core.get(), generation, target, fire] {
                if (target->generation != generation) return; // stopped or restarted meanwhile
                // Cleared before the handler runs, so that the handler sees the timer as stopped
                // and could start it anew without having that undone.
                target->generation = 0;
                (c->*fire)();
            });
        });
    }
    // Must run on the queue, like start(). Clearing the generation is what disarms a firing that
    // is already queued.
    static void stop(ActorTimer& timer)
    {
        timer.generation = 0;
        timer.handle.cancel();
    }

    void send(const QString& name, const QVariantMap& payload)
    {
        auto* sender = options.sender ? options.sender : &lodrin::diagnostics::AnalyticsEventSender::local();
        sender->sendEvent(name, payload);
    }

    bool includesThirdParty() const
    {
        return options.includesThirdPartyIdentifiers ? options.includesThirdPartyIdentifiers()
                                                     : lodrin::diagnostics::includesThirdPartyIdentifiers();
    }
    // The identifier an event carries for a pane.
    QString eventBundleID(const QString& identifier, bool thirdPartyAllowed) const
    {
        // The maker's own panes are named in any case. Another maker's pane, say
        // "org.example.Pane", is named only with permission and otherwise becomes the common
        // token.
        return isMakersPane(identifier) || thirdPartyAllowed ? analyticsBundleID(identifier) : thirdPartyToken;
    }

    // --- Navigation

    void recordNavigation(NavigationMethods method, const std::optional<QString>& bundleID)
    {
        if (!bundleID) return;
        // Comes before the duplicate check, so that going to the same pane again still extends the
        // visit session.
        recordStruggleVisit(*bundleID);
        // Compares with the pane last accepted, which need not have been sent. After A was sent,
        // going to B and back to A within the delay drops B and reports A a second time.
        if (*bundleID == lastReportedBundleID) return;
        if (navigationDispatchItem) {
            // A pane reached from the search results ends the search session, even when the report
            // is superseded before it is sent.
            if (navigationDispatchItem->method == NavigationMethods::typingInSearchField) stop(searchSessionEndTask);
            navigationDispatchItem.reset();
            stop(navigationTimer);
        }
        lastReportedBundleID = *bundleID;
        navigationDispatchItem = PendingNavigation { method, *bundleID };
        start(navigationTimer, navigationDelay, &Core::navigationDelayPassed);
    }

    void navigationDelayPassed()
    {
        if (!navigationDispatchItem) return;
        // Emptying the slot first keeps the next navigation from treating this report as one it
        // supersedes.
        const PendingNavigation report = *std::exchange(navigationDispatchItem, std::nullopt);
        sendNavigation(report, {});
    }

    // Sends the report, then runs `then` on the actor.
    void sendNavigation(const PendingNavigation& report, std::function<void()> then)
    {
        // Reaching a pane from the results completes the search, so its timer stops without an
        // abandonment event. This has to happen before `then`, since flushAll() checks that timer
        // there.
        if (report.method == NavigationMethods::typingInSearchField) stop(searchSessionEndTask);
        QVariantMap payload { { AnalyticsKeys::navigationMethod, rawValue(report.method) },
            { AnalyticsKeys::bundleID, eventBundleID(report.bundleID, includesThirdParty()) } };
        if (isMakersPane(report.bundleID)) {
            send(AnalyticsEvents::navigation, payload);
            if (then) then();
            return;
        }
        // Another maker's pane: the legacy-width flag belongs to the main thread.
        std::weak_ptr<Core> weak = weak_from_this();
        // Copied while on the queue, because the closure runs on the main thread, where the Core
        // may no longer exist.
        auto usesLegacyWidth = options.usesLegacyWidth;
        lodrin::dispatch::mainAsync([weak, payload, then = std::move(then), usesLegacyWidth]() mutable {
            const bool legacy = usesLegacyWidth ? usesLegacyWidth() : PPCenter::shared().usesLegacyWidth().get();
            auto core = weak.lock();
            if (!core) return;
            // Back on the queue for sending. Other work can run during the detour, so this event
            // may follow events recorded after it. If the Core is gone by now, the event is
            // dropped and `then` does not run.
            core->async([c = core.get(), payload, legacy, then = std::move(then)]() mutable {
                payload.insert(AnalyticsKeys::usesLegacyWidth, legacy);
                c->send(AnalyticsEvents::navigation, payload);
                if (then) then();
            });
        });
    }

    // --- Struggle sessions

    qsizetype visitIndex(const QString& key) const
    {
        // The key must already be reduced by analyticsBundleID(). Returns -1 for a pane not
        // visited in this session.
        for (qsizetype i = 0; i < struggleVisitationList.size(); ++i) {
            if (struggleVisitationList[i].first == key) return i;
        }
        return -1;
    }

    // Notes a visit and restarts the session's time-out. A pane visited again keeps its row, its
    // place and its clicks.
    void recordStruggleVisit(const QString& bundleID)
    {
        const QString key = analyticsBundleID(bundleID);
        if (visitIndex(key) < 0) struggleVisitationList.append({ key, 0 });
        const TimePoint now = lodrin::dispatch::now();
        // Must precede start() below, which makes the timer count as running; after it, the start
        // time would never be set.
        if (!struggleSessionEndTask.isRunning()) struggleStartTime = now;
        struggleLastDestination = bundleID;
        struggleLastDestinationTime = now;
        start(struggleSessionEndTask, struggleTimeOut, &Core::endStruggleSession);
    }

    // Sends one event per visited pane, tied together by a common UUID. Taking a time-out of 60 s
    // as an example: A visited at 0 s and B at 10 s end at 70 s, and both events carry a session
    // duration of 70, 60 at the terminal pane, and B as that pane.
    void endStruggleSession()
    {
        const TimePoint now = lodrin::dispatch::now();
        const double sessionDuration = struggleStartTime ? seconds(now - *struggleStartTime) : 0;
        const double atTerminal = struggleLastDestinationTime ? seconds(now - *struggleLastDestinationTime) : 0;
        const QString sessionUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (struggleLastDestination) {
            // Asked once, so that all events of a session name or hide other makers' panes alike.
            const bool thirdPartyAllowed = includesThirdParty();
            const QString terminal = eventBundleID(*struggleLastDestination, thirdPartyAllowed);
            for (const auto& [pane, clicks] : std::as_const(struggleVisitationList)) {
                send(AnalyticsEvents::struggle,
                    { { AnalyticsKeys::bundleID, eventBundleID(pane, thirdPartyAllowed) },
                        { AnalyticsKeys::contentClickCount, clicks }, { AnalyticsKeys::sessionUUID, sessionUUID },
                        { AnalyticsKeys::sessionDuration, sessionDuration },
                        { AnalyticsKeys::durationAtTerminalBundle, atTerminal },
                        { AnalyticsKeys::terminalBundleID, terminal } });
            }
        }
        struggleVisitationList.clear();
        // Clearing the generation is enough: the timer has either fired or been stopped by
        // flushAll().
        struggleSessionEndTask.generation = 0;
        struggleLastDestination.reset();
        struggleLastDestinationTime.reset();
        struggleStartTime.reset();
    }

    // Credits the click to the pane visited last; without an open session it is ignored. A click
    // does not extend the session.
    void recordContentClick()
    {
        if (!struggleLastDestination) return;
        const qsizetype index = visitIndex(analyticsBundleID(*struggleLastDestination));
        if (index >= 0) ++struggleVisitationList[index].second;
        const QString pane = paneIdentifier(*struggleLastDestination);
        // An unset lastVisited equals no pane, so the first click gets through.
        if (pane.isEmpty() || pane == lastVisited) return;
        lastVisited = pane;
        visitedPaneSubject.send(pane);
    }

    // The pending navigation goes first, because it may complete the search session; only a
    // session still running afterwards is reported as ended by quitting. The completion runs on
    // the main thread, and another maker's pane needs a detour through it too, so the main thread
    // must keep processing events until the completion arrives.
    void flushAll(std::function<void()> completion)
    {
        AppLog::shared().info(QString());
        auto finish = [this, completion = std::move(completion)] {
            if (struggleSessionEndTask.isRunning()) {
                stop(struggleSessionEndTask);
                endStruggleSession();
            }
            if (searchSessionEndTask.isRunning()) sendSearchAbandonment(SearchAbandonmentState::appQuit);
            endSearchQuery();
            if (completion) lodrin::dispatch::mainAsync(completion);
        };
        if (!navigationDispatchItem) {
            finish();
            return;
        }
        stop(navigationTimer);
        sendNavigation(*std::exchange(navigationDispatchItem, std::nullopt), std::move(finish));
    }

    // --- Search sessions

    void sendSearchAbandonment(SearchAbandonmentState state)
    {
        // Stops the timer so that the same session cannot time out later. The event is sent even
        // when no session is running; flushAll() and searchTextDidChange() check that beforehand.
        stop(searchSessionEndTask);
        send(AnalyticsEvents::searchAbandonment, { { AnalyticsKeys::state, rawValue(state) } });
    }

    void searchSessionTimedOut() { sendSearchAbandonment(SearchAbandonmentState::timeOut); }

    // Text opens a search session or extends it, and emptying the field ends it. Emptying it with
    // no session running, for instance after a result was reached, sends nothing.
    void searchTextDidChange(const QString& text)
    {
        if (text.isEmpty()) {
            if (searchSessionEndTask.isRunning()) sendSearchAbandonment(SearchAbandonmentState::searchCleared);
            return;
        }
        start(searchSessionEndTask, searchSessionTimeOut, &Core::searchSessionTimedOut);
    }

    // --- Search-term records

    void updateSearchQuery(const QString& text)
    {
        // Typing on keeps the query open: "wi" then "wif" is one query, recorded as "wif" with the
        // clicks made under either. Going back from "wif" to "wi" ends it and opens a new one. An
        // empty query is a prefix of whatever follows, so it simply grows.
        if (lumbraSearchQuery && !text.startsWith(*lumbraSearchQuery)) endSearchQuery();
        lumbraSearchQuery = text;
    }

    void endSearchQuery()
    {
        if (!lumbraSearchQuery) return;
        const auto& log = appLogger();
        if (lumbraResults.isEmpty()) {
            // Only a query with a clicked result is recorded.
            log.write(Level::Debug, "LUMBRA '%{private}s' no results selected", { utf8(*lumbraSearchQuery) });
        } else {
            log.write(
                Level::Debug, "LUMBRA reporting clickedOnResults: '%{public}s'", { utf8(describe(lumbraResults)) });
            // Looked up for the first record that is sent and kept from then on.
            if (!lumbraSource) {
                lumbraSource
                    = options.searchTerms ? options.searchTerms : &lodrin::diagnostics::streamSource(searchTermsStream);
            }
            lumbraSource->send(SearchTermsRecord { *lumbraSearchQuery, lumbraResults }.toJson());
        }
        // Cleared whether or not a record was sent, so that no click carries over to the next
        // query.
        lumbraResults.clear();
        lumbraSearchQuery.reset();
    }

    void addClickedResult(const QString& key, const QString& label, qint64 index, bool keyIsPrivate)
    {
        const auto& log = appLogger();
        if (!lumbraSearchQuery) {
            // Without an open query the click would be filed with whatever query comes next.
            log.write(Level::Info, "LUMBRA dropped a clicked result without an open query");
            return;
        }
        // keyIsPrivate only chooses how this log line marks the key; the record appended below is
        // the same either way.
        log.write(Level::Info,
            keyIsPrivate ? "LUMBRA adding clickedOnResult for query: %{private}s with label:%{public}s index:%ld "
                           "anchor:%{private}s"
                         : "LUMBRA adding clickedOnResult for query: %{private}s with label:%{public}s index:%ld "
                           "anchor:%{public}s",
            { utf8(*lumbraSearchQuery), utf8(label), std::int64_t(index), utf8(key) });
        lumbraResults.append(ClickedResultRecord { key, label, index });
    }

    // --- Window resizing and script events

    void postWindowResizeEvent(bool horizontal, qint64 type)
    {
        // Logged before the range check, so a type outside 0 to 2 shows up in the log but sends no
        // event.
        appLogger().write(Level::Info, "horizontal: %{public}s type: %ld",
            { std::string(horizontal ? "true" : "false"), std::int64_t(type) });
        // The type is the index: 1 gives "ResizeHoveredOnEdge".
        static const char* const names[]
            = { "ResizeAttemptedAtCorner", "ResizeHoveredOnEdge", "ResizeClickedAndDraggedOnEdge" };
        if (type < 0 || type > 2) return;
        send(AnalyticsEvents::windowResize,
            { { AnalyticsKeys::horizontal, horizontal }, { AnalyticsKeys::type, QString::fromLatin1(names[type]) } });
    }

    // A missing value is sent as an empty string, so the event has all three keys every time.
    void postScriptEvent(const std::optional<QString>& eventClass, const std::optional<QString>& eventID,
        const std::optional<QString>& directObject)
    {
        send(AnalyticsEvents::kelvaneScript,
            { { AnalyticsKeys::kelvaneEventClass, trimmedApostrophes(eventClass) },
                { AnalyticsKeys::kelvaneEventID, trimmedApostrophes(eventID) },
                { AnalyticsKeys::kelvaneEventDirectObject, trimmedApostrophes(directObject) } });
    }
};

// ---------------------------------------------------------------------------------------------

Analytics& Analytics::shared()
{
    static auto* instance = new Analytics; // lives for the process
    return *instance;
}

Analytics::Analytics()
    : Analytics(Options {})
{
}

// Core has to be owned by a shared_ptr, since its timers take weak references to it. The click
// observer holds a weak one as well and so does not keep the Core alive.
Analytics::Analytics(Options options)
    : m_core(std::make_shared<Core>(std::move(options)))
{
    std::weak_ptr<Core> weak = m_core;
    m_contentClicks = lodrin::notify::Center::defaultCenter().addObserver(
        contentClickNotification, nullptr, [weak](const lodrin::notify::Notification&) {
            if (auto core = weak.lock()) core->async([c = core.get()] { c->recordContentClick(); });
        });
    // Comes last, so that whoever finds this object through the services meets a working Core.
    setAnalyticsServices(this);
}

Analytics::~Analytics()
{
    // New calls and clicks are shut out first; then the timers are stopped on the queue, where
    // their state belongs. Pending reports are not sent here, which is what flushAll() is for.
    uninstallAnalyticsServices(this);
    m_contentClicks.cancel();
    m_core->async([c = m_core.get()] {
        Core::stop(c->navigationTimer);
        Core::stop(c->struggleSessionEndTask);
        Core::stop(c->searchSessionEndTask);
    });
}

void Analytics::recordNavigation(NavigationMethods method, const std::optional<QString>& bundleID)
{
    m_core->async([c = m_core.get(), method, bundleID] { c->recordNavigation(method, bundleID); });
}

void Analytics::recordContentClick()
{
    m_core->async([c = m_core.get()] { c->recordContentClick(); });
}

void Analytics::flushAll(std::function<void()> completion)
{
    m_core->async(
        [c = m_core.get(), completion = std::move(completion)]() mutable { c->flushAll(std::move(completion)); });
}

void Analytics::searchTextDidChange(const QString& text)
{
    m_core->async([c = m_core.get(), text] { c->searchTextDidChange(text); });
}

void Analytics::updateSearchQuery(const QString& text)
{
    m_core->async([c = m_core.get(), text] { c->updateSearchQuery(text); });
}

void Analytics::endSearchQuery()
{
    m_core->async([c = m_core.get()] { c->endSearchQuery(); });
}

// The key is the identifier and the anchor joined by a colon; with an empty anchor it ends in the
// colon, as in "com.kelvane.Foo:".
void Analytics::searchResultSelected(const QString& bundleID, const QString& label, qint64 index, const QString& anchor)
{
    m_core->async([c = m_core.get(), key = bundleID + QLatin1Char(':') + anchor, label, index] {
        c->addClickedResult(key, label, index, false);
    });
}

// For a result that is a URL, the encoded URL is the key, and the log line for the click marks it
// as private.
void Analytics::searchResultSelected(const QUrl& url, const QString& label, qint64 index)
{
    m_core->async([c = m_core.get(), key = url.toString(QUrl::FullyEncoded), label, index] {
        c->addClickedResult(key, label, index, true);
    });
}

void Analytics::sendSearchAbandonment(SearchAbandonmentState state)
{
    m_core->async([c = m_core.get(), state] { c->sendSearchAbandonment(state); });
}

void Analytics::postWindowResizeEvent(bool horizontal, qint64 type)
{
    m_core->async([c = m_core.get(), horizontal, type] { c->postWindowResizeEvent(horizontal, type); });
}

void Analytics::postScriptEvent(const std::optional<QString>& eventClass, const std::optional<QString>& eventID,
    const std::optional<QString>& directObject)
{
    m_core->async([c = m_core.get(), eventClass, eventID, directObject] {
        c->postScriptEvent(eventClass, eventID, directObject);
    });
}

// Delivers a pane when its content is clicked, not when it is merely shown, and leaves out a
// repeat of the last one.
lodrin::reactive::Publisher<QString> Analytics::visitedPanePublisher() const
{
    return m_core->visitedPaneSubject.publisher();
}

// The empty closure runs after everything queued before it, so earlier calls have taken effect on
// return. Timers still waiting and a navigation on its detour through the main thread are not
// waited for.
void Analytics::sync() const
{
    m_core->queue.sync([] {});
}

} // namespace tessary
