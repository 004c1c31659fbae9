#pragma once
// The sidebar's search results: the hits of the index query grouped into one section per pane (the
// pane's row, then one row for each place inside the pane that matched), in rank order.
//
// Ranking compares labels with the normalized search text T (normalizedSearchText()): a label that
// begins with T comes before one that only contains it, which comes before one that does neither.
// Panes that tie come by how many of their anchor rows contain T, then by label in plain ordinal
// order (code points after canonical composition: every capital before every small letter); anchor
// rows that tie come by that label order. Both orders are stable.
//
// Grouping runs on a worker thread, over a SearchSnapshot: what it reads of the sidebar (each row's
// identifier, label, pane and availability, the label's normalized form) and of the pane center (the
// panes shown inside container panes, the registered panes), taken on the main thread when the search
// starts. A snapshot is immutable and may be read and dropped on any thread; the rows and panes it
// holds are let go on the main thread. A grouping keeps what it found of each hit (the hit, its pane,
// what ranking compares); the anchor rows are made from that only when a section's rows are read.
#include "PPSiderbarItem.h"
#include "Sidebar.h"

#include "tessary/search/SXIndexer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessary::sidebarsearch {

// 1 when a ranks before b, -1 when b ranks before a, 0 when they rank alike (T normalized).
int searchResultRank(const PPSiderbarItem& a, const PPSiderbarItem& b, const QString& searchText);
// Plain ordinal order of two texts: negative, zero or positive.
int ordinalCompare(const QString& a, const QString& b);

// What the grouping needs of the pane center.
struct Lookups {
    // Panes shown inside a container pane (the center's embedded panes), by identifier.
    QHash<QString, SettingsBundleRef> embeddedPanes;
    // Registered panes by identifier (rows of hits that carry a URL, anchor rows of cached rows).
    QHash<QString, SettingsBundleRef> registeredPanes;
};

// What ranking compares of a label, worked out once per label text.
struct LabelKeys {
    // normalizedSearchText() of the label.
    QString normalized;
    // The label's UTF-16 order is its plain ordinal order (no character that composition or a
    // surrogate pair could change); otherwise `ordinal` holds its code points after composition.
    bool plain = true;
    QList<uint> ordinal;

    static LabelKeys of(const QString& label);
};

// Label keys by label text, kept from one search to the next so that a keystroke works out only the
// labels it has not seen (a cache that has seen very many starts again). One thread at a time.
class LabelKeyCache {
public:
    const LabelKeys& keys(const QString& label);

private:
    QHash<QString, LabelKeys> m_keys;
};

// What snapshots keep from one search to the next: the label keys of the sidebar's rows and the
// rows of embedded panes. Main thread.
class SnapshotCache {
public:
    const LabelKeys& keys(const QString& label) { return m_keys.keys(label); }
    // The result row of a pane shown inside a container pane.
    PPSiderbarItemRef embeddedRow(const SettingsBundleRef& pane);

private:
    LabelKeyCache m_keys;
    QHash<QString, PPSiderbarItemRef> m_embeddedRows;
};

class SearchSnapshot {
public:
    struct Row {
        // Handed back with the results; only its constant members are read off the main thread.
        PPSiderbarItemRef item;
        QString label;
        LabelKeys keys;
        SettingsBundleRef bundle;
        // Its section in the sidebar; -1 for the row of an embedded pane.
        int section = -1;
        // The first row of the snapshot equal to this one: equal rows are one result.
        int key = -1;
        bool available = false;
    };

    // Main thread.
    static std::shared_ptr<const SearchSnapshot> take(
        const QList<PPSiderbarSectionRef>& sidebar, const Lookups& lookups, SnapshotCache& cache);
    // Whether the snapshot still shows the sidebar and the panes as they are (the same rows, with the
    // same labels, panes and availability): a search can then use it again. Main thread.
    bool isCurrent(const QList<PPSiderbarSectionRef>& sidebar, const Lookups& lookups) const;
    ~SearchSnapshot();

