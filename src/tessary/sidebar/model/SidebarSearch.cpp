#include "SidebarSearch.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/search/TextFolding.h"

#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>
#include <numeric>

namespace tessary::sidebarsearch {

namespace {

const QString kTitleAnchor = QStringLiteral("title");

// 0: the label begins with T, 1: it contains T, 2: neither. An empty T begins every label.
int category(QStringView normalizedLabel, QStringView t)
{
    if (normalizedLabel.startsWith(t)) return 0;
    if (!t.isEmpty() && normalizedLabel.contains(t)) return 1;
    return 2;
}

// The category of a label of plain ASCII, folded as normalizedSearchText() folds it (lower case, without
// blanks, hyphens and underscores) without making a text; none for other labels, and for a capital I
// where the locale folds it as Turkish does.
std::optional<int> asciiCategory(QStringView label, QStringView t, bool turkic)
{
    QVarLengthArray<char16_t, 128> folded;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || (turkic && u == u'I')) return std::nullopt;
        if (u == u' ' || u == u'-' || u == u'_') continue;
        folded.append(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
    }
    return category(QStringView(folded.constData(), folded.size()), t);
}

// -1, 0 or 1 in plain ordinal order of two labels with their keys (LabelKeys::plain and ordinal).
int compareLabels(const QString& a, bool plainA, const QList<uint>& ordinalA, const QString& b, bool plainB,
    const QList<uint>& ordinalB)
{
    if (plainA && plainB) {
        const int order = QString::compare(a, b, Qt::CaseSensitive);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    const QList<uint> ua = plainA ? a.toUcs4() : ordinalA;
    const QList<uint> ub = plainB ? b.toUcs4() : ordinalB;
    const auto order = std::lexicographical_compare_three_way(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareLabels(const QString& a, const LabelKeys& ka, const QString& b, const LabelKeys& kb)
{
    return compareLabels(a, ka.plain, ka.ordinal, b, kb.plain, kb.ordinal);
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

// What a hit filed under a pane keeps until its anchor row is made: the hit (its title is the row's
// label), the pane the row names, or the row made already (a hit that names its pane by URL), and what
// ranking compares of the label. The hit and the pane belong to the grouping's hits and snapshot.
struct Anchor {
    const SXItem* hit = nullptr;
    const SettingsBundleRef* pane = nullptr;
    PPSiderbarItemRef made;
    QList<uint> ordinal;
    int category = 2;
    bool plain = true;
    // The next anchor of the same entry whose identifier has the same hash; -1 for none.
    int sameHash = -1;

    bool isTitle() const { return hit->anchor == kTitleAnchor; }
    PPSiderbarItemRef makeRow() const
    {
        return made ? made : PPSiderbarItem::makeForHit(*hit, *pane, PPSiderbarItem::hitIdentifier(*hit, *pane));
    }
};

// An anchor row's identifier as the texts it joins ("<pane>&<anchor>&<title>", or a single text), so that
// it is compared and hashed without being made.
class RowId {
public:
    explicit RowId(const Anchor& anchor)
    {
        if (anchor.made) {
            add(anchor.made->id);
        } else {
            add((*anchor.pane)->identifier);
            if (anchor.hit->anchor) {
                add(u"&");
                add(*anchor.hit->anchor);
                add(u"&");
                add(anchor.hit->title);
            }
        }
    }

    // The hash of the joined text, whatever its parts.
    quint64 hash() const
    {
        quint64 h = 14695981039346656037ull;
        for (int p = 0; p < m_count; ++p) {
            for (const QChar c : m_parts[p])
                h = (h ^ c.unicode()) * 1099511628211ull;
        }
        return h;
    }
    bool operator==(QStringView text) const
    {
        if (text.size() != m_size) return false;
        for (int p = 0; p < m_count; ++p) {
            if (text.first(m_parts[p].size()) != m_parts[p]) return false;
            text = text.sliced(m_parts[p].size());
        }
        return true;
    }
    bool operator==(const RowId& other) const { return other == QStringView(joined()); }

private:
    void add(QStringView part)
    {
        m_parts[m_count++] = part;
        m_size += part.size();
    }
    QString joined() const
    {
        QString text;
        text.reserve(m_size);
        for (int p = 0; p < m_count; ++p)
            text.append(m_parts[p]);
        return text;
    }

    QStringView m_parts[5];
    int m_count = 0;
    qsizetype m_size = 0;
};

// The result map: pane rows (equal rows are one key) with their anchor rows, in the order found.
class ResultMap {
public:
    struct Entry {
        int key = -1;
        std::vector<Anchor> rows;
        // The hashes of the rows' identifiers; compared one by one while there are few rows, then
        // looked up in m_byHash.
        std::vector<quint64> hashes;
        bool hashed = false;
    };

    explicit ResultMap(const SearchSnapshot& snapshot)
        : m_snapshot(snapshot)
    {
    }

    // The entry of a row's key, by its place among the entries.
    int entryFor(int row)
    {
        const int key = m_snapshot.row(row).key;
        const auto it = m_byKey.constFind(key);
        if (it != m_byKey.cend()) return *it;
        m_byKey.insert(key, int(m_entries.size()));
        m_entries.push_back({ key, {} });
        return int(m_entries.size()) - 1;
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
    // Files an anchor under an entry unless the entry holds one of the same identifier, or the identifier
    // is `except` (the entry's own row).
    void file(int entry, Anchor anchor, const QString& except)
    {
        const RowId id(anchor);
        if (id == QStringView(except)) return;
        Entry& e = m_entries[size_t(entry)];
        const quint64 hash = id.hash();
        if (!e.hashed && e.rows.size() < 64) {
            for (size_t i = 0; i < e.hashes.size(); ++i) {
                if (e.hashes[i] == hash && RowId(e.rows[i]) == id) return;
            }
        } else {
            if (!e.hashed) {
                for (size_t i = 0; i < e.rows.size(); ++i)
                    link(entry, int(i));
                e.hashed = true;
            }
            const auto it = m_byHash.constFind({ entry, hash });
            for (int i = it == m_byHash.cend() ? -1 : *it - 1; i >= 0; i = e.rows[size_t(i)].sameHash) {
                if (RowId(e.rows[size_t(i)]) == id) return;
            }
        }
        e.rows.push_back(std::move(anchor));
        e.hashes.push_back(hash);
        if (e.hashed) link(entry, int(e.rows.size()) - 1);
    }
    std::vector<Entry>& entries() { return m_entries; }

private:
    // Files a row of an entry under the hash of its identifier.
    void link(int entry, int row)
    {
        Entry& e = m_entries[size_t(entry)];
        int& last = m_byHash[{ entry, e.hashes[size_t(row)] }];
        e.rows[size_t(row)].sameHash = last - 1;
        last = row + 1;
    }

    const SearchSnapshot& m_snapshot;
    std::vector<Entry> m_entries;
    QHash<int, int> m_byKey;
    // By an entry and the hash of an identifier: 1 + the place of the last row filed with it (entries
    // of many rows).
    QHash<std::pair<int, quint64>, int> m_byHash;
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
    for (auto it = snapshot->m_filed.cbegin(); it != snapshot->m_filed.cend(); ++it)
        snapshot->m_filedLengths |= quint64(1) << (it.key().size() & 63);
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
    if (!(m_filedLengths & (quint64(1) << (identifier.size() & 63)))) return none;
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
    State(std::shared_ptr<const SearchSnapshot> s, const QString& text, LabelKeyCache* keys)
        : snapshotRef(std::move(s))
        , snapshot(*snapshotRef)
        , searchText(text)
        , t(normalizedSearchText(text))
        , turkic(lodrin::search::usesTurkicCaseFolding(QLocale()))
        , anchorKeys(keys)
        , map(snapshot)
        , registeredPane([this](const QString& identifier) {
            const SettingsBundleRef* pane = snapshot.registeredPane(identifier);
            return pane ? *pane : nullptr;
        })
    {
    }

    // Files what an anchor row of a hit needs under an entry, unless the entry holds that row already or
    // the row would be the entry's own (`except`). A row made before (a hit without a pane, whose row
    // may not be made at all) is `made`.
    void fileAnchor(int entry, const SXItem& hit, const SettingsBundleRef* pane, const QString& except,
        PPSiderbarItemRef made = nullptr)
    {
        Anchor anchor;
        anchor.hit = &hit;
        anchor.pane = pane;
        anchor.made = std::move(made);
        // Most titles are plain ASCII: their category needs no keys (and they are plain).
        if (const auto ascii = asciiCategory(hit.title, t, turkic)) {
            anchor.category = *ascii;
        } else {
            const LabelKeys& keys = anchorKeys ? anchorKeys->keys(hit.title) : (ownKeys = LabelKeys::of(hit.title));
            anchor.category = category(keys.normalized, t);
            anchor.plain = keys.plain;
            if (!keys.plain) anchor.ordinal = keys.ordinal;
        }
        map.file(entry, std::move(anchor), except);
    }

    void add(const SXItem& hit);

    const std::shared_ptr<const SearchSnapshot> snapshotRef;
    const SearchSnapshot& snapshot;
    const QString searchText;
    const QString t;
    const bool turkic;
    LabelKeyCache* const anchorKeys;
    LabelKeys ownKeys;
    // The hits as they came: the anchors point into them.
    std::vector<QList<SXItem>> hits;
    ResultMap map;
    const std::function<SettingsBundleRef(const QString&)> registeredPane;
    // Reused for each hit: the identifier a personality's own row would have.
    QString ownId;
    bool stopped = false;
};

namespace {

// The anchor rows of one result section, made when first read: in the order found (the account pane's
// section), or ranked.
class AnchorRows final : public PendingRows {
public:
    AnchorRows(std::shared_ptr<const void> state, const std::vector<Anchor>& anchors, bool ranked)
        : m_state(std::move(state))
        , m_anchors(anchors)
        , m_ranked(ranked)
    {
    }

    qsizetype size() const override { return qsizetype(m_anchors.size()); }
    qsizetype indexOf(const QString& id) const override
    {
        const std::vector<int>& order = ordered();
        for (size_t i = 0; i < order.size(); ++i) {
            if (RowId(m_anchors[size_t(order[i])]) == QStringView(id)) return qsizetype(i);
        }
        return -1;
    }
    QList<PPSiderbarItemRef> make() const override
    {
        QList<PPSiderbarItemRef> rows;
        rows.reserve(size());
        for (const int i : ordered())
            rows.append(m_anchors[size_t(i)].makeRow());
        return rows;
    }

private:
    const std::vector<int>& ordered() const
    {
        if (m_order.empty()) {
            m_order.resize(m_anchors.size());
            std::iota(m_order.begin(), m_order.end(), 0);
            if (m_ranked) {
                std::stable_sort(m_order.begin(), m_order.end(), [this](int i, int j) {
                    const Anchor& a = m_anchors[size_t(i)];
                    const Anchor& b = m_anchors[size_t(j)];
                    if (a.category != b.category) return a.category < b.category;
                    return compareLabels(a.hit->title, a.plain, a.ordinal, b.hit->title, b.plain, b.ordinal) < 0;
                });
            }
        }
        return m_order;
    }

    // The grouping's state: holds the anchors and the hits and panes they point into.
    const std::shared_ptr<const void> m_state;
    const std::vector<Anchor>& m_anchors;
    const bool m_ranked;
    mutable std::vector<int> m_order;
};

} // namespace

void Grouping::State::add(const SXItem& hit)
{
    // The pane row of each section, by preference: a personality's own title entry names
    // "<host>*<uuid>", so that row first; then the rows of the hit's pane; then those of its anchor.
    ownId.resize(0);
    if (hit.anchor) ownId.append(hit.id).append(QLatin1Char('*')).append(*hit.anchor);
    const QList<int>& ofPane = snapshot.filed(hit.id);
    // A personality's row is filed under its pane as well, unless its identifier holds a ":".
    const QList<int>& own = ownId.isEmpty() || ownId.contains(QLatin1Char(':')) ? snapshot.filed(ownId) : ofPane;
    const QList<int>& ofAnchor = hit.anchor ? snapshot.filed(*hit.anchor) : snapshot.filed(QString());
    QVarLengthArray<int, 8> withRow;
    for (const auto* list : { &ofPane, &own == &ofPane ? nullptr : &own, &ofAnchor }) {
        if (!list) continue;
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
        const SettingsBundleRef* pane = row.bundle ? &row.bundle : nullptr;
        if (!pane && hit.anchor) pane = snapshot.registeredPane(hit.id);
        PPSiderbarItemRef made;
        if (!pane && !(made = PPSiderbarItem::make(hit, nullptr, registeredPane))) continue;
        const int entry = map.entryFor(paneRow);
        if (hit.title != row.label) fileAnchor(entry, hit, pane, row.item->id, std::move(made));
    }

    // A section without a row for the hit offers the pane shown inside a container pane, if the
    // hit names one: its own row heads the results.
    if (sectionsWithRow == snapshot.sectionCount()) return;
    const int embedded = snapshot.embeddedRow(hit.id);
    if (embedded < 0) return;
    int key = map.keyForPane(hit.id);
    if (key < 0) key = embedded;
    const SettingsBundleRef& bundle = snapshot.row(embedded).bundle;
    const SettingsBundleRef* pane = bundle ? &bundle : nullptr;
    PPSiderbarItemRef made;
    if (!pane && !(made = PPSiderbarItem::make(hit, nullptr, registeredPane))) return;
    fileAnchor(map.entryFor(key), hit, pane, snapshot.row(key).item->id, std::move(made));
}

Grouping::Grouping(std::shared_ptr<const SearchSnapshot> snapshot, const QString& searchText, LabelKeyCache* anchorKeys,
    Releaser release)
{
    auto* state = new State(std::move(snapshot), searchText, anchorKeys);
    if (release) {
        d.reset(state, [release = std::move(release)](State* done) { release([done] { delete done; }); });
    } else {
        d.reset(state);
    }
}

Grouping::~Grouping() = default;

bool Grouping::add(const QList<SXItem>& hits, const std::function<bool()>& stale)
{
    if (d->stopped) return false;
    auto& log = AppLog::shared();
    const bool debug = appLogger().isEnabled(lodrin::log::Level::Debug);
    // Kept as they are (shared, never changed): the anchors point into them.
    d->hits.push_back(hits);
    for (const SXItem& hit : std::as_const(d->hits.back())) {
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
        sections.append({ { snapshot.row(account->key).item }, std::make_shared<AnchorRows>(d, account->rows, false),
            d->searchText });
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

    // The anchor rows of each section are ranked and made when its rows are first read.
    for (const Pane& pane : panes) {
        ResultMap::Entry& entry = entries[pane.entry];
        const PPSiderbarItemRef& key = snapshot.row(entry.key).item;
        if (key->isKelvaneID) continue;
        std::vector<Anchor>& anchors = entry.rows;
        const auto isTitle = [](const Anchor& anchor) { return anchor.isTitle(); };
        if (anchors.size() >= 2) anchors.erase(std::remove_if(anchors.begin(), anchors.end(), isTitle), anchors.end());
        std::shared_ptr<const PendingRows> more;
        if (!anchors.empty() && !(anchors.size() == 1 && anchors.front().isTitle()))
            more = std::make_shared<AnchorRows>(d, anchors, true);
        sections.append({ { key }, std::move(more), t });
    }
    if (isStale()) return std::nullopt;
    return sections;
}

QList<PPSiderbarItemRef> ResultSection::rows() const
{
    return more ? content + more->make() : content;
}

std::optional<QList<ResultSection>> results(const QList<SXItem>& hits,
    const std::shared_ptr<const SearchSnapshot>& snapshot, const QString& searchText,
    const std::function<bool()>& stale, LabelKeyCache* anchorKeys)
{
    Grouping grouping(snapshot, searchText, anchorKeys);
    if (!grouping.add(hits, stale)) return std::nullopt;
    return grouping.finish(stale);
}

QList<ResultSection> results(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups)
{
    SnapshotCache cache;
    return *results(hits, SearchSnapshot::take(sidebarList, lookups, cache), searchText);
}

QList<PPSiderbarSectionRef> resultSections(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups)
{
    QList<PPSiderbarSectionRef> sections;
    for (auto& result : results(hits, sidebarList, searchText, lookups)) {
        auto section = PPSiderbarSection::make();
        section->setContent(std::move(result.content), std::move(result.more));
        section->highlightedText = std::move(result.highlightedText);
        sections.append(section);
    }
    return sections;
}

} // namespace tessary::sidebarsearch
