/*
 * Keeps a snapshot of the shown sections and rows and moves it in announced steps to the view
 * model's current state. A change signal from the view model or a followed row queues refresh(),
 * which takes a new snapshot, diffs it against m_shown by object, and applies removals, then
 * changes inside kept sections, then insertions. index(), parent() and rowCount() read the
 * structure from m_shown, so views see a step as it is announced. A section's index has a null
 * internal pointer; a row's index carries its section, which m_sectionRows turns back into a
 * position. Fetching raises m_rowLimit and goes through the same refresh.
 */
#include "SidebarItemModel.h"

#include "SidebarViewModel.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <vector>

namespace tessary {

namespace {

// How one list becomes another: the elements of `before` that stay, in the same order, as the
// longest such run; every other element of `before` is removed and every other one of `after`
// inserted. Elements are compared by identity.
struct ListDiff {
    std::vector<int> removed; // indices in `before`, ascending
    std::vector<int> inserted; // indices in `after`, ascending
    std::vector<std::pair<int, int>> kept; // (index in before, index in after)
};

// Pairs each element of `after` with an old position, then keeps the longest choice of pairs whose
// old positions rise, gaps allowed. An element that moved against that order is both removed and
// inserted. With before A B C D and after C A B E the old positions are 2, 0, 1, -1: kept is
// (0,1), (1,2), removed is 2, 3 and inserted is 0, 3.
ListDiff diffLists(const std::vector<const void*>& before, const std::vector<const void*>& after)
{
    // A pointer that occurs more than once hands out its old positions in ascending order, one to
    // each match, so the positions compared below are distinct.
    QHash<const void*, std::vector<int>> positions;
    for (int i = 0; i < int(before.size()); ++i)
        positions[before[size_t(i)]].push_back(i);
    std::vector<int> matched(after.size(), -1);
    for (int j = 0; j < int(after.size()); ++j) {
        auto it = positions.find(after[size_t(j)]);
        if (it == positions.end() || it->empty()) continue;
        matched[size_t(j)] = it->front();
        it->erase(it->begin());
    }

    // Longest increasing run of old positions, in new order (patience sorting with back links).
    std::vector<int> tails; // index j of the smallest tail of each run length
    std::vector<int> previous(after.size(), -1);
    for (int j = 0; j < int(after.size()); ++j) {
        const int old = matched[size_t(j)];
        if (old < 0) continue;
        // The old positions of the tails rise, so a binary search finds the run that j extends.
        // Replacing a tail by one with a smaller old position leaves more room for later elements.
        // The entries of tails need not belong to one run, which is why the result is read back
        // through `previous`.
        const auto at = std::lower_bound(
            tails.begin(), tails.end(), old, [&](int tail, int value) { return matched[size_t(tail)] < value; });
        if (at != tails.begin()) previous[size_t(j)] = *(at - 1);
        if (at == tails.end()) {
            tails.push_back(j);
        } else {
            *at = j;
        }
    }
    ListDiff diff;
    std::vector<bool> keptBefore(before.size(), false);
    std::vector<bool> keptAfter(after.size(), false);
    for (int j = tails.empty() ? -1 : tails.back(); j >= 0; j = previous[size_t(j)]) {
        keptAfter[size_t(j)] = true;
        keptBefore[size_t(matched[size_t(j)])] = true;
        diff.kept.emplace_back(matched[size_t(j)], j);
    }
    std::reverse(diff.kept.begin(), diff.kept.end());
    for (int i = 0; i < int(before.size()); ++i) {
        if (!keptBefore[size_t(i)]) diff.removed.push_back(i);
    }
    for (int j = 0; j < int(after.size()); ++j) {
        if (!keptAfter[size_t(j)]) diff.inserted.push_back(j);
    }
    return diff;
}

// Runs of consecutive indices, as (first, last).
std::vector<std::pair<int, int>> runs(const std::vector<int>& indices)
{
    // The input must ascend: 2, 3, 7 gives (2,3) and (7,7), so neighbours share one announcement.
    std::vector<std::pair<int, int>> result;
    for (const int i : indices) {
        if (!result.empty() && result.back().second + 1 == i) {
            result.back().second = i;
        } else {
            result.emplace_back(i, i);
        }
    }
    return result;
}

template <class T> std::vector<const void*> identities(const QList<T>& list)
{
    std::vector<const void*> ids;
    ids.reserve(size_t(list.size()));
    for (const auto& element : list)
        ids.push_back(element.get());
    return ids;
}

} // namespace

SidebarItemModel::SidebarItemModel(SidebarViewModel& model, QObject* parent)
    : QAbstractItemModel(parent)
    , m_model(model)
{
    const auto changed = m_lifetime.guarded([this](const lodrin::reactive::Void&) { scheduleRefresh(); });
    m_model.objectWillChange().sink(changed).store(m_subscriptions);
    m_model.contentDidChange().sink(changed).store(m_subscriptions);
    // The first snapshot needs no announcement, since no view can be attached during construction.
    // The section map and the row subscriptions are both built from it.
    m_shown = shownNow(&m_canFetchMore);
    indexSections();
    followRows();
}

SidebarItemModel::~SidebarItemModel()
{
    // Ended before any member is destroyed, because the guarded handlers and queued refreshes
    // capture this object.
    m_lifetime.end();
}

QList<SidebarItemModel::Shown> SidebarItemModel::shownNow(bool* more) const
{
    const bool paged = !m_model.searchStringIsEmpty() && m_model.resultsText();
    QList<Shown> shown;
    int rows = 0;
    if (more) *more = false;
    for (const auto& section : m_model.shownList()) {
        // Past the pages fetched a section's rows are not read (a result section makes its rows then).
        if (paged && rows >= m_rowLimit) {
            // A section without an available row would add nothing to the list, so it must not
            // make the view ask for more.
            if (!section->firstAvailableItem()) continue;
            if (more) *more = true;
            break;
        }
        Shown entry { section, {}, section->highlightedText };
        for (const auto& row : section->content()) {
            if (row->isAvailable()) entry.rows.append(row);
        }
        if (entry.rows.isEmpty()) continue;
        // The limit is tested between sections, so a section is never split. With a limit of 64
        // and sections of 40, 40 and 10 available rows, the first two are shown (80 rows) and the
        // third sets `more`.
        rows += int(entry.rows.size());
        shown.append(std::move(entry));
    }
    return shown;
}

bool SidebarItemModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_canFetchMore;
}

void SidebarItemModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || !m_canFetchMore) return;
    // Raised even when the refresh has to wait, since the next snapshot reads it.
    m_rowLimit += rowsPerFetch;
    // Asked while announcing a change (by a view that follows it): the rows come right after.
    if (m_refreshing) {
        scheduleRefresh();
        return;
    }
    refresh();
}

QModelIndex SidebarItemModel::fetchUpTo(const QString& rowId)
{
    QModelIndex found = indexOf(rowId);
    if (found.isValid() || !m_canFetchMore) return found;
    const auto available = [](const PPSiderbarItemRef& row) { return row->isAvailable(); };
    int rows = 0;
    for (const auto& section : m_model.shownList()) {
        // Only the section that holds the row makes its rows; rows not made yet are rows of hits, which
        // hold their pane.
        const auto [row, at] = section->item(rowId);
        // Taken after item(), which may have made pending rows, so that `at` is a position in this
        // list.
        const QList<PPSiderbarItemRef>& made = section->madeRows();
        if (!row || !row->isAvailable()) {
            rows += int(std::count_if(made.cbegin(), made.cend(), available) + section->rowCount() - made.size());
            continue;
        }
        // Counts the available rows up to and including the wanted one. If it is the 150th, the
        // limit goes from 64 over 128 to 192; fewer rows than that come before its section, so
        // shownNow() reaches the section and takes it whole.
        rows += int(std::count_if(made.cbegin(), made.cbegin() + at + 1, available));
        // The pages up to the row's section.
        while (m_rowLimit < rows)
            m_rowLimit += rowsPerFetch;
        refresh();
        return indexOf(rowId);
    }
    return found;
}

void SidebarItemModel::scheduleRefresh()
{
    // A burst of changes queues one refresh; the flag stays set until a refresh starts.
    if (m_refreshScheduled) return;
    m_refreshScheduled = true;
    m_lifetime.mainAsync([this] { refresh(); });
}

void SidebarItemModel::rowChanged(const PPSiderbarItem* row)
{
    // The address is only a mark: updateRows() compares it with the rows kept and never reads
    // through it.
    m_changedRows.insert(row);
    scheduleRefresh();
}