    const Row& row(int i) const { return m_rows[size_t(i)]; }
    int sectionCount() const { return m_sectionCount; }
    // The rows filed under an identifier: under their own, and personality rows ("<pane>*<uuid>", no
    // ":") under their pane's as well; in sidebar order.
    const QList<int>& filed(const QString& identifier) const;
    // The row of a pane shown inside a container pane; -1 when the identifier names none.
    int embeddedRow(const QString& identifier) const { return m_embedded.value(identifier, -1); }
    // The registered pane of an identifier, held by the snapshot; null for none.
    const SettingsBundleRef* registeredPane(const QString& identifier) const
    {
        const auto it = m_lookups.registeredPanes.constFind(identifier);
        return it == m_lookups.registeredPanes.cend() || !*it ? nullptr : &*it;
    }

private:
    SearchSnapshot() = default;
    std::vector<Row> m_rows;
    int m_sectionCount = 0;
    QHash<QString, QList<int>> m_filed;
    // The lengths (modulo 64) of the identifiers filed: most look-ups of others end there.
    quint64 m_filedLengths = 0;
    QHash<QString, int> m_embedded;
    Lookups m_lookups;
};

// What one result section holds: the pane's row and its anchor rows, and the text they bring out (the
// text as typed for the account pane's section, which comes first; the normalized text for the others).
// `content` holds the pane's row; the anchor rows that follow it are `more`, made when first read.
struct ResultSection {
    QList<PPSiderbarItemRef> content;
    std::shared_ptr<const PendingRows> more;
    QString highlightedText;

    // All the rows, made.
    QList<PPSiderbarItemRef> rows() const;
};

// Runs a closure that lets go of what a search found where that is cheap for the caller.
using Releaser = std::function<void(std::function<void()>)>;

// The grouping of the hits of one search as the index finds them: add() takes them a batch at a time, in
// the order found, and finish() gives what results() gives for all of them at once. `anchorKeys`, when
// given, must outlive it. One thread at a time; `stale` as for results(): once it answers true, add() and
// finish() do nothing more and give false and none. finish() is called once. The hits and what was
// found of them live until the grouping and the results' pending rows are gone, and are then let go
// through `release` (on the thread that let go last when none is given).
class Grouping {
public:
    Grouping(std::shared_ptr<const SearchSnapshot> snapshot, const QString& searchText,
        LabelKeyCache* anchorKeys = nullptr, Releaser release = {});
    ~Grouping();
    Grouping(const Grouping&) = delete;
    Grouping& operator=(const Grouping&) = delete;

    bool add(const QList<SXItem>& hits, const std::function<bool()>& stale = {});
    std::optional<QList<ResultSection>> finish(const std::function<bool()>& stale = {});

private:
    struct State;
    std::shared_ptr<State> d;
};

// The results for the hits of `searchText` (as typed) over a snapshot of the sidebar. Hits that find
// no row and name no embedded pane are dropped, and so are those whose row is not shown (its pane is
// not offered). A personality pane's title hit ("<host>*<uuid>") lands under that personality's own
// row. Row identifiers within a section are unique. Any thread; `stale` is asked before each hit and
// each step after them, and when it answers true the grouping stops and gives none. The keys of the
// anchor rows' labels come from `anchorKeys` when given (the worker keeps one from search to search).
std::optional<QList<ResultSection>> results(const QList<SXItem>& hits,
    const std::shared_ptr<const SearchSnapshot>& snapshot, const QString& searchText,
    const std::function<bool()>& stale = {}, LabelKeyCache* anchorKeys = nullptr);
// The same over the sidebar as it is now. Main thread.
QList<ResultSection> results(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups);
// The same as sections.
QList<PPSiderbarSectionRef> resultSections(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups);

} // namespace tessary::sidebarsearch
