#pragma once
// SidebarListModel: what the sidebar list shows, as SidebarItemModel has it, with the texts that
// assistive technology reads: a row is one element named by its label and secondary label joined with
// ", ", a search result inside a pane with its pane's name ("SEARCH_ANCHOR_AX_LABEL": that text, then
// the pane's), and with "BADGE_AX_LABEL" in agreement with the count (the count, then that text) while
// it shows a badge; a row whose pane the administrator turned off is described so
// (Qt::AccessibleDescriptionRole).
//
// Main thread.
#include "tessary/sidebar/model/PPSiderbarItem.h"

#include <QIdentityProxyModel>

namespace tessary {

class SidebarItemModel;

class SidebarListModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit SidebarListModel(SidebarItemModel& source, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    SidebarItemModel& items() const { return m_items; }
    // The row at an index of this model (or of SidebarItemModel); null for a section.
    static PPSiderbarItemRef rowAt(const QModelIndex& index);
    // The index of the first shown row with an identifier; invalid when none is shown.
    QModelIndex indexOf(const QString& rowId) const;
    // The spoken text of a row.
    static QString accessibleText(const PPSiderbarItem& row);

private:
    SidebarItemModel& m_items;
};

} // namespace tessary