void SidebarItemModel::refresh()
{
    // Slots of the signals sent below may call back in here. Begin and end calls of a model must
    // not nest, so such a call becomes a later pass.
    if (m_refreshing) {
        scheduleRefresh();
        return;
    }
    const QScopedValueRollback refreshing(m_refreshing, true);
    // Cleared before the work, so that a change arriving during the announcements queues another
    // pass instead of being lost.
    m_refreshScheduled = false;
    // Results of another text start again at one page.
    const std::optional<QString> text = m_model.searchStringIsEmpty() ? std::nullopt : m_model.resultsText();
    // The full sidebar counts as no text, so leaving a search also drops the pages fetched for it.
    if (text != m_fetchedText) {
        m_fetchedText = text;
        m_rowLimit = rowsPerFetch;
    }
    // Taken whole before the first announcement, while m_shown still holds the old objects. A new
    // row or section therefore cannot have the address of one it replaces, which comparison by
    // pointer relies on.
    const QList<Shown> now = shownNow(&m_canFetchMore);

    std::vector<const void*> before;
    before.reserve(size_t(m_shown.size()));
    for (const Shown& s : std::as_const(m_shown))
        before.push_back(s.section.get());
    std::vector<const void*> after;
    after.reserve(size_t(now.size()));
    for (const Shown& s : now)
        after.push_back(s.section.get());
    const ListDiff sections = diffLists(before, after);

    const auto removedRuns = runs(sections.removed);
    // From the last run to the first, so that the indices of the runs still to be removed stay
    // right.
    for (auto it = removedRuns.rbegin(); it != removedRuns.rend(); ++it) {
        beginRemoveRows(QModelIndex(), it->first, it->second);
        m_shown.remove(it->first, it->second - it->first + 1);
        // Later sections have just moved up, and slots of rowsRemoved may ask parent() for their
        // rows, so the map must be current before endRemoveRows().
        indexSections();
        endRemoveRows();
    }
    // Kept sections first take their new rows, at the positions they have now.
    for (int k = 0; k < int(sections.kept.size()); ++k)
        updateRows(k, now.at(sections.kept[size_t(k)].second));
    // In ascending order everything before `first` is already in its final place, so an index in
    // `now` is also the index to insert at.
    for (const auto& [first, last] : runs(sections.inserted)) {
        beginInsertRows(QModelIndex(), first, last);
        for (int j = first; j <= last; ++j)
            m_shown.insert(j, now.at(j));
        indexSections();
        endInsertRows();
    }
    m_changedRows.clear();
    followRows();
}

// Brings one kept section to its new rows. It runs after the removed sections have gone and before
// new ones come, when m_shown holds just the kept sections in order; the k-th kept pair is then at
// row k.
void SidebarItemModel::updateRows(int sectionRow, const Shown& now)
{
    Shown& shown = m_shown[sectionRow];
    const QModelIndex parent = createIndex(sectionRow, 0, nullptr);
    const ListDiff rows = diffLists(identities(shown.rows), identities(now.rows));
    const auto removedRuns = runs(rows.removed);
    for (auto it = removedRuns.rbegin(); it != removedRuns.rend(); ++it) {
        beginRemoveRows(parent, it->first, it->second);
        shown.rows.remove(it->first, it->second - it->first + 1);
        endRemoveRows();
    }
    for (const auto& [first, last] : runs(rows.inserted)) {
        beginInsertRows(parent, first, last);
        for (int j = first; j <= last; ++j)
            shown.rows.insert(j, now.rows.at(j));
        endInsertRows();
    }
    // Rows that stayed: all of them when the highlighted text changed, else those that said so.
    const bool highlightChanged = shown.highlightedText != now.highlightedText;
    shown.highlightedText = now.highlightedText;
    std::vector<int> changed;
    // Removals and insertions are done, so `at` is the row's present position. The kept pairs
    // ascend, as runs() needs.
    for (const auto& [old, at] : rows.kept) {
        if (highlightChanged || m_changedRows.contains(now.rows.at(at).get())) changed.push_back(at);
    }
    for (const auto& [first, last] : runs(changed)) {
        emit dataChanged(createIndex(first, 0, shown.section.get()), createIndex(last, 0, shown.section.get()));
    }
}

void SidebarItemModel::followRows()
{
    // Rows shown before keep their subscriptions; those no longer shown let theirs go.
    const quint64 pass = ++m_followPass;
    for (const Shown& s : std::as_const(m_shown)) {
        for (const auto& row : s.rows) {
            const PPSiderbarItem* key = row.get();
            // Keyed by row, so a row shown in two places has one subscription. The pass number
            // marks it as still shown.
            auto [at, added] = m_rowSubscriptions.try_emplace(key);
            at->second.pass = pass;
            if (!added) continue;
            at->second.cancellable = row->objectWillChange().sink(
                m_lifetime.guarded([this, key](const lodrin::reactive::Void&) { rowChanged(key); }));
        }
    }
    // Entries without this pass's number belong to rows that are gone from m_shown; erasing one
    // also destroys its cancellable.
    std::erase_if(m_rowSubscriptions, [pass](const auto& entry) { return entry.second.pass != pass; });
}

