#pragma once
// PaneListChange: one change of a published list of panes, as row ranges, so that a list model (the
// sidebar's rows, search result sections) updates the rows in place instead of rebuilding them.
//
// Changes come one at a time, in the order they happened; each applies to the list as the change
// before it left it, and carries the list as it is after it (`panes`). So a model that keeps rows of
// its own applies a change as
//     inserted  beginInsertRows(first, first + count - 1), take `panes`, endInsertRows()
//     removed   beginRemoveRows(first, first + count - 1), take `panes`, endRemoveRows()
//     changed   take `panes`, dataChanged(first, first + count - 1)
// A change never has count 0. Rows of a `changed` change hold the same panes as before; what the
// panes show (a personality pane's item) changed.
#include "PPBundle.h"

#include <QList>

namespace tessary {

struct PaneListChange {
    enum class Kind { inserted, removed, changed };

    Kind kind = Kind::inserted;
    // Rows [first, first + count): of `panes` for inserted and changed rows, of the list before this
    // change for removed rows.
    qsizetype first = 0;
    qsizetype count = 0;
    // The list after this change.
    QList<SettingsBundleRef> panes;

    bool operator==(const PaneListChange&) const = default;
};

} // namespace tessary
