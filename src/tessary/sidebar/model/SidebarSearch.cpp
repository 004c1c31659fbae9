#include "SidebarSearch.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>

namespace tessary::sidebarsearch {

namespace {

const QString kTitleAnchor = QStringLiteral("title");

// 0: the label begins with T, 1: it contains T, 2: neither. An empty T begins every label.
int category(const QString& normalizedLabel, const QString& t)
{
    if (normalizedLabel.startsWith(t)) return 0;
    if (!t.isEmpty() && normalizedLabel.contains(t)) return 1;
    return 2;
}

// -1, 0 or 1 in plain ordinal order of two labels with their keys.
int compareLabels(const QString& a, const LabelKeys& ka, const QString& b, const LabelKeys& kb)
{
    if (ka.plain && kb.plain) {
        const int order = QString::compare(a, b, Qt::CaseSensitive);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const QList<uint> ua = ka.plain ? a.toUcs4() : ka.ordinal;
    const QList<uint> ub = kb.plain ? b.toUcs4() : kb.ordinal;
    const auto order = std::lexicographical_compare_three_way(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Of the rows filed under an identifier, those of a section that match it (rowMatches(); only rows
// with exactly the identifier when `exact`): the first available one, else the first one; -1 for none.
int firstAvailableElseFirst(
    const SearchSnapshot& snapshot, const QList<int>& filed, const QString& identifier, bool exact, int section)
{
    int first = -1;
    for (const int i : filed) {
        const SearchSnapshot::Row& row = snapshot.row(i);
        if (row.section != section) continue;
        if (exact ? row.item->id != identifier : !rowMatches(row.item->id, identifier)) continue;
        if (row.available) return i;
        if (first < 0) first = i;
    }
    return first;
}

// An anchor row with what ranking compares of it.
struct Anchor {
    PPSiderbarItemRef row;
    QString label;
    LabelKeys keys;
    int category = 2;
};

// The result map: pane rows (equal rows are one key) with their anchor rows, in the order found.
class ResultMap {
public:
    struct Entry {
        int key = -1;
        std::vector<Anchor> rows;
        QSet<QString> ids;

        // False when the entry holds a row of that identifier already.
        bool insert(const QString& id)
        {
            const qsizetype before = ids.size();
            ids.insert(id);
            return ids.size() > before;
        }
    };

    explicit ResultMap(const SearchSnapshot& snapshot)
        : m_snapshot(snapshot)
    {
    }

    Entry& entryFor(int row)
    {
        const int key = m_snapshot.row(row).key;
        const auto it = m_byKey.constFind(key);
        if (it != m_byKey.cend()) return m_entries[size_t(*it)];
        m_byKey.insert(key, int(m_entries.size()));
        m_entries.push_back({ key, {}, {} });
        return m_entries.back();
    }
    // The first key that stands for the pane of an identifier; -1 for none.
    int keyForPane(const QString& identifier) const
    {
        for (const Entry& entry : m_entries) {
            const auto& bundle = m_snapshot.row(entry.key).bundle;
            if (bundle && bundle->identifier == identifier) return entry.key;
        }
        return -1;
    }
    std::vector<Entry>& entries() { return m_entries; }

private:
    const SearchSnapshot& m_snapshot;
    std::vector<Entry> m_entries;
    QHash<int, int> m_byKey;
};

// Runs on the main thread: drops what a snapshot holds of the main thread's objects there.
void releaseOnMain(SearchSnapshot* snapshot)
{
    if (lodrin::dispatch::isMainThread()) {
        delete snapshot;
        return;
    }
    lodrin::dispatch::mainAsync([snapshot] { delete snapshot; });
}

} // namespace

LabelKeys LabelKeys::of(const QString& label)
{
    LabelKeys keys;
    keys.normalized = normalizedSearchText(label);
    // Below U+0300 no character takes part in canonical composition, and none is a surrogate.
    keys.plain = std::all_of(label.cbegin(), label.cend(), [](QChar c) { return c.unicode() < 0x300; });
    if (!keys.plain) keys.ordinal = label.normalized(QString::NormalizationForm_C).toUcs4();
    return keys;
}

const LabelKeys& LabelKeyCache::keys(const QString& label)
{
    auto it = m_keys.find(label);
    if (it != m_keys.end()) return *it;
    if (m_keys.size() >= 65536) m_keys.clear();
    return *m_keys.insert(label, LabelKeys::of(label));
}

PPSiderbarItemRef SnapshotCache::embeddedRow(const SettingsBundleRef& pane)
{
    PPSiderbarItemRef& row = m_embeddedRows[pane->identifier];
    if (!row || row->bundle() != pane) row = PPSiderbarItem::make(pane->identifier, pane);
    return row;
}

SearchSnapshot::~SearchSnapshot() = default;

std::shared_ptr<const SearchSnapshot> SearchSnapshot::take(
    const QList<PPSiderbarSectionRef>& sidebar, const Lookups& lookups, SnapshotCache& cache)
{
    std::shared_ptr<SearchSnapshot> snapshot(new SearchSnapshot, releaseOnMain);
    snapshot->m_sectionCount = int(sidebar.size());
    snapshot->m_lookups = lookups;
    QHash<QString, QList<int>> byId;
    const auto add = [&](const PPSiderbarItemRef& item, int section) {
        Row row;
        row.item = item;
        row.label = item->label();
        row.keys = cache.keys(row.label);
        row.bundle = item->bundle();
        row.section = section;
        row.available = item->isAvailable();
        const int at = int(snapshot->m_rows.size());
        // Equal rows (the same pane listed twice alike) are one result.
        row.key = at;
        for (const int other : byId.value(item->id)) {
            if (*snapshot->m_rows[size_t(other)].item == *item) {
                row.key = other;
                break;
            }
        }
        byId[item->id].append(at);
        snapshot->m_rows.push_back(std::move(row));
        return at;
    };
    for (qsizetype s = 0; s < sidebar.size(); ++s) {
        for (const auto& item : sidebar.at(s)->content()) {
            const int at = add(item, int(s));
            snapshot->m_filed[item->id].append(at);
            const qsizetype star = item->id.indexOf(QLatin1Char('*'));
            if (star > 0 && !item->id.contains(QLatin1Char(':'))) snapshot->m_filed[item->id.left(star)].append(at);
        }
    }
    for (auto it = lookups.embeddedPanes.cbegin(); it != lookups.embeddedPanes.cend(); ++it) {
        if (it.value()) snapshot->m_embedded.insert(it.key(), add(cache.embeddedRow(it.value()), -1));
    }
    return snapshot;
}

bool SearchSnapshot::isCurrent(const QList<PPSiderbarSectionRef>& sidebar, const Lookups& lookups) const
{
    if (sidebar.size() != m_sectionCount || lookups.embeddedPanes != m_lookups.embeddedPanes) return false;
    if (!lookups.registeredPanes.isSharedWith(m_lookups.registeredPanes)
        && lookups.registeredPanes != m_lookups.registeredPanes)
        return false;
    size_t at = 0;
    for (const auto& section : sidebar) {
        for (const auto& item : section->content()) {
            if (at >= m_rows.size()) return false;
            const Row& row = m_rows[at++];
            if (row.item != item || row.bundle != item->bundle() || row.available != item->isAvailable()
                || row.label != item->label())
                return false;
        }
    }
    // The rows of embedded panes follow those of the sections.
    if (at + size_t(m_embedded.size()) != m_rows.size()) return false;
    return std::all_of(
        m_rows.cbegin() + qsizetype(at), m_rows.cend(), [](const Row& row) { return row.label == row.item->label(); });
}

const QList<int>& SearchSnapshot::filed(const QString& identifier) const
{
    static const QList<int> none;
    const auto it = m_filed.constFind(identifier);
    return it == m_filed.cend() ? none : *it;
}

int ordinalCompare(const QString& a, const QString& b)
{
    return compareLabels(a, LabelKeys::of(a), b, LabelKeys::of(b));
}

int searchResultRank(const PPSiderbarItem& a, const PPSiderbarItem& b, const QString& searchText)
{
    const int ca = category(normalizedSearchText(a.label()), searchText);
    const int cb = category(normalizedSearchText(b.label()), searchText);
    if (ca == cb) return 0;
    return ca < cb ? 1 : -1;
}

struct Grouping::State {
    State(const SearchSnapshot& s, const QString& text, LabelKeyCache* keys)
        : snapshot(s)
        , searchText(text)
        , t(normalizedSearchText(text))
        , anchorKeys(keys)
        , map(s)
        , registeredPane([&s](const QString& identifier) { return s.registeredPane(identifier); })
    {
    }

    Anchor anchorFor(PPSiderbarItemRef row, const QString& label) const
    {
        Anchor anchor { std::move(row), label, anchorKeys ? anchorKeys->keys(label) : LabelKeys::of(label), 2 };
        anchor.category = category(anchor.keys.normalized, t);
        return anchor;
    }

    // Files the anchor row of a hit under an entry, unless the entry holds that row already or the
    // row would be the entry's own (`except`). The row is made only when it is filed; one made before
    // (a hit without a pane, whose row may not be made at all) is `made`.
    void fileAnchor(ResultMap::Entry& entry, const SXItem& hit, const SettingsBundleRef& pane, const QString& except,
        PPSiderbarItemRef made = nullptr)
    {
        const QString id = made ? made->id : PPSiderbarItem::hitIdentifier(hit, pane);
        if (id == except || !entry.insert(id)) return;
        if (!made) made = PPSiderbarItem::makeForHit(hit, pane, id);
        entry.rows.push_back(anchorFor(std::move(made), hit.title));
    }

    void add(const SXItem& hit);

    const SearchSnapshot& snapshot;
    const QString searchText;
    const QString t;
    LabelKeyCache* const anchorKeys;
    ResultMap map;
    const std::function<SettingsBundleRef(const QString&)> registeredPane;
    // Reused for each hit: the identifier a personality's own row would have.
    QString ownId;
    bool stopped = false;
};

void Grouping::State::add(const SXItem& hit)
{
    // The pane row of each section, by preference: a personality's own title entry names
    // "<host>*<uuid>", so that row first; then the rows of the hit's pane; then those of its anchor.
    ownId.resize(0);
    if (hit.anchor) ownId.append(hit.id).append(QLatin1Char('*')).append(*hit.anchor);
    const QList<int>& own = snapshot.filed(ownId);
    const QList<int>& ofPane = snapshot.filed(hit.id);
    const QList<int>& ofAnchor = hit.anchor ? snapshot.filed(*hit.anchor) : snapshot.filed(QString());
    QVarLengthArray<int, 8> withRow;
    for (const auto* list : { &own, &ofPane, &ofAnchor }) {
        for (const int i : *list) {
            const int section = snapshot.row(i).section;
            if (!withRow.contains(section)) withRow.append(section);
        }
    }
    std::sort(withRow.begin(), withRow.end());

    int sectionsWithRow = 0;
    for (const int s : std::as_const(withRow)) {
        int paneRow = firstAvailableElseFirst(snapshot, own, ownId, true, s);
        if (paneRow < 0) paneRow = firstAvailableElseFirst(snapshot, ofPane, hit.id, false, s);
        if (paneRow < 0 && hit.anchor) paneRow = firstAvailableElseFirst(snapshot, ofAnchor, *hit.anchor, false, s);
        // A row that is not shown (its pane is not offered: unavailable, turned off, hidden) offers
        // no hits: they could not be opened.
        if (paneRow < 0 || !snapshot.row(paneRow).available) continue;
        ++sectionsWithRow;
        const SearchSnapshot::Row& row = snapshot.row(paneRow);
        if (row.bundle && hit.title == row.label) {
            // The pane's own title: the pane's row stands for it.
            map.entryFor(paneRow);
            continue;
        }
        // A row of the cache whose pane has not come yet: its anchor rows name the registered pane
        // ("<pane>&<anchor>&<title>"), never the pane row's own identifier.
        SettingsBundleRef pane = row.bundle;
        if (!pane && hit.anchor) pane = snapshot.registeredPane(hit.id);
        PPSiderbarItemRef made;
        if (!pane && !(made = PPSiderbarItem::make(hit, pane, registeredPane))) continue;
        auto& entry = map.entryFor(paneRow);
        if (hit.title != row.label) fileAnchor(entry, hit, pane, row.item->id, std::move(made));
    }

    // A section without a row for the hit offers the pane shown inside a container pane, if the
    // hit names one: its own row heads the results.
    if (sectionsWithRow == snapshot.sectionCount()) return;
    const int embedded = snapshot.embeddedRow(hit.id);
    if (embedded < 0) return;
    int key = map.keyForPane(hit.id);
    if (key < 0) key = embedded;
    const SettingsBundleRef& pane = snapshot.row(embedded).bundle;
    PPSiderbarItemRef made;
    if (!pane && !(made = PPSiderbarItem::make(hit, pane, registeredPane))) return;
    fileAnchor(map.entryFor(key), hit, pane, snapshot.row(key).item->id, std::move(made));
}

Grouping::Grouping(const SearchSnapshot& snapshot, const QString& searchText, LabelKeyCache* anchorKeys)
    : d(std::make_unique<State>(snapshot, searchText, anchorKeys))
{
}

Grouping::~Grouping() = default;

bool Grouping::add(const QList<SXItem>& hits, const std::function<bool()>& stale)
{
    if (d->stopped) return false;
    auto& log = AppLog::shared();
    const bool debug = appLogger().isEnabled(lodrin::log::Level::Debug);
    for (const SXItem& hit : hits) {
        if (stale && stale()) {
            d->stopped = true;
            return false;
        }
        if (debug) {
            log.debug(hit.title + QStringLiteral(" (") + hit.id + QStringLiteral(") anchor: ")
                + hit.anchor.value_or(QStringLiteral("nil")));
        }
        d->add(hit);
    }
    return true;
}

// The results take the anchor rows out of the grouping: it gives them once.
std::optional<QList<ResultSection>> Grouping::finish(const std::function<bool()>& stale)
{
    const auto isStale = [this, &stale] {
        d->stopped = d->stopped || (stale && stale());
        return d->stopped;
    };
    if (isStale()) return std::nullopt;
    const SearchSnapshot& snapshot = d->snapshot;
    const QString& t = d->t;
    QList<ResultSection> sections;
    auto& entries = d->map.entries();
    const auto isAccount
        = [&snapshot](const ResultMap::Entry& entry) { return snapshot.row(entry.key).item->isKelvaneID; };
    const auto account = std::find_if(entries.begin(), entries.end(), isAccount);
    if (account != entries.end()) {
        QList<PPSiderbarItemRef> content { snapshot.row(account->key).item };
        for (Anchor& anchor : account->rows)
            content.append(std::move(anchor.row));
        sections.append({ std::move(content), d->searchText });
    }

    // Each pane ranked once: its category and how many of its anchor rows contain the text (a row
    // whose label begins with the text contains it too; an empty text is in none).
    struct Pane {
        size_t entry;
        int category;
        qsizetype count;
    };
    std::vector<Pane> panes;
    panes.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const SearchSnapshot::Row& row = snapshot.row(entries[i].key);
        qsizetype count = 0;
        if (!t.isEmpty()) {
            for (const Anchor& anchor : entries[i].rows)
                count += anchor.category < 2 ? 1 : 0;
        }
        panes.push_back({ i, category(row.keys.normalized, t), count });
    }
    std::stable_sort(panes.begin(), panes.end(), [&](const Pane& a, const Pane& b) {
        if (a.category != b.category) return a.category < b.category;
        if (a.count != b.count) return a.count > b.count;
        const SearchSnapshot::Row& ra = snapshot.row(entries[a.entry].key);
        const SearchSnapshot::Row& rb = snapshot.row(entries[b.entry].key);
        return compareLabels(ra.label, ra.keys, rb.label, rb.keys) < 0;
    });
    if (isStale()) return std::nullopt;

    for (const Pane& pane : panes) {
        ResultMap::Entry& entry = entries[pane.entry];
        const PPSiderbarItemRef& key = snapshot.row(entry.key).item;
        if (key->isKelvaneID) continue;
        std::vector<Anchor>& anchors = entry.rows;
        const auto isTitle = [](const Anchor& anchor) { return anchor.row->searchAnchor == kTitleAnchor; };
        if (anchors.size() >= 2) anchors.erase(std::remove_if(anchors.begin(), anchors.end(), isTitle), anchors.end());
        std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) {
            if (a.category != b.category) return a.category < b.category;
            return compareLabels(a.label, a.keys, b.label, b.keys) < 0;
        });
        QList<PPSiderbarItemRef> content { key };
        if (!(anchors.size() == 1 && isTitle(anchors.front()))) {
            content.reserve(qsizetype(anchors.size()) + 1);
            for (Anchor& anchor : anchors)
                content.append(std::move(anchor.row));
        }
        sections.append({ std::move(content), t });
    }
    if (isStale()) return std::nullopt;
    return sections;
}

std::optional<QList<ResultSection>> results(const QList<SXItem>& hits, const SearchSnapshot& snapshot,
    const QString& searchText, const std::function<bool()>& stale, LabelKeyCache* anchorKeys)
{
    Grouping grouping(snapshot, searchText, anchorKeys);
    if (!grouping.add(hits, stale)) return std::nullopt;
    return grouping.finish(stale);
}

QList<ResultSection> results(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups)
{
    SnapshotCache cache;
    return *results(hits, *SearchSnapshot::take(sidebarList, lookups, cache), searchText);
}

QList<PPSiderbarSectionRef> resultSections(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups)
{
    QList<PPSiderbarSectionRef> sections;
    for (auto& result : results(hits, sidebarList, searchText, lookups)) {
        auto section = PPSiderbarSection::make();
        section->setContent(std::move(result.content));
        section->highlightedText = std::move(result.highlightedText);
        sections.append(section);
    }
    return sections;
}

} // namespace tessary::sidebarsearch
