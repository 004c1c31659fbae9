#pragma once
// SidebarViewModel: the one model behind the sidebar.
//
// It owns the sections laid out from the layout resource (sidebarList()), what the list shows while a
// search runs (filteredSidebarList()), the search text, the selection, the View-menu entries and the
// scroll-bar setting, and keeps the sections in step with the pane center's available panes (the
// list when it is made, then each change as rows inserted, removed or changed): a pane that becomes
// available is offered to the sections (Sidebar.h), a pane that leaves lets go of its rows, which stay
// in place. It also answers the pane model's SidebarServices (installed while it lives), partly from
// its SidebarCache.
//
// Views: the list shows sidebarList() while searchStringIsEmpty(), else filteredSidebarList(); only
// sections with an available row, and only available rows. SidebarItemModel (SidebarItemModel.h) is
// that list as a Qt item model. The model announces changes through objectWillChange() (before a
// change, as published values do) and contentDidChange() (after the lists or the rows in them
// changed); rows announce their own changes (PPSiderbarItem::objectWillChange()).
//
// Start-up: rows of the sidebar cache stand for their panes until these come. Once the pane center's
// start-up is complete (PPCenter::startUpIsComplete()), a row still without its pane goes from view and
// from the selection, and only from then on does the model hand its View-menu entries to the dock-menu
// cache and rebuild the sidebar cache (updateCacheIfNeeded() does nothing before): until then both
// would lose the panes start-up had not reached, also when Tessary ends early.
//
// Selection: selectedBundleID() is the selected row's identifier. A choice in a list goes through
// selectFromSidebar() (or clearSearchAndSelect() from the View menu), which asks the pane center to
// select or open the pane; when the center shows a pane for another reason the selection follows it,
// also while search results are shown (a pane they leave out selects a row they do not show).
//
// Search: setSearchString() settles 300 ms (dispatch clock) after the last change; the settled
// text is looked up in the search index (a text of blanks alone searches for nothing: the full sidebar
// shows, as for an empty text) and the hits are grouped into result sections (one per pane,
// SidebarSearch.h) on the model's search worker, over a snapshot of the sidebar taken when the search
// starts. A newer search (or clearing) supersedes the work of an older one: the worker stops at its
// next checkpoint, and results are applied on the main thread only while their text is still the
// current one. A new search reuses the result sections and rows of the previous one where they stand
// for the same pane and place, so a keystroke changes rows in place. Each settled search's outcome
// (searchOutcomes()) is told when its results are first shown, and again only when it changes.
//
// Main thread only. The process-wide instance is created on first use and kept; create it right
// after the pane center, before the center's discovery takes its first turn, so that discovery finds
// the cache.
#include "Cache.h"
#include "CenterLink.h"
#include "PPSiderbarItem.h"
#include "Sidebar.h"
#include "SidebarSearch.h"
#include "ViewMenuItem.h"

#include "tessary/search/SXIndexer.h"
#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/reactive/Reactive.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class PPCenter;

class SidebarViewModel : public lodrin::reactive::ObservableObject, public SidebarServices {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;

    struct Options {
        // The layout file (a real path); the application bundle's resource when empty.
        QString layoutPath;
    };

    static constexpr auto searchDebounce = std::chrono::milliseconds(300);
    // How many rows of the results shown before a new search's results look for themselves among them
    // (from the top), so that a view updates them in place.
    static constexpr qsizetype keptResultRows = 512;
    // What scrollToPublisher() carries to ask the list to scroll to its top.
    static inline const QString scrollViewTop = QStringLiteral("ScrollViewTop");

    // The process-wide model over the shared pane center and sidebar cache.
    static SidebarViewModel& shared();

    SidebarViewModel(PPCenter& center, SidebarCache& cache, Options options = {});
    ~SidebarViewModel() override;
    SidebarViewModel(const SidebarViewModel&) = delete;
    SidebarViewModel& operator=(const SidebarViewModel&) = delete;

    SidebarCache& sidebarCache() const { return m_cache; }
    PPCenter& ppCenter() const { return m_center.center(); }

    // The search field's text, written by the view.
    const Published<QString>& searchString() const { return m_searchString; }
    void setSearchString(const QString& text) { m_searchString = text; }
    // The search index changed (items filed or removed): a search being shown runs again.
    void searchIndexChanged();
    // Whether the last settled text searched for nothing: empty, or blanks alone (true until a text
    // settles).
    bool searchStringIsEmpty() const { return m_searchStringIsEmpty; }
    // Whether a text is looked up: one of blanks alone is not.
    static bool searchesFor(const QString& text) { return !text.trimmed().isEmpty(); }
    // Whether hits have come that are still being grouped: their results are neither applied nor
    // dropped yet.
    bool isResolvingSearch() const { return m_resolving->load() > 0; }

