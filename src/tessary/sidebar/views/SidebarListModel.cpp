/*
 * Passes the sidebar's items through unchanged and answers two roles itself, the spoken name and
 * the description. For these, data() follows the index back to the source's row and builds the
 * text afresh at each request, so nothing is cached here. Other roles go to the source model.
 */
#include "SidebarListModel.h"

#include "tessary/sidebar/model/SidebarItemModel.h"

#include "tessary/panes/Localization.h"

namespace tessary {

SidebarListModel::SidebarListModel(SidebarItemModel& source, QObject* parent)
    : QIdentityProxyModel(parent)
    , m_items(source)
{
    // The base class and m_items refer to the same model; the reference does not own it, so the
    // source has to outlive this one.
    setSourceModel(&source);
}

PPSiderbarItemRef SidebarListModel::rowAt(const QModelIndex& index)
{
    QModelIndex at = index;
    // Unwraps however many proxies lie on top. An index of the source itself skips the loop, and
    // an invalid index has no model, so it ends as null.
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(at.model()))
        at = proxy->mapToSource(at);
    const auto* items = qobject_cast<const SidebarItemModel*>(at.model());
    return items ? items->row(at) : nullptr;
}

QModelIndex SidebarListModel::indexOf(const QString& rowId) const
{
    return mapFromSource(m_items.indexOf(rowId));
}

QString SidebarListModel::accessibleText(const PPSiderbarItem& row)
{
    QString text = row.label();
    if (const auto sub = row.subLabel()) text += QStringLiteral(", ") + *sub;
    // A search result inside a pane ("Used") names its pane too.
    if (row.searchAnchor && row.bundle()) {
        const QString pane = row.bundle()->iconLabel().get();
        // Compared with the label alone, since `text` may already carry the secondary label.
        if (!pane.isEmpty() && pane != row.label())
            text = localizedString(QStringLiteral("SEARCH_ANCHOR_AX_LABEL"), { text, pane });
    }
    // The badge wraps the finished text, so it comes last; a missing, zero or negative count
    // leaves the text as it is.
    if (row.badgeCount && *row.badgeCount > 0)
        return localizedPluralString(
            QStringLiteral("BADGE_AX_LABEL"), *row.badgeCount, { QString::number(*row.badgeCount), text });
    return text;
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::AccessibleTextRole) {
        if (const PPSiderbarItemRef row = rowAt(index)) return accessibleText(*row);
        return QVariant();
    }
    if (role == Qt::AccessibleDescriptionRole) {
        // A pane the administrator turned off says so before it is chosen.
        const PPSiderbarItemRef row = rowAt(index);
        if (row && row->bundle() && row->bundle()->isDisabled().get())
            return localizedString(QStringLiteral("PREF_PANE_TURNED_OFF_ROW"));
        return QVariant();
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace tessary