void SidebarItemModel::indexSections()
{
    // Must run after every insertion or removal of sections in m_shown; changes to the rows inside
    // a section leave it valid.
    m_sectionRows.clear();
    for (int i = 0; i < m_shown.size(); ++i)
        m_sectionRows.insert(m_shown.at(i).section.get(), i);
}

int SidebarItemModel::sectionRow(const PPSiderbarSection* section) const
{
    return m_sectionRows.value(section, -1);
}

QModelIndex SidebarItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return QModelIndex();
    if (!parent.isValid()) return row < m_shown.size() ? createIndex(row, 0, nullptr) : QModelIndex();
    // A parent with an internal pointer is itself a row, and rows have no children.
    if (parent.internalPointer() || parent.row() >= m_shown.size()) return QModelIndex();
    const Shown& s = m_shown.at(parent.row());
    return row < s.rows.size() ? createIndex(row, 0, s.section.get()) : QModelIndex();
}

QModelIndex SidebarItemModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || !child.internalPointer()) return QModelIndex();
    const int at = sectionRow(static_cast<const PPSiderbarSection*>(child.internalPointer()));
    // An index kept past its section's removal finds no entry in the map and gets no parent; the
    // section pointer is used as a key and not read through.
    return at < 0 ? QModelIndex() : createIndex(at, 0, nullptr);
}

int SidebarItemModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) return int(m_shown.size());
    if (parent.internalPointer() || parent.column() != 0 || parent.row() >= m_shown.size()) return 0;
    return int(m_shown.at(parent.row()).rows.size());
}

int SidebarItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

PPSiderbarItemRef SidebarItemModel::row(const QModelIndex& index) const
{
    if (!index.isValid() || !index.internalPointer()) return nullptr;
    const int at = sectionRow(static_cast<const PPSiderbarSection*>(index.internalPointer()));
    if (at < 0 || index.row() >= m_shown.at(at).rows.size()) return nullptr;
    return m_shown.at(at).rows.at(index.row());
}

PPSiderbarSectionRef SidebarItemModel::section(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalPointer() || index.row() >= m_shown.size()) return nullptr;
    return m_shown.at(index.row()).section;
}

QModelIndex SidebarItemModel::indexOf(const QString& rowId) const
{
    for (int s = 0; s < m_shown.size(); ++s) {
        const auto& rows = m_shown.at(s).rows;
        for (int r = 0; r < rows.size(); ++r) {
            if (rows.at(r)->id == rowId) return createIndex(r, 0, m_shown.at(s).section.get());
        }
    }
    return QModelIndex();
}

QVariant SidebarItemModel::data(const QModelIndex& index, int role) const
{
    const PPSiderbarItemRef item = row(index);
    // Section indices end here too, so a section gives an invalid value for every role; section()
    // is the way to its name.
    if (!item) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item->label();
    case Qt::DecorationRole:
        return item->icon();
    case IdentifierRole:
        return item->id;
    case SubLabelRole:
        if (const auto sub = item->subLabel()) return *sub;
        return QVariant();
    case BadgeCountRole:
        return item->badgeCount ? QVariant(*item->badgeCount) : QVariant();
    case HighlightedTextRole: {
        // The lookup cannot give -1 here, because row() has already found the item through the
        // same section pointer.
        const auto& text
            = m_shown.at(sectionRow(static_cast<const PPSiderbarSection*>(index.internalPointer()))).highlightedText;
        return text ? QVariant(*text) : QVariant();
    }
    case SearchAnchorRole:
        return item->searchAnchor ? QVariant(*item->searchAnchor) : QVariant();
    case AccountRowRole:
        return item->isKelvaneID;
    default:
        return QVariant();
    }
}

Qt::ItemFlags SidebarItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // Sections are enabled but not selectable, so a selection can hold rows alone.
    if (!index.internalPointer()) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> SidebarItemModel::roleNames() const
{
    // Starts from Qt's own names, so that the standard roles remain reachable by name beside the
    // added ones.
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(IdentifierRole, "identifier");
    names.insert(SubLabelRole, "subLabel");
    names.insert(BadgeCountRole, "badgeCount");
    names.insert(HighlightedTextRole, "highlightedText");
    names.insert(SearchAnchorRole, "searchAnchor");
    names.insert(AccountRowRole, "accountRow");
    return names;
}

} // namespace tessary
