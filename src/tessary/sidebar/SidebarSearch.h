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
// Grouping works on the sidebar as it is when it runs, so it runs on the main thread.
#include "PPSiderbarItem.h"
#include "Sidebar.h"

#include "tessary/search/SXIndexer.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tessary::sidebarsearch {

// 1 when a ranks before b, -1 when b ranks before a, 0 when they rank alike (T normalized).
int searchResultRank(const PPSiderbarItem& a, const PPSiderbarItem& b, const QString& searchText);
// Plain ordinal order of two texts: negative, zero or positive.
int ordinalCompare(const QString& a, const QString& b);

// What the grouping needs besides the hits and the sidebar.
struct Lookups {
    // A pane shown inside a container pane (the center's embedded panes); null when none.
    std::function<SettingsBundleRef(const QString& identifier)> embeddedPane;
    // A registered pane by identifier (rows of hits that carry a URL); null when none.
    std::function<SettingsBundleRef(const QString& identifier)> registeredPane;
};

// What one result section holds: the pane's row and its anchor rows, and the text they bring out (the
// text as typed for the account pane's section, which comes first; the normalized text for the others).
struct ResultSection {
    QList<PPSiderbarItemRef> content;
    QString highlightedText;
};

// The results for the hits of `searchText` (as typed) over the full sidebar. Hits that find no row and
// name no embedded pane are dropped, and so are those whose row is not shown (its pane is not offered).
// A personality pane's title hit ("<host>*<uuid>") lands under that personality's own row. Row
// identifiers within a section are unique.
QList<ResultSection> results(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups);
// The same as sections.
QList<PPSiderbarSectionRef> resultSections(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebarList,
    const QString& searchText, const Lookups& lookups);

} // namespace tessary::sidebarsearch
