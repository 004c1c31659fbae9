#pragma once
// ViewMenuItem: one entry of the View menu and of the dock menu, made from a sidebar row. Each pane has
// one entry, named by its own title: a row with a pane gives one, and a row whose extension pane hosts
// other panes ("hosted_bundles") one more for each hosted pane that the center shows inside it. Title and
// icon are worked out from the row and the panes at each read, so a pane that renames itself shows its
// new name the next time the menu is drawn.
//
// Main thread.
#include "PPSiderbarItem.h"
#include "Sidebar.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

struct ViewMenuItem {
    // A pane shown inside a container pane, by identifier (the center's embedded panes); null when none.
    using EmbeddedPanes = std::function<SettingsBundleRef(const QString& identifier)>;

    PPSiderbarItemRef sidebarItem;
    // The hosted pane an entry stands for; none for a row's own entry.
    std::optional<QString> subIdentifier;
    // The hosted pane's identifier, else the row's: what choosing the entry selects.
    QString id;
    EmbeddedPanes embeddedPanes;

    // The hosted pane's name when the center shows it inside its container; for the account row of a
    // personality pane, the name of its host; else the row's label.
    QString title() const;
    // The entry's icon at 24 points: the one the sidebar draws for the row, or for the hosted pane.
    IconLook iconView() const;

    // Equal rows, hosted pane and identifier.
    bool operator==(const ViewMenuItem& other) const;
};

// The entries of a sidebar in title order (stable): rows with a pane, except the follow-up rows, and the
// embedded panes their panes host.
QList<ViewMenuItem> makeViewMenuItems(
    const QList<PPSiderbarSectionRef>& sidebarList, const ViewMenuItem::EmbeddedPanes& embeddedPanes);

} // namespace tessary