    const QList<PPSiderbarSectionRef>& sidebarList() const { return m_sidebarList; }
    const QList<PPSiderbarSectionRef>& filteredSidebarList() const { return m_filteredSidebarList; }
    // The search text whose results filteredSidebarList() holds; none while it holds the full sidebar.
    const std::optional<QString>& resultsText() const { return m_resultsText; }
    // What the list shows: the full sidebar, or the search results once a text has settled.
    const QList<PPSiderbarSectionRef>& shownList() const
    {
        return m_searchStringIsEmpty ? m_sidebarList : m_filteredSidebarList;
    }
    // Brought up to date first when a change of the pane list is still to reach it.
    const QList<ViewMenuItem>& viewMenuItems();
    bool alwaysShowScrollBars() const { return m_alwaysShowScrollBars; }
    // Whether the rows shown at start came from a cache written for the pane bundles installed now.
    bool startedFromCurrentCache() const { return m_startedFromCurrentCache; }

    // After any change of the lists or of the rows they hold (sections added, rows attached, let go,
    // replaced, results applied).
    lodrin::reactive::Publisher<lodrin::reactive::Void> contentDidChange() const
    {
        return m_contentDidChange.publisher();
    }
    // What a settled search found: its text and how many rows its results hold (none: nothing found).
    struct SearchOutcome {
        QString text;
        qsizetype rows = 0;
    };
    // Once for each settled text that is looked up, when its results are first shown, and again when the
    // search shown runs again (the panes or the index changed) and finds another number of rows.
    lodrin::reactive::Publisher<SearchOutcome> searchOutcomes() const { return m_searchOutcomes.publisher(); }
    // A row identifier to scroll to, or scrollViewTop.
    lodrin::reactive::Publisher<QString> scrollToPublisher() const { return m_scrollTo.publisher(); }
    // The uuid of a follow-up item whose single action the list is to run.
    lodrin::reactive::Publisher<QString> followUpActionUUID() const { return m_followUpActionUUID.publisher(); }

    // ---------------------------------------------------------------------------------------------
    // Selection

    const std::optional<QString>& selectedBundleID() const { return m_selectedBundleID; }
    // The first row of sidebarList() with the selected identifier.
    PPSiderbarItemRef selectedItem() const;
    // A choice in a list (the sidebar, the search results, the suggestions): selects, opens the pane,
    // reports the navigation.
    void selectFromSidebar(const std::optional<QString>& bundleID, NavigationMethods navigationMethod);
    void selectFromSidebar(const QString& bundleID, NavigationMethods navigationMethod) override
    {
        selectFromSidebar(std::optional<QString>(bundleID), navigationMethod);
    }
    // A choice in the View menu: clears the search text first, reveals the row.
    void clearSearchAndSelect(const std::optional<QString>& bundleID);
    // As a choice of the row in the sidebar; nothing when no row has the identifier.
    void selectItem(const QString& withIdentifier);
    void setSelectedBundleID(
        const std::optional<QString>& bundleID, bool withReveal, std::optional<NavigationMethods> navigationMethod);

    // ---------------------------------------------------------------------------------------------
    // Lists

    void filterSidebarList(const QString& text, bool scrollToTop);
    // Brings the rows in line with a list of offered panes: new panes take their places, rows of panes
    // no longer offered let them go (the model does it with the center's list when it is made).
    void updateForAvailablePanes(const QList<SettingsBundleRef>& panes);

