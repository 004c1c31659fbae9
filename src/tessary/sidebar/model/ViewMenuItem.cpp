#include "ViewMenuItem.h"

namespace tessary {

namespace {

const QString kFollowUpPane = QStringLiteral("com.kelvane.FollowUpSettings");

} // namespace

QString ViewMenuItem::title() const
{
    if (subIdentifier && embeddedPanes) {
        if (const auto hosted = embeddedPanes(*subIdentifier)) return hosted->iconLabel().get();
    }
    if (sidebarItem->isKelvaneID && sidebarItem->bundle()) {
        if (const auto host = sidebarItem->bundle()->personalityHost()) return host->iconLabel().get();
    }
    return sidebarItem->label();
}

IconLook ViewMenuItem::iconView() const
{
    // The icon the sidebar draws for the row; a hosted page, which has no row, as a row of it would be.
    const auto embedded = subIdentifier && embeddedPanes ? embeddedPanes(*subIdentifier) : nullptr;
    const PPSiderbarItemRef row = embedded ? PPSiderbarItem::make(*subIdentifier, embedded) : sidebarItem;
    IconLook look = row->iconView(IconStyle::formMedium);
    if (look.isIcon) look.accessibilityLabel = title();
    return look;
}

bool ViewMenuItem::operator==(const ViewMenuItem& other) const
{
    const bool sameRow
        = sidebarItem == other.sidebarItem || (sidebarItem && other.sidebarItem && *sidebarItem == *other.sidebarItem);
    return sameRow && subIdentifier == other.subIdentifier && id == other.id;
}

QList<ViewMenuItem> makeViewMenuItems(
    const QList<PPSiderbarSectionRef>& sidebarList, const ViewMenuItem::EmbeddedPanes& embeddedPanes)
{
    QList<ViewMenuItem> items;
    for (const auto& section : sidebarList) {
        for (const auto& row : section->content()) {
            if (!row->bundle() || row->id.startsWith(kFollowUpPane)) continue;
            items.append({ row, std::nullopt, row->id, embeddedPanes });
            // The pages a container shows inside itself, which have no row of their own. A hosted
            // identifier that the center does not embed stands for a pane with a row (its row gives its
            // entry), a legacy identifier (opened as the container, whose entry is there) or nothing.
            for (const QString& h : row->bundle()->hostedBundles().value_or(QStringList())) {
                if (embeddedPanes && embeddedPanes(h)) items.append({ row, h, h, embeddedPanes });
            }
        }
    }
    sortByLabel(items, [](const ViewMenuItem& item) { return item.title(); });
    return items;
}

} // namespace tessary
