#pragma once
// SidebarView: the sidebar column of the main window - a search field at the top and, below it, the
// list of the sidebar model's sections and rows (SidebarItemModel drawn by SidebarRowDelegate): the
// full sidebar while no search text has settled, the search results while one has, and "No Results"
// when a search found nothing.
//
//   selection: choosing a row (click, arrow keys, Return on the focused row; SidebarListView) hands
//       its identifier to the sidebar model, reported as reached from the sidebar, or by typing in the
//       search field while a search shows; the list follows the model's selection. Choosing the
//       selected row again takes its pane back to its root page while it shows pushed content (the
//       General pane always), and opens its pane anew when the pane's hosting failed;
//   search field: edits the model's search text in both directions. Return opens the first result
//       (once the results of the text typed are in); Down goes to the list, onto its first result
//       without choosing it (where nothing was found, it stays and tells that again); Escape clears
//       the field (and, empty, goes back to the list). In the results Escape goes back to the field.
//       While it is empty, a click into it or Down offers the suggested panes (SearchSuggestionsModel)
//       in a drop-down (SidebarSuggestions) that the first typed character, Escape or leaving the
//       field closes. What a settled search found ("No Results for “<text>”", or how many rows) is the
//       field's accessible description, told to a reader once the list shows it; the field's clear
//       button is named for a reader;
//   context menu of a legacy pane's row: "Remove “<pane>” Settings Pane", which the install assistant
//       carries out (the rows go once it succeeded);
//   the model's scroll requests and follow-up actions; the window accessor of the application (the
//       options' windowAccessor, given the window when the list first shows);
//   performance tests (lodrin/ui/PerformanceTests.h): "ScrollSidebar" scrolls the list down and up
//       0.2 s after it is run; "LaunchPrefPane" is the QLNTestManager's.
//
// The column is W points wide: 229 for large rows, else 215, plus 8 (medium) or 15 (large) when
// scroll bars always show, times the width factor, rounded up; at least W and as wide as the window
// lets it be when horizontal resizing is allowed. A change of the desktop's sidebar row size applies
// at once, and so does one of its scroll-bar setting: the list's scroll bar always there ("Always"),
// or drawn over the rows only while they scroll (any other setting).
//
// Main thread.
#include "SidebarListView.h"

#include "tessary/sidebar/model/SidebarViewModel.h"

#include "tessary/services/AnalyticsServices.h"

#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/ui/CoalescedRefresh.h"
#include "lodrin/ui/Metrics.h"

#include <QHash>
#include <QItemSelection>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QStandardItemModel;
class QStyle;

namespace tessary {

class PPCenter;
class PPSiderbarItem;
class SidebarItemModel;
class SidebarListModel;
class SidebarSuggestions;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // Told the window that shows the sidebar, when the list first shows.
        std::function<void(QWidget* window)> windowAccessor;
    };

    // The model and the center outlive the view.
    SidebarView(SidebarViewModel& model, PPCenter& center, Options options = {}, QWidget* parent = nullptr);
    ~SidebarView() override;

    // The column's width for a row size, the scroll-bar setting and the width factor.
    static int sidebarWidth(lodrin::ui::SidebarRowSize rowSize, bool alwaysShowScrollBars, double widthFactor);

    // The search action of the application's Search command: the keyboard focus into the field.
    void focusSearchField();
    // Whether the list shows rows now.
    bool hasRows() const;
    bool showsNoResults() const;

    QLineEdit* searchField() const { return m_searchField; }
    SidebarListView* list() const { return m_list; }
    SidebarListModel& listModel() const { return *m_listModel; }
    // The suggestions the field offers now: (pane identifier, title) of each row.
    QList<std::pair<QString, QString>> suggestionRows() const;
    // The drop-down of suggestions; null until it was first offered.
    SidebarSuggestions* suggestions() const { return m_suggestions; }

    // Applies the model's state now instead of in the next turn.
    void refresh();

    // The title of a row's context-menu entry that removes its legacy pane; none for other rows.
    static std::optional<QString> removalTitle(const PPSiderbarItem& row);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectionChanged(const QItemSelection& newlySelected);
    void reselect(const QModelIndex& index);
    void showContextMenu(const QPoint& position);
    void scrollTo(const QString& rowId);
    void runFollowUpAction(const QString& uuid);
    void offerSuggestions();
    void openFirstResult();
    static QString noResultsText(const QString& text);
    void tellSearchOutcome(const SidebarViewModel::SearchOutcome& outcome);
    NavigationMethods navigationMethod() const;

    SidebarViewModel& m_model;
    PPCenter& m_center;
    Options m_options;
    std::unique_ptr<SidebarItemModel> m_itemModel;
    SidebarListModel* m_listModel;
    QLineEdit* m_searchField;
    QStackedWidget* m_stack;
    SidebarListView* m_list;
    QLabel* m_noResults;
    QStandardItemModel* m_suggestionModel;
    SidebarSuggestions* m_suggestions = nullptr;
    // The outcome of a search, to be told once the list shows its results.
    std::optional<SidebarViewModel::SearchOutcome> m_untoldOutcome;
    // The text whose first result is to open once its results are shown (Return in the field).
    std::optional<QString> m_openFirstResultOf;
    // The pushed state of panes by identifier, as their navigation stacks reported it.
    QHash<QString, bool> m_pushed;
    bool m_followingModel = false;
    lodrin::ui::CoalescedRefresh m_refresh { [this] { refresh(); } };
    // The style of the list's scroll bar while it shows only as the list scrolls; made when first needed.
    QPointer<QStyle> m_scrollingStyle;
    bool m_attachedWindow = false;
    lodrin::reactive::CancellableSet m_subscriptions;
    // Last: ends first, before the other members go.
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
