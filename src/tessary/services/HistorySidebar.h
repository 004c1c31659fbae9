#pragma once
// HistorySidebar: what the navigation history reads of the sidebar model and asks of it. Its entries
// find their icons through the sidebar's rows, a visit made through a follow-up row is recorded under
// the row, and such an entry is opened again by selecting its row.
//
// The application installs a link over the sidebar model (AppNavigation) when it makes the window's
// navigation (Services.h).
//
// Main thread.
#include "NullService.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <optional>

namespace tessary {

class SettingsBundle;
using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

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

// Answers while no sidebar is installed: a sidebar without rows (no follow-up entries, icons from the
// panes alone).
class NullHistorySidebar final : public HistorySidebar, private NullService {
public:
    NullHistorySidebar()
        : NullService("HistorySidebar")
    {
    }
    std::optional<Row> selectedRow() const override
    {
        reportMissing();
        return std::nullopt;
    }
    std::optional<Row> row(const QString&) const override
    {
        reportMissing();
        return std::nullopt;
    }
    QIcon rowIcon(const QString&) const override
    {
        reportMissing();
        return QIcon();
    }
    void selectItem(const QString&) override { reportMissing(); }
};

} // namespace tessary
