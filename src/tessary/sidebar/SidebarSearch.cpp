#include "SidebarSearch.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <vector>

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

struct Position {
    qsizetype section = 0;
    PPSiderbarItemRef row;
};

// The rows of the full sidebar by what they stand for: under their identifier, and personality rows
// ("<pane>*<uuid>", no ":") under their pane's identifier as well. Lists keep sidebar order.
class RowIndex {
public:
    explicit RowIndex(const QList<PPSiderbarSectionRef>& sections)
    {
        for (qsizetype s = 0; s < sections.size(); ++s) {
            for (const auto& row : sections.at(s)->content()) {
                m_rows[row->id].append({ s, row });
                const qsizetype star = row->id.indexOf(QLatin1Char('*'));
                if (star > 0 && !row->id.contains(QLatin1Char(':'))) m_rows[row->id.left(star)].append({ s, row });
            }
        }
    }

    // The rows filed under an identifier (see firstAvailableElseFirst() for the match), in sidebar order.
    const QList<Position>& filed(const QString& identifier) const
    {
        static const QList<Position> none;
        const auto it = m_rows.constFind(identifier);
        return it == m_rows.cend() ? none : *it;
    }

private:
    QHash<QString, QList<Position>> m_rows;
};

// Of the rows filed under an identifier, those of a section that match it (rowMatches(); only rows
// with exactly the identifier when `exact`): the first available one, else the first one.
PPSiderbarItemRef firstAvailableElseFirst(
    const QList<Position>& filed, const QString& identifier, bool exact, qsizetype section)
{
    PPSiderbarItemRef first;
    for (const Position& p : filed) {
        if (p.section != section) continue;
        if (exact ? p.row->id != identifier : !rowMatches(p.row->id, identifier)) continue;
        if (p.row->isAvailable()) return p.row;
        if (!first) first = p.row;
    }
    return first;
}

// The result map: pane rows (equal rows are one key) with their anchor rows, in the order found.
class ResultMap {
public:
    struct Entry {
        PPSiderbarItemRef key;
        QList<PPSiderbarItemRef> rows;
    };

    Entry& entryFor(const PPSiderbarItemRef& key)
    {
        for (const int i : m_byId.value(key->id)) {
            if (m_entries[size_t(i)].key == key || *m_entries[size_t(i)].key == *key) return m_entries[size_t(i)];
        }
        m_byId[key->id].append(int(m_entries.size()));
        m_entries.push_back({ key, {} });
        return m_entries.back();
    }
    // The first key that stands for the pane of an identifier.
    PPSiderbarItemRef keyForPane(const QString& identifier) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.key->bundle() && entry.key->bundle()->identifier == identifier) return entry.key;
        }
        return nullptr;
    }
    std::vector<Entry>& entries() { return m_entries; }

private:
    std::vector<Entry> m_entries;
    QHash<QString, QList<int>> m_byId;
};

bool holdsId(const QList<PPSiderbarItemRef>& rows, const QString& id)
{
    return std::any_of(rows.cbegin(), rows.cend(), [&](const PPSiderbarItemRef& row) { return row->id == id; });
}

// The code points of a text after canonical composition: plain ordinal order compares these.
QList<uint> ordinalKey(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C).toUcs4();
}

// A row with its rank category and ordinal label at hand.
struct Ranked {
    PPSiderbarItemRef row;
    QList<uint> ordinal;
    int category = 2;
    qsizetype count = 0;

    // -1, 0 or 1 in plain ordinal order of the labels.
    int compareLabel(const Ranked& other) const
    {
        const auto order = std::lexicographical_compare_three_way(
            ordinal.cbegin(), ordinal.cend(), other.ordinal.cbegin(), other.ordinal.cend());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
};

Ranked ranked(const PPSiderbarItemRef& row, const QString& t)
{
    const QString label = row->label();
    return Ranked { row, ordinalKey(label), category(normalizedSearchText(label), t), 0 };
}

} // namespace

int ordinalCompare(const QString& a, const QString& b)
{
    return Ranked { nullptr, ordinalKey(a) }.compareLabel(Ranked { nullptr, ordinalKey(b) });
}

int searchResultRank(const PPSiderbarItem& a, const PPSiderbarItem& b, const QString& searchText)
{
    const int ca = category(normalizedSearchText(a.label()), searchText);
    const int cb = category(normalizedSearchText(b.label()), searchText);
    if (ca == cb) return 0;
    return ca < cb ? 1 : -1;
}

