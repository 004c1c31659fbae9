#pragma once
// Analytics: the one object that reports how people use the application.
//
// - Navigation: every report of a pane reached, with how it was reached, is debounced by 2.5 s and
//   sent as a "navigation" event; a report of the pane reported last is dropped.
// - Struggle sessions: from the first navigation until 480 s without one (or the flush at quit), the
//   panes visited and the content clicks in each; the session ends with one "struggle" event a pane.
// - Panes in which the user clicked content are published on visitedPanePublisher() (the input of
//   the suggested panes).
// - Search sessions: a typed search left for 120 s, cleared, or open at quit is reported as
//   abandoned; opening a search result ends the session without a report.
// - Search-term records: each query with the results clicked for it goes to the on-device stream
//   "Tessary.SearchTerms" when the query ends, if a result was clicked.
// - Window-resize attempts and received script events, one event each.
//
// Events and records go to the platform's local sinks (lodrin/diagnostics), never over a network.
// Pane identifiers in events are reduced to the pane ("&" row parts and "?" queries cut, "*"
// personalities cut except for two panes); panes of other makers are written as the token
// "third-party" unless the user allowed more (lodrin::diagnostics::includesThirdPartyIdentifiers).
//
// Threads: Analytics is an actor. Every operation may be called from any thread, returns at once and
// runs later, in call order, on the actor's own serial queue; no caller waits. Its timers run on the
// dispatch clock (tests advance a ManualClock) and only hand their work to the actor. The navigation
// event of a pane of another maker first reads the pane center's legacy-width flag on the main thread.
//
// An instance installs itself as the pane model's AnalyticsServices while it lives; the application
// creates the shared one at start-up.
#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/reactive/Reactive.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::diagnostics {
class AnalyticsEventSender;
class EventStreamSource;
} // namespace lodrin::diagnostics

namespace tessary {

namespace AnalyticsEvents {
inline const QString navigation = QStringLiteral("com.kelvane.Tessary.Tallyr.navigation");
inline const QString struggle = QStringLiteral("com.kelvane.Tessary.Tallyr.struggle");
inline const QString searchAbandonment = QStringLiteral("com.kelvane.Tessary.Tallyr.searchAbandonment");
inline const QString windowResize = QStringLiteral("com.kelvane.Tessary.Tallyr.windowResize");
inline const QString kelvaneScript = QStringLiteral("com.kelvane.Tessary.Tallyr.kelvaneScript");
} // namespace AnalyticsEvents

namespace AnalyticsKeys {
inline const QString navigationMethod = QStringLiteral("navigationMethod");
inline const QString bundleID = QStringLiteral("bundleID");
inline const QString usesLegacyWidth = QStringLiteral("usesLegacyWidth");
inline const QString contentClickCount = QStringLiteral("contentClickCount");
inline const QString sessionUUID = QStringLiteral("sessionUUID");
inline const QString sessionDuration = QStringLiteral("sessionDuration");
inline const QString durationAtTerminalBundle = QStringLiteral("durationAtTerminalBundle");
inline const QString terminalBundleID = QStringLiteral("terminalBundleID");
inline const QString state = QStringLiteral("state");
inline const QString horizontal = QStringLiteral("horizontal");
inline const QString type = QStringLiteral("type");
inline const QString kelvaneEventClass = QStringLiteral("kelvaneEventClass");
inline const QString kelvaneEventID = QStringLiteral("kelvaneEventID");
inline const QString kelvaneEventDirectObject = QStringLiteral("kelvaneEventDirectObject");
} // namespace AnalyticsKeys

// "Orvisk Search", "View Menu", "Side Bar", ... (the texts written into navigation events).
QString rawValue(NavigationMethods method);
std::optional<NavigationMethods> navigationMethodFromRawValue(const QString& raw);

// Why a search session ended without a result being opened.
enum class SearchAbandonmentState { timeOut, searchCleared, appQuit };
QString rawValue(SearchAbandonmentState state);
std::optional<SearchAbandonmentState> searchAbandonmentStateFromRawValue(const QString& raw);

class Analytics final : public AnalyticsServices {
public:
    struct Options {
        // Where events go; the platform's local sender when null. Not owned.
        lodrin::diagnostics::AnalyticsEventSender* sender = nullptr;
        // Where search-term records go; the local stream "Tessary.SearchTerms", obtained on first use,
        // when null. Not owned.
        lodrin::diagnostics::EventStreamSource* searchTerms = nullptr;
        // Whether the pane shown uses the legacy width; read on the main thread. The shared pane
        // center's flag when empty.
        std::function<bool()> usesLegacyWidth;
        // Whether events may name panes of other makers; the user's diagnostics setting when empty.
        std::function<bool()> includesThirdPartyIdentifiers;
    };

    static constexpr auto navigationDelay = std::chrono::milliseconds(2500);
    static constexpr auto struggleTimeOut = std::chrono::seconds(480);
    static constexpr auto searchSessionTimeOut = std::chrono::seconds(120);
    // What an identifier of another maker's pane is written as.
    static inline const QString thirdPartyToken = QStringLiteral("third-party");

    // The process-wide instance, created on first use and kept for the process.
    static Analytics& shared();

    Analytics();
    explicit Analytics(Options options);
    ~Analytics() override;
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    // Navigation and struggle sessions.
    void recordNavigation(NavigationMethods method, const std::optional<QString>& bundleID) override;
    // A left mouse-down in a pane's content (the notification of hosted views arrives here too).
    void recordContentClick();
    // Sends what is pending (the navigation report, the struggle session, an abandoned search, the
    // open query), then runs the completion on the main thread.
    void flushAll(std::function<void()> completion);

    // Search sessions and search-term records.
    void searchTextDidChange(const QString& text) override;
    void updateSearchQuery(const QString& text) override;
    void endSearchQuery() override;
    void searchResultSelected(
        const QString& bundleID, const QString& label, qint64 index, const QString& anchor) override;
    void searchResultSelected(const QUrl& url, const QString& label, qint64 index) override;
    void sendSearchAbandonment(SearchAbandonmentState state);

    // Window resizing and script events.
    void postWindowResizeEvent(bool horizontal, qint64 type) override;
    void postScriptEvent(const std::optional<QString>& eventClass, const std::optional<QString>& eventID,
        const std::optional<QString>& directObject);

    // Panes in which the user clicked content, at most once per change of pane. Values are sent on
    // the actor's thread.
    lodrin::reactive::Publisher<QString> visitedPanePublisher() const;

    // Waits until the actor has run every call made before (tests; never from the actor itself).
    void sync() const;

    // The identifier written into events for a pane identifier: cut at the first "&", then at the
    // first "*" (except for the battery and dactrin panes), then at the first "?".
    static QString analyticsBundleID(const QString& identifier);
    // The pane an identifier reported with a navigation names: a search row ("pane&anchor&title") or
    // a URL of the application's scheme becomes its pane's identifier; a URL of another scheme names
    // no pane (empty).
    static QString paneIdentifier(const QString& reported);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
    lodrin::notify::Observation m_contentClicks;
};

} // namespace tessary
