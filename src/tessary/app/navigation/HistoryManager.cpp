/*
 * Keeps one list of visited places with a current index, and turns pane center events, extension
 * reports and user steps into changes of that list. Shown panes are queued and recorded through
 * paneShown() and appendToHistory(); a step drains that queue first, then moves the index and
 * opens the entry there. While m_targetItem is set, appendToHistory() compares reports with it
 * instead of adding them, and the load timer limits that wait. Removals rebuild the list in
 * removeEntries() and correct index and flags together. The nested Services object offers the same
 * operations to the panes in terms of plain HistoryEntry values.
 */
#include "HistoryManager.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/services/Services.h"

#include <QSet>
#include <QStringList>

namespace tessary {

namespace {

using lodrin::extensions::NavigationToken;
using lodrin::extensions::SettingsNavigationPath;

// The sidebar installed at the moment of each call (Services.h).
class InstalledSidebar final : public HistorySidebar {
public:
    std::optional<Row> selectedRow() const override { return historySidebar().selectedRow(); }
    std::optional<Row> row(const QString& identifier) const override { return historySidebar().row(identifier); }
    QIcon rowIcon(const QString& identifier) const override { return historySidebar().rowIcon(identifier); }
    void selectItem(const QString& identifier) override { historySidebar().selectItem(identifier); }
};

// False when either side lacks a token or a path, so two entries without tokens do not count as
// the same place here. removeEntries() relies on this: neighbouring plain visits are not merged as
// repeats.
bool samePath(const std::optional<NavigationToken>& a, const std::optional<NavigationToken>& b)
{
    return a && b && a->navigationPath && b->navigationPath && *a->navigationPath == *b->navigationPath;
}

QString describe(const QList<HistoryItemRef>& items)
{
    QStringList parts;
    for (const HistoryItemRef& item : items)
        parts.append(item->description());
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Flattens an entry into the value type handed to the panes. parentIdentifier is set for subpane
// entries alone, and itemOf() uses its presence to choose the type to rebuild.
HistoryEntry entryOf(const HistoryItem& item)
{
    HistoryEntry entry;
    entry.bundleID = item.bundleID;
    entry.token = item.token;
    entry.isFollowUp = item.isFollowUp;
    entry.navigationTitle = item.navigationTitle;
    entry.bundleNavigationTitle = item.bundleNavigationTitle;
    entry.navigationTitlePrimary = item.navigationTitlePrimary;
    if (const HistorySubpaneItem* subpane = item.subpane()) {
        entry.parentIdentifier = subpane->parentIdentifier;
        entry.sceneID = subpane->sceneID;
    }
    return entry;
}

HistoryItemRef itemOf(const HistoryEntry& entry)
{
    // A subpane entry is rebuilt from its identifiers and title alone; the token, the follow-up
    // mark and the other two titles of the value are not passed on. A missing scene becomes an
    // empty string.
    if (entry.parentIdentifier)
        return std::make_shared<HistorySubpaneItem>(
            entry.bundleID, entry.navigationTitle, *entry.parentIdentifier, entry.sceneID.value_or(QString()));
    return std::make_shared<HistoryItem>(entry.token, entry.bundleID, entry.isFollowUp, entry.navigationTitle,
        entry.bundleNavigationTitle, entry.navigationTitlePrimary);
}

} // namespace

// The history as the pane model reaches it.
class HistoryManager::Services final : public HistoryServices {
public:
    explicit Services(HistoryManager& history)
        : m_history(history)
    {
    }