    // SidebarServices
    void clearBundle(const QString& identifier) override;
    void updateViewMenuItems() override;
    void updateCacheIfNeeded() override;
    void disableCachedIdentifier(const QString& identifier) override;
    std::optional<lodrin::extensions::SidebarItem> cachedItem(const QString& identifier) const override;
    std::optional<QList<lodrin::extensions::SidebarItem>> cachedSidebarItems(
        const QString& hostIdentifier) const override;
    QStringList inRowOrder(const QStringList& identifiers) const override;

private:
    void prepareSidebarList();
    // A change of the center's offered panes, as rows inserted, removed or changed.
    void availablePanesChanged(const PaneListChange& change);
    void offerPanes(const QList<SettingsBundleRef>& panes);
    void panesLeft(const QStringList& identifiers);
    // After the offered panes changed: the View menu and a search running are brought up to date. The
    // View menu follows a stream of changes (extensions answering one after the other at start-up) a few
    // times a second rather than at each one: it sorts every pane by title.
    void panesChanged(bool viewMenuLater);
    void placeUnlistedCachedRows();
    // Start-up is complete: rows of panes that never came go, and the caches take the sidebar.
    void startUpDidComplete();
    void watchSection(const PPSiderbarSectionRef& section);
    void settle(const QString& text);
    void readScrollBarSetting(bool announce);
    void followShownPane(const SettingsBundleRef& pane);
    void followHistoryNavigation(const QString& identifier);
    // Back on the main thread with the grouped hits of a search (none when it was superseded).
    void resolvedSearch(std::optional<QList<sidebarsearch::ResultSection>> results, const QString& text,
        quint64 generation, bool scrollToTop);
    void applyResolvedResults(QList<sidebarsearch::ResultSection> results, bool scrollToTop);
    // filteredSidebarList() becomes the full sidebar again.
    void showFullSidebar();
    // The row of the full sidebar that a selected identifier stands for: a search result's pane (its
    // container's row for a pane shown inside a container), the row of the pane a settings URL names.
    std::optional<QString> sidebarRowID(const QString& selected) const;
    // The row of `id` in the shown list with its position over all its sections.
    std::pair<PPSiderbarItemRef, qsizetype> shownRow(const QString& id) const;
    // Runs in a later turn of the main queue while this model lives.
    void later(std::function<void()> fn);
    void didChange() const { m_contentDidChange.send(lodrin::reactive::Void {}); }

    SidebarCache& m_cache;
    CenterLink m_center;
    const Options m_options;

    Published<QString> m_searchString { *this };
    bool m_searchStringIsEmpty = true;
    // The settled text that is looked up (empty: none), and how many rows its results held when they
    // were last told.
    QString m_settledSearch;
    std::optional<qsizetype> m_toldRows;
    QList<PPSiderbarSectionRef> m_filteredSidebarList;
    // filteredSidebarList holds search results (not the full sidebar).
    bool m_showingResults = false;
    std::optional<QString> m_resultsText;
    QList<PPSiderbarSectionRef> m_sidebarList;
    QList<ViewMenuItem> m_viewMenuItems;
    static constexpr std::chrono::milliseconds viewMenuDelay { 250 };
    lodrin::dispatch::Timer m_viewMenuTimer { [this] { updateViewMenuItems(); } };
    bool m_alwaysShowScrollBars = false;
    // The panes offered to the sections, by identifier, and the center's list as the model last saw it.
    QSet<QString> m_knownPanesID;
    QList<SettingsBundleRef> m_panes;
    std::optional<QString> m_selectedBundleID;
    // A row chosen before its pane came, whose request waits for the center's answer.
    std::optional<QString> m_choiceAwaitingPane;
    bool m_startedFromCurrentCache = false;
    // Each search (and each clearing) takes the next generation; only the newest one's results apply.
    // The worker reads the newest one from m_currentSearch.
    quint64 m_searchGeneration = 0;
    std::shared_ptr<std::atomic<quint64>> m_currentSearch = std::make_shared<std::atomic<quint64>>(0);
    // Searches whose hits came and whose results have not come back from the worker.
    std::shared_ptr<std::atomic<int>> m_resolving = std::make_shared<std::atomic<int>>(0);
    sidebarsearch::SnapshotCache m_snapshotCache;
    std::shared_ptr<const sidebarsearch::SearchSnapshot> m_searchSnapshot;
    // The label keys of the anchor rows, kept by the worker (only the worker's jobs use it).
    std::shared_ptr<sidebarsearch::LabelKeyCache> m_anchorKeys = std::make_shared<sidebarsearch::LabelKeyCache>();
    // Groups and ranks the hits of each search, one search after another.
    std::shared_ptr<lodrin::dispatch::SerialQueue> m_searchQueue
        = std::make_shared<lodrin::dispatch::SerialQueue>("com.kelvane.pravell.sidebar-search");

    lodrin::reactive::PassthroughSubject<QString> m_scrollTo;
    lodrin::reactive::PassthroughSubject<SearchOutcome> m_searchOutcomes;
    lodrin::reactive::PassthroughSubject<QString> m_followUpActionUUID;
    lodrin::reactive::PassthroughSubject<lodrin::reactive::Void> m_contentDidChange;
    lodrin::reactive::CancellableSet m_cancellables;
    lodrin::notify::Observation m_scrollBarObserver;
    // Declared last: ends first, so that no late call reaches a model being torn down.
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
