#pragma once
// The sidebar's sections and the layout resource they come from.
//
// The sidebar is an ordered list of sections; a section (PPSiderbarSection) is an ordered list of rows.
// The sections of the full sidebar come from the layout resource "Sidebar" ("Sidebar124" when the
// feature switch newTopLevelOrder is on), one per dictionary of its root array:
//
//   "ordered_content"   array of pane identifiers: rows that come first, in the order given (fixed)
//   "sortable_content"  array of pane identifiers: rows after them, sorted by label when read
//   "catch_all"         Boolean: the section takes every pane no other section takes
//
// A key whose value is of another kind counts as absent; elements that are not strings are skipped.
// A file that is missing, unreadable, or whose root is not an array of dictionaries gives no section.
//
// When a pane becomes available the view model offers it to the sections (add()): a section takes it
// into the row of its identifier, adds a row for it next to its host's row, or, for a catch-all
// section, adds a row in label order. Search results form sections of their own.
//
// Sections are shared (PPSiderbarSectionRef) and identified by the object. Main thread only.
#include "PPSiderbarItem.h"

#include "tessary/panes/PPBundle.h"

#include "lodrin/extensions/SidebarItem.h"

#include <QCollatorSortKey>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessary {

class SidebarCache;
class PPSiderbarSection;
using PPSiderbarSectionRef = std::shared_ptr<PPSiderbarSection>;

// Rows of a section made only when they are first read (search results: of many hits, only the
// sections a view shows make their rows). Any thread until handed to a section, then main thread.
class PendingRows {
public:
    virtual ~PendingRows() = default;
    virtual qsizetype size() const = 0;
    // The place among them of the first row with an identifier; -1 for none.
    virtual qsizetype indexOf(const QString& id) const = 0;
    virtual QList<PPSiderbarItemRef> make() const = 0;
};

class PPSiderbarSection : public std::enable_shared_from_this<PPSiderbarSection> {
public:
    // Makes the rows of one identifier list of the layout (the view model's sidebarItems()).
    using RowBuilder = std::function<QList<PPSiderbarItemRef>(const QVariantList& identifiers, bool fixedOrder)>;

    PPSiderbarSection() = default;
    // An empty section (search results are made so).
    static PPSiderbarSectionRef make();
    // A section of the layout.
    static PPSiderbarSectionRef make(const QVariantMap& dictionary, const RowBuilder& rows);
    // A section of an extension's own items, each row holding the pane.
    static PPSiderbarSectionRef make(
        const lodrin::extensions::SidebarSection& section, const SettingsBundleRef& bundle);

    std::optional<QString> name;
    // The text the rows of a search-result section bring out.
    std::optional<QString> highlightedText;
    bool catchAll = false;

    // The rows; rows still pending are made first.
    const QList<PPSiderbarItemRef>& content() const;
    void setContent(QList<PPSiderbarItemRef> content);
    // Rows of which those after `content` are made when first read.
    void setContent(QList<PPSiderbarItemRef> content, std::shared_ptr<const PendingRows> more);
    // What the section holds without making pending rows: the rows made so far, how many rows it
    // has in all, its first row.
    const QList<PPSiderbarItemRef>& madeRows() const { return m_content; }
    qsizetype rowCount() const { return m_content.size() + (m_more ? m_more->size() : 0); }
    PPSiderbarItemRef firstRow() const { return m_content.isEmpty() ? content().value(0) : m_content.first(); }

    // The first row that is shown (it has a pane or a cached entry).
    PPSiderbarItemRef firstAvailableItem() const;

    // Offers a pane that has just become available; true when the section took it. With deferSort a
    // catch-all section appends the new row and sorts only at sortPending() (the view model offers
    // many panes at a time; the result is the same as sorting after each).
    bool add(const SettingsBundleRef& bundle, bool deferSort = false);
    void sortPending();
    // Places a row by label among the rows that are not fixed.
    void insertSorted(const PPSiderbarItemRef& item);
    // The first row with the identifier and its index; no row and the row count when none has it.
    std::pair<PPSiderbarItemRef, qsizetype> item(const QString& withIdentifier) const;

    // Called on the main thread after the section has replaced its row by an extension's own items.
    std::function<void(PPSiderbarSection&)> contentReplaced;

    // Equal rows, pairwise (name, highlighted text and the catch-all flag are not compared).
    bool operator==(const PPSiderbarSection& other) const;

private:
    void embedOwnItems(const SettingsBundleRef& bundle);
    bool hasRow(const QString& id) const;
    void inserted(const PPSiderbarItemRef& row);

    mutable QList<PPSiderbarItemRef> m_content;
    mutable std::shared_ptr<const PendingRows> m_more;
    // Row identifiers and how many rows carry each, made at the first lookup (catch-all sections grow
    // large).
    mutable std::optional<QHash<QString, int>> m_ids;
    bool m_sortPending = false;
};

// Lists of sections compare section by section.
bool operator==(const QList<PPSiderbarSectionRef>& a, const QList<PPSiderbarSectionRef>& b);

// Whether a row identifier stands for an identifier: it is the identifier, or it begins with it and a
// "*" (a personality of that pane) and holds no ":". An empty identifier matches nothing.
bool rowMatches(const QString& rowId, const QString& identifier);

// The row of an identifier in a list of sections: with matchingPrefix the first row that matches
// (rowMatches), else, and when that finds none, the first row with exactly that identifier.
PPSiderbarItemRef findSidebarItem(
    const std::optional<QString>& identifier, bool matchingPrefix, const QList<PPSiderbarSectionRef>& sections);

// Label order: the user's locale, case ignored, runs of digits by value. Stable.
int compareLabels(const QString& a, const QString& b);
// Sort keys for many comparisons of the same texts.
QCollatorSortKey labelSortKey(const QString& label);
// Loads the label order's collation data for the user's locale, which the first comparison would
// otherwise load (a few ms). Any thread.
void prepareLabelOrder();
// Sorts a list stably in label order by the label each element gives (read once per element).
template <class T, class LabelOf> void sortByLabel(QList<T>& list, LabelOf labelOf)
{
    if (list.size() < 2) return;
    struct Keyed {
        QCollatorSortKey key;
        T element;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(list.size()));
    for (auto& element : list)
        keyed.push_back({ labelSortKey(labelOf(element)), std::move(element) });
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key.compare(b.key) < 0; });
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = std::move(keyed[size_t(i)].element);
}
void sortByLabel(QList<PPSiderbarItemRef>& rows);

namespace sidebarlayout {

// "Sidebar124" when the feature switch newTopLevelOrder is on, else "Sidebar".
QString resourceName();
// The real path of the layout resource in the application bundle.
QString resourcePath();
// The section dictionaries of a layout file; none when the file cannot be read or its root is not an
// array of dictionaries with string keys.
std::optional<QList<QVariantMap>> read(const QString& path);

// The rows of one identifier list: each identifier gives a row carrying its cached entry; an
// identifier without an entry of its own is preceded by the rows of the personality panes it hosted
// at the last run (its cached "<identifier>*<uuid>" entries, by index).
QList<PPSiderbarItemRef> rows(const QVariantList& identifiers, bool fixedOrder, const SidebarCache& cache);

} // namespace sidebarlayout

} // namespace tessary