    void appendToHistory(const SettingsBundleRef& bundle, const std::optional<QString>& personality,
        const std::optional<NavigationToken>& token) override
    {
        m_history.appendToHistory(bundle, personality, token);
    }
    // Goes straight to append(), past the checks of appendToHistory(): the entry is added even if
    // it equals the current one or a step is still waiting for its target.
    void appendHistoryEntry(const HistoryEntry& entry) override { m_history.append(itemOf(entry)); }
    std::optional<HistoryEntry> historyTargetItem() const override
    {
        // No target means nullopt; otherwise the caller gets a copy, which stays valid after the
        // loading ends.
        if (!m_history.targetItem()) return std::nullopt;
        return entryOf(*m_history.targetItem());
    }
    void clearHistoryTargetItem() override { m_history.clearTargetItem(); }
    void removeNavigationPathsFromHistory(const QString& bundleID, const std::optional<QString>& personality,
        const QList<SettingsNavigationPath>& paths) override
    {
        // The list arrives as an optional that has a value, so an empty list picks no entry by
        // path. It must not turn into nullopt, which removes the pane's entries whatever their
        // path.
        m_history.removeNavigationPathsFromHistory(bundleID, personality, paths);
    }
    QList<SettingsNavigationPath> navigationPaths(
        const QString& bundleID, const std::optional<QString>& personality) const override
    {
        return m_history.navigationPaths(bundleID, personality);
    }
    // Reads the published flag, so after a step the answer can lag behind the index until the
    // pending flags are published.
    bool canGoBack() const override { return m_history.canGoBack().get(); }
    void goBack() override { m_history.goBack(); }

private:
    HistoryManager& m_history;
};

HistoryManager& HistoryManager::shared()
{
    static InstalledSidebar sidebar;
    // Allocated and never deleted, so the destructor does not run for this instance. The sidebar
    // wrapper looks up the installed sidebar again at each call, which lets the reference held
    // here outlive a change of sidebar.
    static HistoryManager* instance = new HistoryManager(PPCenter::shared(), sidebar);
    return *instance;
}

HistoryManager::HistoryManager(PPCenter& center, HistorySidebar& sidebar)
    : HistoryManager(center, sidebar, Options {})
{
}

HistoryManager::HistoryManager(PPCenter& center, HistorySidebar& sidebar, Options options)
    : m_center(center)
    , m_sidebar(sidebar)
    , m_options(options)
    , m_services(std::make_unique<Services>(*this))
{
    // Runs when a target has waited for loadTimeLimit. The index stays on the entry that did not
    // arrive; ending the wait just lets later reports be recorded again.
    m_loadTimer.setCallback(m_lifetime.guarded([this] {
        if (!m_targetItem) return;
        AppLog::shared().log(QStringLiteral("History stops waiting for ") + m_targetItem->description());
        clearTargetItem();
    }));
    // A shown pane is recorded in a later turn, but never after a step the user takes later: the
    // steps record the panes shown before them first.
    m_center.currentBundleFinal()
        .publisher()
        .sink([this](const SettingsBundleRef& pane) {
            // The publisher can deliver null when no pane is current; paneShown() dereferences its
            // argument, so null must not enter the queue.
            if (!pane) return;
            m_panesShownToRecord.append(pane);
            m_lifetime.mainAsync([this] { recordPanesShown(); });
        })
        .store(m_cancellables);
    m_center.availablePanes()
        .publisher()
        .removeDuplicates()
        .receiveOnMain()
        .sink([this](const QList<SettingsBundleRef>& panes) { prune(panes); })
        .store(m_cancellables);
    // Installed last, once the subscriptions and the timer callback are in place, so panes reach a
    // manager that is fully set up.
    setHistoryServices(m_services.get());
}

HistoryManager::~HistoryManager()
{
    // The lifetime ends before anything is torn down, so that guarded callbacks do not run against
    // a manager that is being destroyed. The services are uninstalled while m_services still owns
    // the object.
    m_lifetime.end();
    uninstallHistoryServices(m_services.get());
    m_cancellables.clear();
}

QString HistoryManager::key(const QString& bundleID, const std::optional<QString>& personality)
{
    return personality ? bundleID + QLatin1Char('*') + *personality : bundleID;
}

// -------------------------------------------------------------------------------------------------
// Recording

void HistoryManager::recordPanesShown()
{
    // Each pane is taken off the queue before it is handled, so a pane queued during paneShown()
    // is still reached by this loop. When a step or a menu has drained the queue early, the turn
    // scheduled for those panes finds it empty and does nothing.
    while (!m_panesShownToRecord.isEmpty())
        paneShown(m_panesShownToRecord.takeFirst());
}

void HistoryManager::paneShown(const SettingsBundleRef& pane)
{
    // The arrival of a pane is the moment when the flags of the last step become visible, so they
    // are published before the report is judged.
    publishPendingFlags();
    if (m_targetItem) {
        // Loading ends when another pane is shown than the one the history is opening.
        const HistorySubpaneItem* subpane = m_targetItem->subpane();
        // A subpane is shown inside its parent, so the pane center reports the parent's identifier
        // and not that of the extension supplying the subpane.
        const QString awaited = subpane ? subpane->parentIdentifier : m_targetItem->bundleID;
        std::optional<HistorySidebar::Row> row = m_sidebar.selectedRow();
        // A follow-up entry is keyed by its sidebar row, while the pane shown carries the
        // identifier the row loads directly. The two can be matched only through the selected row;
        // without this test the awaited pane would look like a different one and end the loading.
        const bool followUp
            = m_targetItem->isFollowUp && row && row->id == awaited && row->followUpDirectLoadID == pane->identifier;
        if (pane->identifier != awaited && !followUp) {
            AppLog::shared().log(
                pane->identifier + QStringLiteral(" is shown instead of ") + m_targetItem->description());
            clearTargetItem();
        }
    }
    // This report carries no token. It ends the loading of a target without a token, but a target
    // with one keeps waiting until the extension reports the same path.
    if (!pane->subpaneExtensionViewController()) appendToHistory(pane, std::nullopt, std::nullopt);
}

// Adds the entry unconditionally and makes it current, so callers that want duplicates merged must
// check first. Afterwards the index is at the end, hence nothing to go forward to, and the
// published flags are set at once because the place is already on screen.
void HistoryManager::append(const HistoryItemRef& item)
{
    // Counts the entries after the current one. With 5 entries and index 2 it is 2, and those two
    // are cut. It is -1 for an empty list, or when the caller has just removed the last entry
    // while the index stood on it; then nothing is cut.
    const qsizetype ahead = m_history.size() - m_currentIndex - 1;
    if (ahead > 0) m_history.remove(m_history.size() - ahead, ahead);
    m_history.append(item);
    m_currentIndex = m_history.size() - 1;
    if (m_history.size() > m_options.maximumEntries) {
        const qsizetype dropped = m_history.size() - m_options.maximumEntries;
        m_history.remove(0, dropped);
        // The index moves down with the entries dropped from the front: with a maximum of 100, the
        // 101st entry gives index 100, one entry is dropped and the index becomes 99.
        m_currentIndex -= dropped;
    }
    m_canGoBackPending = m_currentIndex > 0;
    m_canGoBack = m_canGoBackPending;
    m_canGoForwardPending = false;
    m_canGoForward = false;
}

// Decides what a report means, in a fixed order: build the entry, compare it with an awaited
// target, replace the last entry, merge root pages, ignore what is already current, and otherwise
// append. The target comes first because a report caused by a step would otherwise cut off the
// entries ahead of the index.
void HistoryManager::appendToHistory(const SettingsBundleRef& bundle, const std::optional<QString>& personality,
    const std::optional<NavigationToken>& token)
{
    if (!bundle) return;
    QString visitKey = key(bundle->identifier, personality);
    AppLog::shared().log(visitKey);

    bool isFollowUp = false;
    const std::optional<HistorySidebar::Row> selected = m_sidebar.selectedRow();
    // If the selected row is a follow-up that loads this very pane, the visit is stored under the
    // row's identifier. Going back then selects the row again instead of the bare pane.
    if (selected && selected->id.startsWith(HistoryItem::followUpPrefix)
        && selected->followUpDirectLoadID == visitKey) {
        visitKey = selected->id;
        isFollowUp = true;
    }

    QString title;
    // A title in the token wins even if it is empty; without one the pane's navigation title is
    // used, and its icon label when that is empty.
    if (token && token->title) {
        title = *token->title;
    } else if (!bundle->navigationTitle().get().isEmpty()) {
        title = bundle->navigationTitle().get();
    } else {
        title = bundle->iconLabel().get();
    }
    auto item = std::make_shared<HistoryItem>(
        token, visitKey, isFollowUp, title, bundle->navigationTitle().get(), bundle->navigationTitlePrimary().get());

    // While a step opens an entry, reports only say whether it has arrived.
    if (m_targetItem) {
        // A target with a token is met only by a token with the same path, one without a token
        // only by a report without a token. Any other report is discarded, because a pane may pass
        // through other pages on its way to the target.
        if (m_targetItem->token) {
            if (token && visitKey == m_targetItem->bundleID && token->hasSamePath(*m_targetItem->token))
                clearTargetItem();
        } else if (!token && visitKey == m_targetItem->bundleID) {
            clearTargetItem();
        }
        return;
    }

    // The same page again, at the end: the newer report replaces the entry.
    if (token && token->navigationPath && !m_history.isEmpty() && m_currentIndex == m_history.size() - 1
        && m_history.last()->bundleID == visitKey && samePath(m_history.last()->token, token)) {
        // Observers are told before the change. Neither the index nor the flags move, as the list
        // keeps its length.
        sendObjectWillChange();
        m_history.last() = item;
        return;
    }
    // The pane's root page after an entry of its root page: one entry, the one with the token.
    if (!m_history.isEmpty() && m_history.last()->bundleID == visitKey && m_history.last()->isRootPage() && token
        && token->isRoot()) {
        // Removing the last entry can leave the index one past the end, which append() allows for:
        // with 3 entries and index 2, removal leaves 2, append() cuts nothing, and the index is 2
        // again.
        if (!m_history.last()->token) m_history.removeLast();
        append(item);
        return;
    }
    // Nothing new: the entry at the index already stands for this place.
    if (m_currentIndex >= 0 && m_currentIndex < m_history.size()) {
        const HistoryItem& current = *m_history[m_currentIndex];
        // A report without a token says less than an entry that has one, so the pane being shown
        // after its extension reported a page adds nothing.
        if (current.bundleID == visitKey && ((!token && current.token) || *item == current)) return;
    }
    append(item);
}

// -------------------------------------------------------------------------------------------------
// Steps

void HistoryManager::goBack()
{
    step(-1);
}

void HistoryManager::goForward()
{
    step(+1);
}

void HistoryManager::step(qsizetype direction)
{
    // Panes still queued were shown before this step. With [A, B] recorded and C still queued,
    // Back must go from C to B; without this line it would start at B and go to A.
    recordPanesShown();
    // Each failed jump removes at least the entry it tried, so the loop ends. Going back, the
    // removal also lowers the index: from index 3, dropping entry 2 gives index 2, and the next
    // try is entry 1. Going forward the index stays and the next entry slides into place.
    while (m_currentIndex >= 0 && m_currentIndex + direction >= 0 && m_currentIndex + direction < m_history.size()) {
        if (jumpTo(m_currentIndex + direction)) return;
    }
}

bool HistoryManager::jumpTo(qsizetype index)
{
    // A copy of the reference, not an alias into the list: dropUnreachable() replaces m_history
    // while it still uses this entry.
    const HistoryItemRef item = m_history[index];
    if (!canLoad(*item)) {
        dropUnreachable(item);
        return false;
    }
    moveTo(index);
    return true;
}

void HistoryManager::moveTo(qsizetype index)
{
    m_currentIndex = index;
    // Only the pending flags change here. Publishing is left to the pane's arrival, or to
    // loadItemAtCurrentIndex() when the pane is already shown.
    m_canGoBackPending = index > 0;
    m_canGoForwardPending = index < m_history.size() - 1;
    loadItemAtCurrentIndex();
}

SettingsBundleRef HistoryManager::paneOf(const HistoryItem& item) const
{
    if (SettingsBundleRef pane = m_center.pane(item.bundleID)) return pane;
    // The key of a follow-up entry may name a row rather than a pane, so the row is asked which
    // pane it loads. Null is a normal result and canLoad() still accepts the entry if its row
    // exists.
    if (item.isFollowUp) {
        const std::optional<HistorySidebar::Row> row = m_sidebar.row(item.bundleID);
        if (row && row->followUpDirectLoadID) return m_center.ppBundleMap().value(*row->followUpDirectLoadID);
    }
    return nullptr;
}

bool HistoryManager::canLoad(const HistoryItem& item) const
{
    if (const HistorySubpaneItem* subpane = item.subpane()) {
        // Both panes are needed: the parent to show the scene and the extension that supplies it.
        return m_center.ppBundleMap().contains(subpane->parentIdentifier)
            && m_center.ppBundleMap().contains(subpane->bundleID);
    }
    if (paneOf(item)) return true;
    return item.isFollowUp && m_sidebar.row(item.bundleID).has_value();
}

// Opens the entry in three stages: prepare the pane and set the target, publish the flags if that
// pane is already shown, then select the pane or row. The target has to be set before the
// selection, so that reports caused by the selection are compared with it and not recorded as new
// visits.
void HistoryManager::loadItemAtCurrentIndex()
{
    AppLog::shared().log(QString());
    if (m_currentIndex < 0 || m_currentIndex >= m_history.size()) return;
    const HistoryItemRef item = m_history[m_currentIndex];
    QString itemKey = item->bundleID;

    if (const HistorySubpaneItem* subpane = item->subpane()) {
        AppLog::shared().log(QStringLiteral("subpane"));
        itemKey = subpane->parentIdentifier;
        const SettingsBundleRef parent = m_center.ppBundleMap().value(itemKey);
        if (!parent) return;
        const bool opens = parent->showSubpane(subpane->bundleID, subpane->sceneID, subpane->navigationTitle,
            m_lifetime.guarded([this, item](bool opened) {
                // The answer may come after a later step has chosen another entry. Comparing with
                // the captured entry keeps a late failure from ending the loading of the newer
                // one.
                if (!opened && m_targetItem == item) clearTargetItem();
            }));
        if (!opens) return;
        setTargetItem(item);
    } else {
        const SettingsBundleRef pane = paneOf(*item);
        if (pane) {
            // Puts back the titles the pane had at the visit, since the pane may have moved to
            // another page meanwhile.
            pane->restoreNavigationTitles(item->navigationTitle, item->navigationTitlePrimary);
        }
        // The pane shows pushed content but the entry stands for a page without any, so the pane
        // is taken back to its root directly. The flag is lowered and the pane center told before
        // the subpane closes. This branch sets no target.
        if (pane && (!item->token || !item->token->hasPushedContent) && pane->hasPushedContent().get()) {
            pane->setHasPushedContent(false);
            m_center.navigationStackDidChange(pane);
            pane->closeSubpane();
        } else if (pane || item->isFollowUp) {
            setTargetItem(item);
        } else {
            return;
        }
    }

    const SettingsBundleRef shown = m_center.currentBundleFinal().get();
    // Moving between two pages of one pane may not make the pane center announce a pane, so
    // paneShown() cannot be relied on to publish the flags.
    if (shown && shown->identifier == itemKey) publishPendingFlags();

    // The lambda holds just a copy of the key and not the manager, so it needs no lifetime guard.
    lodrin::dispatch::mainAsync(
        [itemKey] { analyticsServices().recordNavigation(NavigationMethods::history, itemKey); });

    if (item->isFollowUp) {
        // A follow-up entry is opened through its row, which reports no failure; a pane that does
        // not come is left to paneShown() or the load timer.
        m_sidebar.selectItem(itemKey);
        return;
    }
    auto arguments = std::make_shared<OpenBundleArguments>(std::nullopt, std::nullopt, std::nullopt, item->token, true);
    // The selection can itself end or replace the target, so the wait is ended only if it is still
    // for this entry.
    if (!m_center.selectBundle(itemKey, arguments) && m_targetItem == item) {
        AppLog::shared().log(QStringLiteral("History could not select ") + itemKey);
        clearTargetItem();
    }
}

void HistoryManager::setTargetItem(const HistoryItemRef& item)
{
    m_targetItem = item;
    m_loadTimer.start(m_options.loadTimeLimit);
}

void HistoryManager::clearTargetItem()
{
    m_targetItem.reset();
    m_loadTimer.stop();
}

void HistoryManager::publishPendingFlags()
{
    m_canGoBack = m_canGoBackPending;
    m_canGoForward = m_canGoForwardPending;
}

void HistoryManager::updateFlags()
{
    m_canGoBackPending = m_currentIndex > 0;
    m_canGoForwardPending = m_currentIndex < m_history.size() - 1;
    publishPendingFlags();
}

// -------------------------------------------------------------------------------------------------
// Removing

void HistoryManager::prune(const QList<SettingsBundleRef>& panes)
{
    // Null panes are skipped, and the identifiers go into a set so that each entry is checked with
    // one lookup.
    QSet<QString> available;
    for (const SettingsBundleRef& pane : panes) {
        if (pane) available.insert(pane->identifier);
    }
    QStringList gone;
    // The keys are collected first because each removal replaces m_history, which must not happen
    // while it is being iterated. A key listed twice is harmless: the second pass finds no entry
    // left under it.
    for (const HistoryItemRef& item : std::as_const(m_history)) {
        if (!available.contains(item->bundleID) && !m_center.embeddedBundles().contains(item->bundleID))
            gone.append(item->bundleID);
    }
    // The entry's key already includes a personality where there is one, so it is passed whole and
    // without a personality; key() then returns it unchanged.
    for (const QString& identifier : std::as_const(gone))
        removeNavigationPathsFromHistory(identifier, std::nullopt, std::nullopt);
}

void HistoryManager::removeNavigationPathsFromHistory(const QString& bundleID,
    const std::optional<QString>& personality, const std::optional<QList<SettingsNavigationPath>>& paths)
{
    const QString removedKey = key(bundleID, personality);
    QString pathsText = QStringLiteral("nil");
    if (paths) {
        QStringList texts;
        for (const SettingsNavigationPath& path : *paths)
            texts.append(path.description());
        pathsText = QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    removeEntries(
        [&](const HistoryItem& item) {
            // The match is on the full key, so removing a pane's entries without a personality
            // leaves those stored under "<identifier>*<personality>" in place. With paths given,
            // an entry without a token or path is kept.
            if (item.bundleID != removedKey) return false;
            if (!paths) return true;
            return item.token && item.token->navigationPath && paths->contains(*item.token->navigationPath);
        },
        removedKey, pathsText);
}

void HistoryManager::dropUnreachable(const HistoryItemRef& item)
{
    AppLog::shared().log(QStringLiteral("History drops an entry that can no longer be opened: ") + item->description());
    // Picks the entry by address, not by equality: another visit to an equal place is a different
    // object and is not picked.
    removeEntries(
        [&](const HistoryItem& candidate) { return &candidate == item.get(); }, item->bundleID, QStringLiteral("nil"));
}

// Builds the list anew and shifts the index by the removals at or before it. With [A, B, C, D] and
// index 2, removing B leaves [A, C, D] and index 1, still on C. Removing C instead gives index 1,
// the older neighbour B.
void HistoryManager::removeEntries(
    const std::function<bool(const HistoryItem&)>& remove, const QString& removedKey, const QString& pathsText)
{
    sendObjectWillChange();
    QList<HistoryItemRef> kept;
    qsizetype removedUpToCurrent = 0;
    for (qsizetype i = 0; i < m_history.size(); ++i) {
        const HistoryItemRef& item = m_history[i];
        // Compared with the last entry kept, not the previous one in the old list, so places that
        // become neighbours through this removal are merged: [A, B, A], both A at one path,
        // becomes [A] when B goes.
        const bool repeat
            = !kept.isEmpty() && kept.last()->bundleID == item->bundleID && samePath(kept.last()->token, item->token);
        if (remove(*item) || repeat) {
            if (i <= m_currentIndex) ++removedUpToCurrent;
            continue;
        }
        kept.append(item);
    }
    qsizetype index = m_currentIndex - removedUpToCurrent;
    // Happens when the current entry goes and none older is kept, for example when the only entry
    // is removed: 0 - 1 is -1. The list is logged before it is replaced, so the log shows the
    // state that led here.
    if (index < 0) {
        auto& log = AppLog::shared();
        log.error(removedKey
            + QStringLiteral(" decreasing currentIndex below 0! Dumping history and starting over for recovery."));
        log.error(QStringLiteral("Current index: %1, index diff: %2").arg(m_currentIndex).arg(removedUpToCurrent));
        log.error(QStringLiteral("History: ") + describe(m_history));
        log.error(QStringLiteral("Paths to remove: ") + pathsText);
        index = 0;
    }
    m_history = kept;
    m_currentIndex = index;
    // Runs after both list and index are set, since the flags derive from the two. For an empty
    // list both are false: 0 > 0 and 0 < -1.
    updateFlags();
}

QList<SettingsNavigationPath> HistoryManager::navigationPaths(
    const QString& bundleID, const std::optional<QString>& personality) const
{
    const QString pathsKey = key(bundleID, personality);
    QList<SettingsNavigationPath> paths;
    // Matches the full key as the removal does; visits without a path are left out, so the result
    // can be shorter than the number of entries.
    for (const HistoryItemRef& item : m_history) {
        if (item->bundleID == pathsKey && item->token && item->token->navigationPath)
            paths.append(*item->token->navigationPath);
    }
    return paths;
}

} // namespace tessary
