#pragma once
// HistorySidebar: what the navigation history reads of the sidebar model and asks of it. Its entries
// find their icons through the sidebar's rows, a visit made through a follow-up row is recorded under
// the row, and such an entry is opened again by selecting its row.
//
// The application installs a link over the sidebar model (AppNavigation) with setHistorySidebar();
// without one the history sees a sidebar without rows (no follow-up entries, icons from the panes
// alone).
//
// Main thread.
#include "tessary/panes/PPBundle.h"

#include <QIcon>
#include <QString>

#include <optional>

namespace tessary {

class HistorySidebar {
public:
    // A row of the sidebar, as the history needs it.
    struct Row {
        QString id;
        // The pane behind the row; none while the pane is not available.
        SettingsBundleRef bundle;
        // The row of the account pane.
        bool isKelvaneID = false;
        // The pane a follow-up row loads directly.
        std::optional<QString> followUpDirectLoadID;
    };

    virtual ~HistorySidebar() = default;

    // The selected row: the first row of the whole sidebar (not the search results) with the selected
    // identifier; none when nothing is selected or no row has it.
    virtual std::optional<Row> selectedRow() const = 0;
    // The first row of the whole sidebar, sections in order, with the identifier.
    virtual std::optional<Row> row(const QString& identifier) const = 0;
    // The row's own icon as the history menus draw it; null when no row has the identifier.
    virtual QIcon rowIcon(const QString& identifier) const = 0;
    // Selects the row as a click on it does, which opens its pane; nothing when no row has it.
    virtual void selectItem(const QString& identifier) = 0;
};

// The sidebar installed at the moment of each call (one without rows while none is).
HistorySidebar& historySidebar();
// Installs a sidebar (not owned; nullptr removes it). Take it back before it goes.
void setHistorySidebar(HistorySidebar* sidebar);

} // namespace tessary