QList<ResultSection> results(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups)
{
    auto& log = AppLog::shared();
    const bool debug = appLogger().isEnabled(lodrin::log::Level::Debug);
    const RowIndex index(sidebarList);
    ResultMap map;

    for (const SXItem& hit : hits) {
        if (debug) {
            log.debug(hit.title + QStringLiteral(" (") + hit.id + QStringLiteral(") anchor: ")
                + hit.anchor.value_or(QStringLiteral("nil")));
        }
        // The pane row of each section, by preference: a personality's own title entry names
        // "<host>*<uuid>", so that row first; then the rows of the hit's pane; then those of its anchor.
        const QString ownId = hit.anchor ? hit.id + QLatin1Char('*') + *hit.anchor : QString();
        const QList<Position>& own = index.filed(ownId);
        const QList<Position>& ofPane = index.filed(hit.id);
        const QList<Position>& ofAnchor = hit.anchor ? index.filed(*hit.anchor) : index.filed(QString());
        QVarLengthArray<qsizetype, 8> withRow;
        for (const auto* list : { &own, &ofPane, &ofAnchor }) {
            for (const Position& p : *list) {
                if (!withRow.contains(p.section)) withRow.append(p.section);
            }
        }
        std::sort(withRow.begin(), withRow.end());

        qsizetype sectionsWithRow = 0;
        for (const qsizetype s : std::as_const(withRow)) {
            PPSiderbarItemRef paneRow = firstAvailableElseFirst(own, ownId, true, s);
            if (!paneRow) paneRow = firstAvailableElseFirst(ofPane, hit.id, false, s);
            if (!paneRow && hit.anchor) paneRow = firstAvailableElseFirst(ofAnchor, *hit.anchor, false, s);
            // A row that is not shown (its pane is not offered: unavailable, turned off, hidden) offers
            // no hits: they could not be opened.
            if (!paneRow || !paneRow->isAvailable()) continue;
            ++sectionsWithRow;
            if (paneRow->bundle() && hit.title == paneRow->label()) {
                // The pane's own title: the pane's row stands for it.
                map.entryFor(paneRow);
                continue;
            }
            // A row of the cache whose pane has not come yet: its anchor rows name the registered pane
            // ("<pane>&<anchor>&<title>"), never the pane row's own identifier.
            SettingsBundleRef pane = paneRow->bundle();
            if (!pane && hit.anchor && lookups.registeredPane) pane = lookups.registeredPane(hit.id);
            const auto anchorRow = PPSiderbarItem::make(hit, pane, lookups.registeredPane);
            if (!anchorRow) continue;
            auto& entry = map.entryFor(paneRow);
            if (!holdsId(entry.rows, anchorRow->id) && anchorRow->id != paneRow->id
                && anchorRow->label() != paneRow->label())
                entry.rows.append(anchorRow);
        }

        // A section without a row for the hit offers the pane shown inside a container pane, if the
        // hit names one: its own row heads the results.
        if (sectionsWithRow == sidebarList.size() || !lookups.embeddedPane) continue;
        const SettingsBundleRef embedded = lookups.embeddedPane(hit.id);
        if (!embedded) continue;
        PPSiderbarItemRef key = map.keyForPane(hit.id);
        if (!key) key = PPSiderbarItem::make(embedded->identifier, embedded);
        const auto anchorRow = PPSiderbarItem::make(hit, embedded, lookups.registeredPane);
        if (!anchorRow) continue;
        auto& entry = map.entryFor(key);
        if (!holdsId(entry.rows, anchorRow->id) && anchorRow->id != key->id) entry.rows.append(anchorRow);
    }

    QList<ResultSection> sections;
    auto& entries = map.entries();
    const auto account = std::find_if(
        entries.begin(), entries.end(), [](const ResultMap::Entry& entry) { return entry.key->isKelvaneID; });
    if (account != entries.end())
        sections.append({ QList<PPSiderbarItemRef> { account->key } + account->rows, searchText });

    // Each pane with its anchor rows, ranked once.
    const QString t = normalizedSearchText(searchText);
    struct Group {
        Ranked pane;
        std::vector<Ranked> anchors;
    };
    std::vector<Group> groups;
    groups.reserve(entries.size());
    for (const auto& entry : entries) {
        Group group { ranked(entry.key, t), {} };
        group.anchors.reserve(size_t(entry.rows.size()));
        for (const auto& row : entry.rows) {
            group.anchors.push_back(ranked(row, t));
            // A row whose label begins with the text contains it too; an empty text is in none.
            if (!t.isEmpty() && group.anchors.back().category < 2) ++group.pane.count;
        }
        groups.push_back(std::move(group));
    }
    std::vector<size_t> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Ranked& a = groups[x].pane;
        const Ranked& b = groups[y].pane;
        if (a.category != b.category) return a.category < b.category;
        if (a.count != b.count) return a.count > b.count;
        return a.compareLabel(b) < 0;
    });

    for (const size_t i : order) {
        const PPSiderbarItemRef& key = groups[i].pane.row;
        if (key->isKelvaneID) continue;
        std::vector<Ranked>& anchors = groups[i].anchors;
        const auto isTitle = [](const Ranked& anchor) { return anchor.row->searchAnchor == kTitleAnchor; };
        if (anchors.size() >= 2) anchors.erase(std::remove_if(anchors.begin(), anchors.end(), isTitle), anchors.end());
        std::stable_sort(anchors.begin(), anchors.end(), [](const Ranked& a, const Ranked& b) {
            if (a.category != b.category) return a.category < b.category;
            return a.compareLabel(b) < 0;
        });
        QList<PPSiderbarItemRef> content { key };
        if (!(anchors.size() == 1 && isTitle(anchors.front()))) {
            for (const Ranked& anchor : anchors)
                content.append(anchor.row);
        }
        sections.append({ std::move(content), t });
    }
    return sections;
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
