/*
 * Records what the fake services are asked to do, in lists that tests read back, and registers the
 * fakes with the application. The install() and uninstall() overloads map each service interface
 * to its own registration function, so callers pass a pointer and its type picks the service.
 * FakeServices uses them to put a whole set in place for as long as it lives.
 */
#include "ServiceFakes.h"

#include "tessary/panes/PPBundle.h"
#include "tessary/search/SXIndexer.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QUrl>

namespace testfakes {

void FakePaneCenter::bundleHostingDidFail(const tessary::SettingsBundleRef& bundle, const QString& message)
{
    hostingFailures.append({ bundle, message });
    // The failure is recorded at once, but the alert waits for the main queue, so a test has to
    // drain it before looking for the alert. The message is captured by copy because the reference
    // may be gone by then.
    lodrin::dispatch::mainAsync([message] { tessary::appServices().showAlert(std::optional<QString>(message)); });
}

void FakeHistory::appendToHistory(const tessary::SettingsBundleRef& bundle, const std::optional<QString>& personality,
    const std::optional<lodrin::extensions::NavigationToken>& token)
{
    // The title is read at the time of the visit, so a later change of the pane's title does not
    // alter the record. A null bundle is recorded without a title.
    visits.append({ bundle, personality, token, bundle ? bundle->navigationTitlePrimary().get() : std::nullopt });
}

std::optional<lodrin::extensions::SidebarItem> FakeSidebar::cachedItem(const QString& identifier) const
{
    // The hook runs before the lookup, so an identifier it adds to cachedItems is already found by
    // this same call.
    if (onCachedItem) onCachedItem(identifier);
    if (!cachedItems.contains(identifier)) return std::nullopt;
    return lodrin::extensions::SidebarItem { identifier, identifier, {}, {}, {}, {} };
}

void FakeSearchIndex::addSearchableItems(const QList<tessary::PaneSearchEntry>& entries)
{
    for (const auto& entry : entries) {
        // An entry "a" titled "Sound" is written as "+a|Sound". With several titles the one with
        // the lowest key is used; firstKey() needs at least one, so an entry must not come without
        // titles.
        writes.append(QStringLiteral("+") + entry.uniqueIdentifier + QStringLiteral("|")
            + entry.item.titles().value(entry.item.titles().firstKey()));
        domains.append(entry.domainIdentifier);
    }
}

void FakeAnalytics::searchResultSelected(
    const QString& bundleID, const QString& label, qint64 index, const QString& anchor)
{
    // Bundle "com.a", label "Sound", index 2 and anchor "out" give
    // "searchResultSelected:com.a|Sound|2|out".
    events.append(QStringLiteral("searchResultSelected:%1|%2|%3|%4").arg(bundleID, label).arg(index).arg(anchor));
}

void FakeAnalytics::searchResultSelected(const QUrl& url, const QString& label, qint64 index)
{
    // Shares its prefix with the overload for panes but has three fields, as a URL result carries
    // no anchor.
    events.append(QStringLiteral("searchResultSelected:%1|%2|%3").arg(url.toString(), label).arg(index));
}

void FakeAnalytics::postWindowResizeEvent(bool horizontal, qint64 type)
{
    // A horizontal resize of type 2 is recorded as "postWindowResizeEvent:1|2".
    events.append(QStringLiteral("postWindowResizeEvent:%1|%2").arg(horizontal ? 1 : 0).arg(type));
}

void FakeSidebarSearchQuery::search(const QString& text, Handler handler)
{
    searched.append(text);
    // The handler of any other text is dropped without a call, so such a search stays unanswered.
    if (text.isEmpty()) handler({});
}

// The pointer is handed on as it is and ownership stays with the caller, who must uninstall the
// fake before it is destroyed.
void install(tessary::DockMenuCache* cache)
{
    tessary::setDockMenuCache(cache);
}
void install(tessary::HistorySidebar* sidebar)
{
    tessary::setHistorySidebar(sidebar);
}
void install(tessary::SidebarSearchQuery* query)
{
    tessary::setSidebarSearchQuery(query);
}
void install(tessary::FollowUpService* service)
{
    tessary::setFollowUpService(service);
}
void uninstall(const tessary::DockMenuCache* cache)
{
    tessary::uninstallDockMenuCache(cache);
}
void uninstall(const tessary::HistorySidebar* sidebar)
{
    tessary::uninstallHistorySidebar(sidebar);
}
void uninstall(const tessary::SidebarSearchQuery* query)
{
    tessary::uninstallSidebarSearchQuery(query);
}
void uninstall(const tessary::FollowUpService* service)
{
    tessary::uninstallFollowUpService(service);
}

// A fake converts to the one interface it implements. One that implemented two of these would make
// the call ambiguous and need a cast.
void install(tessary::PaneCenterServices* services)
{
    tessary::setPaneCenter(services);
}
void install(tessary::AppServices* services)
{
    tessary::setAppServices(services);
}
void install(tessary::HistoryServices* services)
{
    tessary::setHistoryServices(services);
}
void install(tessary::SidebarServices* services)
{
    tessary::setSidebarServices(services);
}
void install(tessary::SearchIndexServices* services)
{
    tessary::setSearchIndexServices(services);
}
void install(tessary::AnalyticsServices* services)
{
    tessary::setAnalyticsServices(services);
}
void install(tessary::AccountServices* services)
{
    tessary::setAccountServices(services);
}
void uninstall(const tessary::PaneCenterServices* services)
{
    tessary::uninstallPaneCenter(services);
}
void uninstall(const tessary::AppServices* services)
{
    tessary::uninstallAppServices(services);
}
void uninstall(const tessary::HistoryServices* services)
{
    tessary::uninstallHistoryServices(services);
}
void uninstall(const tessary::SidebarServices* services)
{
    tessary::uninstallSidebarServices(services);
}
void uninstall(const tessary::SearchIndexServices* services)
{
    tessary::uninstallSearchIndexServices(services);
}
void uninstall(const tessary::AnalyticsServices* services)
{
    tessary::uninstallAnalyticsServices(services);
}
void uninstall(const tessary::AccountServices* services)
{
    tessary::uninstallAccountServices(services);
}

// The members are fully built before this body runs, so each registered pointer leads to a
// finished object. A fake added here needs its counterpart in the destructor.
FakeServices::FakeServices()
{
    install(&center);
    install(&app);
    install(&history);
    install(&sidebar);
    install(&index);
    install(&analytics);
    install(&accounts);
    install(&dockMenu);
    install(&historySidebar);
    install(&searchQuery);
    install(&followUps);
}

// The body runs before the members are destroyed, so every fake is unregistered while it still
// exists.
FakeServices::~FakeServices()
{
    uninstall(&center);
    uninstall(&app);
    uninstall(&history);
    uninstall(&sidebar);
    uninstall(&index);
    uninstall(&analytics);
    uninstall(&accounts);
    uninstall(&dockMenu);
    uninstall(&historySidebar);
    uninstall(&searchQuery);
    uninstall(&followUps);
}

void RecordingPane::shouldUnselect(std::function<void(bool)> reply)
{
    calls.append(QStringLiteral("shouldUnselect"));
    // A deferred reply is kept for the test to call later, and `agree` is then not consulted. A
    // second deferred call replaces the reply kept before.
    if (defer) {
        pendingReply = std::move(reply);
        return;
    }
    reply(agree);
}

void RecordingPane::openDocument(const QUrl& url)
{
    // Only the file name is kept, so expectations do not depend on the folder: "/x/y/a.txt" gives
    // "openDocument:a.txt".
    calls.append(QStringLiteral("openDocument:") + url.fileName());
}

void RecordingPane::setNavigation(const lodrin::extensions::SettingsNavigationPath& path)
{
    // Components "a" and "b" are recorded as "setNavigation:a/b"; an empty path leaves just the
    // prefix.
    calls.append(QStringLiteral("setNavigation:") + path.components().join(QLatin1Char('/')));
}

} // namespace testfakes
