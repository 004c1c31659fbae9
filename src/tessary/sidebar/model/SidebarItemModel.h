#pragma once
// SidebarItemModel: the list the sidebar shows, as a Qt item model for a QTreeView or QListView with
// a delegate. Top-level items are the shown sections, their children the rows:
//
//   the full sidebar while the view model's searchStringIsEmpty(), else the search results;
//   only sections that have an available row, and only available rows (a pane or a cached entry).
//
// It follows the view model and the rows: after a change it compares what is shown now with what it
// showed (sections and rows by object) and announces the difference as ranges (rows removed,
// inserted, data changed); it never resets. Rows updated in place (a label that follows its pane, a
// new badge) are announced as dataChanged. Changes are gathered and announced together in a later
// turn of the main queue, after the change.
//
// Search results are rows of the model a page at a time: at first the sections that hold the first
// rowsPerFetch rows, then a page more at each fetchMore() (the view asks as it is scrolled to its end,
// and while its viewport is not full). New results (another text) start again at one page; the same
// results changed (a pane came or went) keep the pages fetched. The full sidebar is all rows at once.
//
// Roles: Qt::DisplayRole the label, Qt::DecorationRole the image (a null icon when the row draws an
// icon object: see row(index)->iconView()), and the roles below. Main thread only.
#include "PPSiderbarItem.h"
#include "Sidebar.h"

#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/reactive/Reactive.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <memory>
#include <unordered_map>

namespace tessary {

class SidebarViewModel;

class SidebarItemModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        // The row's identifier: what selecting it hands to SidebarViewModel::selectFromSidebar().
        IdentifierRole = Qt::UserRole + 1,
        SubLabelRole,
        // qint64; invalid without a badge.
        BadgeCountRole,
        // The search text the section's rows bring out; invalid outside search results.
        HighlightedTextRole,
        SearchAnchorRole,
        // Bool: the account pane's row (drawn with its picture and a semibold title).
        AccountRowRole,
    };

    // More rows than a sidebar shows at once.
    static constexpr int rowsPerFetch = 64;

    explicit SidebarItemModel(SidebarViewModel& model, QObject* parent = nullptr);
    ~SidebarItemModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QHash<int, QByteArray> roleNames() const override;

    // The row or section at an index (null for the other kind).
    PPSiderbarItemRef row(const QModelIndex& index) const;
    PPSiderbarSectionRef section(const QModelIndex& index) const;
    // The index of the first shown row with an identifier (scroll requests, the selection); invalid
    // when none is shown. Only rows fetched so far are looked at.
    QModelIndex indexOf(const QString& rowId) const;
    // The same, fetching the results up to the row first when it is among them.
    QModelIndex fetchUpTo(const QString& rowId);

    // Announces what changed now instead of in a later turn (tests, and a view that must be current).
    void refresh();

private:
    struct Shown {
        PPSiderbarSectionRef section;
        QList<PPSiderbarItemRef> rows;
        std::optional<QString> highlightedText;
    };

    void scheduleRefresh();
    void rowChanged(const PPSiderbarItem* row);
    // What is shown now, up to the pages fetched; `more` tells whether rows are left beyond them.
    QList<Shown> shownNow(bool* more = nullptr) const;
    void updateRows(int sectionRow, const Shown& now);
    void followRows();
    void indexSections();
    int sectionRow(const PPSiderbarSection* section) const;

    SidebarViewModel& m_model;
    QList<Shown> m_shown;
    QHash<const PPSiderbarSection*, int> m_sectionRows;
    QSet<const PPSiderbarItem*> m_changedRows;
    struct RowSubscription {
        lodrin::reactive::Cancellable cancellable;
        // The last followRows() that found the row shown.
        quint64 pass = 0;
    };
    std::unordered_map<const PPSiderbarItem*, RowSubscription> m_rowSubscriptions;
    quint64 m_followPass = 0;
    lodrin::reactive::CancellableSet m_subscriptions;
    bool m_refreshScheduled = false;
    bool m_refreshing = false;
    // The rows fetched of the search results of m_fetchedText (all while the full sidebar is shown),
    // and whether more are left.
    int m_rowLimit = rowsPerFetch;
    std::optional<QString> m_fetchedText;
    bool m_canFetchMore = false;
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
