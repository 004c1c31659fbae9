/*
 * Builds the View menu's entries from the sidebar's rows and works out each entry's title and
 * icon. makeViewMenuItems() turns a row into one entry, or into one per hosted pane, and sorts
 * them by title. Titles and icons are looked up from the panes at each call, with hosted panes
 * found through the embeddedPanes function that every entry carries.
 */
#include "ViewMenuItem.h"

#include "PaneKinds.h"

namespace tessary {

namespace {

const QString kFollowUpPane = QStringLiteral("com.kelvane.FollowUpSettings");
const QString kFamilyPane = QStringLiteral("com.kelvane.Family-Settings.extension");

} // namespace

QString ViewMenuItem::title() const
{
    // A hosted entry shares its container's row, so the row's label serves only if the lookup
    // finds no pane.
    if (subIdentifier && embeddedPanes) {
        if (const auto hosted = embeddedPanes(*subIdentifier)) return hosted->iconLabel.get();
    }
    if (sidebarItem->isKelvaneID && sidebarItem->bundle()) {
        if (const auto host = panekinds::personalityHost(*sidebarItem->bundle())) return host->iconLabel.get();
    }
    return sidebarItem->label();
}

// The sources are tried in order and the first that fits wins: the host's icon, the hosted pane's,
// then the row's own icon object or image.
IconViewSpec ViewMenuItem::iconView() const
{
    IconViewSpec spec;
    spec.identity = id;
    const auto objectView = [&](const QString& descriptor) {
        spec.isIcon = IconObject::fromPaneIcon(descriptor);
        spec.accessibilityLabel = title();
        return spec;
    };
    if (const SettingsBundleRef& pane = sidebarItem->bundle()) {
        if (const auto host = panekinds::personalityHost(*pane)) {
            if (host->identifier == kFamilyPane || sidebarItem->isKelvaneID) {
                // A host without an icon descriptor does not end the search; the sources below
                // still get their turn.
                if (const auto icon = host->isIcon.get()) return objectView(*icon);
            }
        }
    }
    if (subIdentifier && embeddedPanes) {
        if (const auto hosted = embeddedPanes(*subIdentifier)) {
            if (const auto icon = hosted->isIcon.get()) return objectView(*icon);
            // Once the hosted pane is found its image is final, even when null: the container
            // row's icon is not used for it.
            spec.image = panekinds::overrideIcon(*hosted);
            spec.style = IconStyle::formMedium;
            return spec;
        }
    }
    if (auto object = sidebarItem->isIcon()) {
        spec.isIcon = std::move(object);
        spec.accessibilityLabel = title();
        return spec;
    }
    spec.image = sidebarItem->icon();
    spec.style = IconStyle::formMedium;
    return spec;
}

bool ViewMenuItem::operator==(const ViewMenuItem& other) const
{
    // Equal pointers also cover two null rows; otherwise the rows compare by value. The
    // embeddedPanes function is left out of the comparison.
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
            // The prefix test also skips identifiers that continue after the pane's own.
            if (!row->bundle() || row->id.startsWith(kFollowUpPane)) continue;
            // A row hosting "a" and "b" gives two entries with those ids and none for itself.
            if (const auto hosted = panekinds::hostedBundles(*row->bundle())) {
                for (const QString& h : *hosted)
                    items.append({ row, h, h, embeddedPanes });
                continue;
            }
            items.append({ row, std::nullopt, row->id, embeddedPanes });
        }
    }
    sortByLabel(items, [](const ViewMenuItem& item) { return item.title(); });
    return items;
}

} // namespace tessary
