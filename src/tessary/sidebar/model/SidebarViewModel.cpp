#include "SidebarViewModel.h"

#include "SidebarSearch.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QSet>

#include <utility>

namespace tessary {

namespace {

const QString kScrollBarsKey = QStringLiteral("KelvaneShowScrollBars");
const QString kScrollBarsChanged = QStringLiteral("KelvaneShowScrollBarsSettingChanged");

} // namespace

SidebarViewModel& SidebarViewModel::shared()
{
    static auto* instance = new SidebarViewModel(PPCenter::shared(), SidebarCache::shared());
    return *instance;
}

SidebarViewModel::SidebarViewModel(PPCenter& center, SidebarCache& cache, Options options)
    : m_cache(cache)
    , m_center(center)
    , m_options(std::move(options))
    , m_selectedBundleID(m_center.initialBundleID())
{
    readScrollBarSetting(false);
    m_scrollBarObserver = lodrin::notify::DistributedCenter::shared().addObserver(kScrollBarsChanged,
        m_lifetime.guarded([this](const lodrin::notify::DistributedNotification&) { readScrollBarSetting(true); }));

    m_searchString.publisher()
        .removeDuplicates()
        .debounce(searchDebounce)
        .sink(m_lifetime.guarded([this](const QString& text) { settle(text); }))
        .store(m_cancellables);

    prepareSidebarList();

    // The panes offered now take their places at once; after that each change of the list says which
    // rows came and went.
    updateForAvailablePanes(m_center.availablePanes());
    m_center.availablePanesChanges()
        .sink(m_lifetime.guarded([this](const PaneListChange& change) { availablePanesChanged(change); }))
        .store(m_cancellables);
    m_center.currentBundleFinal()
        .removeDuplicates()
        .sink(m_lifetime.guarded([this](const SettingsBundleRef& pane) { followShownPane(pane); }))
        .store(m_cancellables);
    m_center.historyNavigationEvents()
        .receiveOnMain()
        .sink(m_lifetime.guarded([this](const QString& identifier) { followHistoryNavigation(identifier); }))
        .store(m_cancellables);
    m_center.startUpCompletion()
        .sink(m_lifetime.guarded([this](bool complete) {
            if (complete) startUpDidComplete();
        }))
        .store(m_cancellables);

    CenterLink::install(this);
}

SidebarViewModel::~SidebarViewModel()
{
    m_lifetime.end();
    CenterLink::uninstall(this);
    m_cancellables.clear();
    sidebarSearchQuery().cancelSearchQuery();
    // Waits for the grouping under way; its results go nowhere.
    m_searchQueue.reset();
}

void SidebarViewModel::later(std::function<void()> fn)
{
    m_lifetime.mainAsync(std::move(fn));
}

// -------------------------------------------------------------------------------------------------
// Creation

void SidebarViewModel::readScrollBarSetting(bool announce)
{
    lodrin::prefs::Domain global(lodrin::prefs::globalDomainName());
    if (announce) global.synchronize();
    const QVariant value = global.value(kScrollBarsKey);
    const bool always = value.typeId() == QMetaType::QString && value.toString() == QLatin1String("Always");
    if (always == m_alwaysShowScrollBars) return;
    if (announce) sendObjectWillChange();
    m_alwaysShowScrollBars = always;
}

void SidebarViewModel::prepareSidebarList()
{
    const QString path = m_options.layoutPath.isEmpty() ? sidebarlayout::resourcePath() : m_options.layoutPath;
    const auto layout = sidebarlayout::read(path);
    if (!layout) {
        AppLog::shared().error(QStringLiteral("Cant read Sidebar"));
        return;
    }
    const auto rows = [this](const QVariantList& identifiers, bool fixedOrder) {
        return sidebarlayout::rows(identifiers, fixedOrder, m_cache);
    };
    for (const QVariantMap& dictionary : *layout) {
        const auto section = PPSiderbarSection::make(dictionary, rows);
        watchSection(section);
        QList<PPSiderbarSectionRef> list = m_sidebarList;
        list.append(section);
        sendObjectWillChange();
        m_sidebarList = std::move(list);
        didChange();
        filterSidebarList(m_searchString.get(), false);
    }
    placeUnlistedCachedRows();
    m_startedFromCurrentCache = m_cache.listingIsCurrent()
        && std::any_of(m_sidebarList.cbegin(), m_sidebarList.cend(),
            [](const PPSiderbarSectionRef& section) { return section->firstAvailableItem() != nullptr; });
}

void SidebarViewModel::placeUnlistedCachedRows()
{
    // Panes that no section lists stood in a catch-all section at the last run: their cached rows go
    // there again, so that the first sidebar shows them too. Their panes attach when they arrive.
    QList<PPSiderbarSectionRef> catchAll;
    QSet<QString> listed;
    for (const auto& section : std::as_const(m_sidebarList)) {
        if (section->catchAll) catchAll.append(section);
        for (const auto& row : section->content())
            listed.insert(hostIdentifier(row->id).value_or(row->id));
    }
    if (catchAll.isEmpty()) return;
    QList<PPSiderbarItemRef> unlisted;
    for (const auto& [key, cached] : m_cache.entries()) {
        if (listed.contains(hostIdentifier(key).value_or(key))) continue;
        auto row = PPSiderbarItem::make(key);
        row->_cachedItem = cached;
        row->fixedOrder = false;
        unlisted.append(row);
    }
    if (unlisted.isEmpty()) return;
    sendObjectWillChange();
    for (const auto& section : std::as_const(catchAll)) {
        QList<PPSiderbarItemRef> content = section->content() + unlisted;
        sortByLabel(content);
        section->setContent(std::move(content));
    }
    didChange();
}

void SidebarViewModel::watchSection(const PPSiderbarSectionRef& section)
{
    // A section that took an extension's own items shows them at once.
    section->contentReplaced = m_lifetime.guarded([this](PPSiderbarSection&) {
        sendObjectWillChange();
        didChange();
    });
}

// -------------------------------------------------------------------------------------------------
// The available panes

void SidebarViewModel::updateForAvailablePanes(const QList<SettingsBundleRef>& panes)
{
    QStringList gone;
    QSet<QString> offered;
    for (const auto& pane : panes) {
        if (pane) offered.insert(pane->identifier);
    }
    for (const QString& known : std::as_const(m_knownPanesID)) {
        if (!offered.contains(known)) gone.append(known);
    }
    panesLeft(gone);
    offerPanes(panes);
    m_panes = panes;
    panesChanged(false);
}

void SidebarViewModel::availablePanesChanged(const PaneListChange& change)
{
    switch (change.kind) {
    case PaneListChange::Kind::inserted:
        offerPanes(change.panes.mid(change.first, change.count));
        break;
    case PaneListChange::Kind::removed: {
        QStringList gone;
        for (const auto& pane : m_panes.mid(change.first, change.count)) {
            if (pane) gone.append(pane->identifier);
        }
        panesLeft(gone);
        break;
    }
    case PaneListChange::Kind::changed:
        // The same panes; their rows follow what they show.
        break;
    }
    m_panes = change.panes;
    panesChanged(true);
}

void SidebarViewModel::offerPanes(const QList<SettingsBundleRef>& panes)
{
    bool placed = false;
    for (const auto& pane : panes) {
        if (!pane || m_knownPanesID.contains(pane->identifier)) continue;
        bool taken = false;
        for (const auto& section : std::as_const(m_sidebarList)) {
            if (!section->catchAll && section->add(pane, true)) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            for (const auto& section : std::as_const(m_sidebarList)) {
                if (section->catchAll) section->add(pane, true);
            }
        }
        // Known also when no section took it: it is offered again only after it left and came back.
        m_knownPanesID.insert(pane->identifier);
        placed = true;
    }
    if (!placed) return;
    for (const auto& section : std::as_const(m_sidebarList))
        section->sortPending();
}

void SidebarViewModel::panesLeft(const QStringList& identifiers)
{
    for (const QString& identifier : identifiers) {
        clearBundle(identifier);
        m_knownPanesID.remove(identifier);
        const SettingsBundleRef current = m_center.currentBundle();
        if (current && current->identifier == identifier) m_center.select(m_center.initialBundleID(), nullptr);
    }
}

void SidebarViewModel::searchIndexChanged()
{
    if (searchesFor(m_searchString.get())) filterSidebarList(m_searchString.get(), false);
}

void SidebarViewModel::panesChanged(bool viewMenuLater)
{
    if (!viewMenuLater) {
        updateViewMenuItems();
    } else if (!m_viewMenuTimer.isActive()) {
        m_viewMenuTimer.start(viewMenuDelay);
    }
    filterSidebarList(m_searchString.get(), false);
    didChange();
    // The rows changed in place; this is how the views learn of it.
    later([this] { sendObjectWillChange(); });
}

void SidebarViewModel::clearBundle(const QString& identifier)
{
    bool cleared = false;
    for (const auto& section : std::as_const(m_sidebarList)) {
        if (const auto row = section->item(identifier).first) {
            row->clearBundle();
            cleared = true;
        }
    }
    if (cleared) didChange();
}

void SidebarViewModel::startUpDidComplete()
{
    // Every pane start-up brings has come: a row that still shows only what the cache remembered
    // stands for a pane that is gone (removed since the cache was written, no longer admitted). It is
    // no longer shown, nor selected; its pane, should it come back, takes it again.
    bool dropped = false;
    for (const auto& section : std::as_const(m_sidebarList)) {
        for (const auto& row : section->content()) {
            if (row->bundle() || !row->_cachedItem) continue;
            row->willChange();
            row->_cachedItem.reset();
            dropped = true;
        }
    }
    if (dropped) {
        // A choice of the row that still waits for the center's answer is given back by that answer.
        const auto selected = selectedItem();
        if (selected && !selected->isAvailable() && m_selectedBundleID != m_choiceAwaitingPane) {
            sendObjectWillChange();
            m_selectedBundleID.reset();
        }
        filterSidebarList(m_searchString.get(), false);
        didChange();
    }
    // What start-up learnt replaces what the caches kept of the last start.
    updateViewMenuItems();
    updateCacheIfNeeded();
}

const QList<ViewMenuItem>& SidebarViewModel::viewMenuItems()
{
    if (m_viewMenuTimer.isActive()) updateViewMenuItems();
    return m_viewMenuItems;
}

void SidebarViewModel::updateViewMenuItems()
{
    m_viewMenuTimer.stop();
    QList<ViewMenuItem> items = makeViewMenuItems(
        m_sidebarList, [this](const QString& identifier) { return m_center.embeddedPane(identifier); });
    if (items != m_viewMenuItems) sendObjectWillChange();
    m_viewMenuItems = std::move(items);
    // Until start-up is complete the menu lacks the panes of its later steps: the dock menu (and the
    // launcher's actions made from it) keeps the last complete start's, also when Tessary ends before.
    if (!m_viewMenuItems.isEmpty() && m_center.startUpIsComplete()) {
        dockMenuCache().update(m_viewMenuItems);
    }
}

// -------------------------------------------------------------------------------------------------
// The sidebar cache

void SidebarViewModel::updateCacheIfNeeded()
{
    // Until start-up is complete rows still wait for their panes, which a rebuild would leave out: the
    // cache keeps what the last complete start wrote (and answers from it) until then.
    if (!m_center.startUpIsComplete()) return;
    m_cache.updateCacheIfNeeded(m_sidebarList);
}

void SidebarViewModel::disableCachedIdentifier(const QString& identifier)
{
    m_cache.disable(identifier);
}

QStringList SidebarViewModel::inRowOrder(const QStringList& identifiers) const
{
    QHash<QString, qsizetype> place;
    qsizetype next = 0;
    for (const auto& section : std::as_const(m_sidebarList)) {
        for (const auto& row : section->content()) {
            const QString identifier = hostIdentifier(row->id).value_or(row->id);
            if (!place.contains(identifier)) place.insert(identifier, next);
            ++next;
        }
    }
    QStringList ordered = identifiers;
    std::stable_sort(ordered.begin(), ordered.end(),
        [&](const QString& a, const QString& b) { return place.value(a, next) < place.value(b, next); });
    return ordered;
}

std::optional<lodrin::extensions::SidebarItem> SidebarViewModel::cachedItem(const QString& identifier) const
{
    const auto cached = m_cache.cachedItem(identifier);
    if (!cached) return std::nullopt;
    lodrin::extensions::SidebarItem item;
    item.uuid = cached->uuid.value_or(identifier);
    item.name = cached->label;
    item.subtext = cached->subLabel;
    item.iconTypeIdentifier = cached->iconTypeIdentifier;
    item.icon = cached->iconData;
    return item;
}

std::optional<QList<lodrin::extensions::SidebarItem>> SidebarViewModel::cachedSidebarItems(
    const QString& hostIdentifier) const
{
    return m_cache.cachedSidebarItems(hostIdentifier);
}

// -------------------------------------------------------------------------------------------------
// Search

void SidebarViewModel::settle(const QString& text)
{
    // Blanks alone are no search, for analytics too: a search session they follow ends as cleared.
    const bool empty = !searchesFor(text);
    later([text = empty ? QString() : text] { analyticsServices().searchTextDidChange(text); });
    m_settledSearch = empty ? QString() : text;
    m_toldRows.reset();
    if (m_searchStringIsEmpty != empty) {
        sendObjectWillChange();
        m_searchStringIsEmpty = empty;
        didChange();
    }
    filterSidebarList(text, true);
}

void SidebarViewModel::filterSidebarList(const QString& text, bool scrollToTop)
{
    const quint64 generation = ++m_searchGeneration;
    if (!searchesFor(text)) {
        sidebarSearchQuery().cancelSearchQuery();
        later([] { analyticsServices().endSearchQuery(); });
        if (m_selectedBundleID) m_selectedBundleID = sidebarRowID(*m_selectedBundleID);
        AppLog::shared().log(QStringLiteral("Setting filteredSidebarList to sidebarList"));
        showFullSidebar();
        if (const auto current = m_center.currentBundle()) m_center.navigationStackDidChange(current);
        return;
    }

    later([text] { analyticsServices().updateSearchQuery(text); });
    m_currentSearch->store(generation);
    sidebarsearch::Lookups lookups;
    lookups.embeddedPanes = m_center.embeddedPanes();
    lookups.registeredPanes = m_center.registeredPanes();
    // The sidebar as the hits will be grouped over it; the last search's while nothing changed.
    if (!m_searchSnapshot || !m_searchSnapshot->isCurrent(m_sidebarList, lookups))
        m_searchSnapshot = sidebarsearch::SearchSnapshot::take(m_sidebarList, lookups, m_snapshotCache);
    // The hits come on the index's thread, a part at a time; they are grouped on the worker as they come
    // (the look-up and the grouping overlap), and everything else happens on the main thread.
    struct Pending {
        std::shared_ptr<sidebarsearch::LabelKeyCache> anchorKeys;
        sidebarsearch::Grouping grouping;
    };
    const std::weak_ptr<lodrin::dispatch::SerialQueue> queue = m_searchQueue;
    // What the grouping found of the hits is let go on the worker, once no result section reads it.
    const auto release = [queue](std::function<void()> letGo) {
        if (const auto worker = queue.lock()) {
            worker->async(std::move(letGo));
        } else {
            letGo();
        }
    };
    auto pending = std::shared_ptr<Pending>(
        new Pending { m_anchorKeys, sidebarsearch::Grouping(m_searchSnapshot, text, m_anchorKeys.get(), release) });
    const auto stale = [current = m_currentSearch, generation] { return current->load() != generation; };
    sidebarSearchQuery().searchInParts(
        text,
        [queue, pending, stale](const QList<SXItem>& hits) {
            if (const auto worker = queue.lock())
                worker->async([pending, stale, hits] { pending->grouping.add(hits, stale); });
        },
        [this, queue, pending, stale, main = m_lifetime.mainQueue(), resolving = m_resolving, text, generation,
            scrollToTop] {
            const auto worker = queue.lock();
            if (!worker) return;
            ++*resolving;
            worker->async([this, pending, stale, main, resolving, text, generation, scrollToTop] {
                auto results = pending->grouping.finish(stale);
                main([this, resolving, results = std::move(results), text, generation, scrollToTop]() mutable {
                    --*resolving;
                    resolvedSearch(std::move(results), text, generation, scrollToTop);
                });
            });
        });
}

void SidebarViewModel::resolvedSearch(std::optional<QList<sidebarsearch::ResultSection>> results, const QString& text,
    quint64 generation, bool scrollToTop)
{
    if (!results || generation != m_searchGeneration || m_searchString.get() != text) {
        AppLog::shared().log(
            QStringLiteral("Search String has changed while filtering sidebar list, ignoring update."));
        return;
    }
    m_resultsText = text;
    applyResolvedResults(std::move(*results), scrollToTop);
    if (text != m_settledSearch) return;
    qsizetype rows = 0;
    for (const auto& section : std::as_const(m_filteredSidebarList))
        rows += section->rowCount();
    if (std::exchange(m_toldRows, rows) == rows) return;
    m_searchOutcomes.send({ text, rows });
}

void SidebarViewModel::applyResolvedResults(QList<sidebarsearch::ResultSection> results, bool scrollToTop)
{
    AppLog::shared().log(QStringLiteral("Setting filteredSidebarList to resolved results"));
    // Announced unless the results are the full sidebar's rows.
    const bool sameAsSidebar = results.size() == m_sidebarList.size()
        && std::equal(results.cbegin(), results.cend(), m_sidebarList.cbegin(),
            [](const sidebarsearch::ResultSection& result, const PPSiderbarSectionRef& section) {
                PPSiderbarSection rows;
                rows.setContent(result.content, result.more);
                return rows == *section;
            });
    if (!sameAsSidebar) sendObjectWillChange();

    // Sections of the results shown so far that stand for the same pane are kept, with their new rows,
    // order and highlighting; so are their rows that stand for the same place, in the first sections,
    // which a view shows: the view updates them in place. Rows of a section are made only once they
    // are read (a view reads the sections it shows); those of a kept section whose rows were made are
    // made now, to find the rows that stay. The rest of the old rows are let go on the search worker,
    // so that a large result does not hold up the main thread touching each of them. Pane rows, and
    // the panes of the sections, are let go here (they belong to the main thread).
    QHash<QString, PPSiderbarSectionRef> previous;
    if (m_showingResults) {
        for (const auto& section : std::as_const(m_filteredSidebarList)) {
            if (const auto first = section->firstRow()) previous.insert(first->id, section);
        }
    }
    QList<QList<PPSiderbarItemRef>> oldContents;
    QList<std::pair<PPSiderbarItemRef, SettingsBundleRef>> paneRows;
    oldContents.reserve(previous.size());
    paneRows.reserve(previous.size());
    const auto letGo = [&](const PPSiderbarSectionRef& section) {
        const PPSiderbarItemRef paneRow = section->firstRow();
        if (!paneRow) return;
        paneRows.append({ paneRow, paneRow->bundle() });
        if (section->madeRows().size() > 1) oldContents.append(section->madeRows());
    };
    qsizetype rowsToKeep = keptResultRows;
    QList<PPSiderbarSectionRef> applied;
    applied.reserve(results.size());
    for (auto& result : results) {
        PPSiderbarSectionRef section = previous.take(result.content.first()->id);
        if (section) {
            letGo(section);
            // A result row's identifier names its pane, anchor and title (unique within a section):
            // with the same pane it is the same row.
            const QList<PPSiderbarItemRef> oldRows = section->madeRows();
            if (rowsToKeep > 0 && oldRows.size() > 1 && result.more) {
                result.content = result.rows();
                result.more.reset();
            }
            for (auto& row : result.content) {
                if (rowsToKeep-- <= 0) break;
                const auto kept = std::find_if(oldRows.cbegin(), oldRows.cend(),
                    [&](const PPSiderbarItemRef& old) { return old->id == row->id && old->bundle() == row->bundle(); });
                if (kept != oldRows.cend()) row = *kept;
            }
            if (result.more) rowsToKeep -= result.more->size();
        } else {
            section = PPSiderbarSection::make();
        }
        section->setContent(std::move(result.content), std::move(result.more));
        section->highlightedText = std::move(result.highlightedText);
        applied.append(std::move(section));
    }
    for (const auto& section : std::as_const(previous))
        letGo(section);
    m_filteredSidebarList = std::move(applied);
    previous.clear();
    if (!oldContents.isEmpty()) {
        m_searchQueue->async([oldContents = std::move(oldContents), paneRows = std::move(paneRows),
                                 main = m_lifetime.mainQueue()]() mutable {
            oldContents.clear();
            main([paneRows = std::move(paneRows)] {});
        });
    }
    m_showingResults = true;
    didChange();
    if (scrollToTop) m_scrollTo.send(scrollViewTop);
}

void SidebarViewModel::showFullSidebar()
{
    // Equal to the full sidebar: not announced.
    m_filteredSidebarList = m_sidebarList;
    m_showingResults = false;
    m_resultsText.reset();
    didChange();
}

} // namespace tessary
