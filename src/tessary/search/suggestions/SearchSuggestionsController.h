#pragma once
// The suggestions window: a small frameless window that hangs below a search field, above the
// field's window (its transient parent), and lists groups of suggestion rows like a menu. It never
// takes the focus or the activation: typing stays in the field. The pointer or the keyboard
// highlights a row; a click or Return runs the row's action and closes the window; Escape or a
// left click anywhere else in the application closes it.
//
// The window takes its content from a SearchSuggestionsDelegate and knows nothing of panes.
// SearchSuggestionsController owns the window and the outside-click monitor;
// SearchSuggestionsViewController owns the list state and answers the commands typed in the field
// ("moveDown:", "moveUp:", "moveToBeginningOfDocument:", "moveToEndOfDocument:", "insertNewline:",
// "cancelOperation:").
//
// Main thread only.
#include "lodrin/core/reactive/Reactive.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tessary {

struct SearchSuggestionsRow {
    QString id;
    // Shown as it is.
    QString title;
    // Drawn before the title; none when null.
    QIcon icon;
    std::function<void()> action;
};

struct SearchSuggestionsGroup {
    QString id;
    // A header is shown only when there is a title.
    std::optional<QString> title;
    QList<SearchSuggestionsRow> rows;
};

class SearchSuggestionsDelegate {
public:
    virtual ~SearchSuggestionsDelegate() = default;
    virtual QList<SearchSuggestionsGroup> suggestionGroups() = 0;
    virtual void dismissSuggestions() = 0;
};

class SearchSuggestionsViewState : public lodrin::reactive::ObservableObject {
public:
    // The id of the highlighted row.
    lodrin::reactive::Published<std::optional<QString>> selectedItem { *this };
    lodrin::reactive::Published<QList<SearchSuggestionsGroup>> groups { *this };
};

class SearchSuggestionsViewController {
public:
    // The sidebar row size the rows are padded for.
    enum class RowSize { small, medium, large };

    SearchSuggestionsViewController();
    ~SearchSuggestionsViewController();
    SearchSuggestionsViewController(const SearchSuggestionsViewController&) = delete;
    SearchSuggestionsViewController& operator=(const SearchSuggestionsViewController&) = delete;

    // Held weakly: without a delegate there are no groups and dismissal requests go nowhere.
    std::weak_ptr<SearchSuggestionsDelegate> delegate;
    SearchSuggestionsViewState state;

    // The view, built on first use (loadView()).
    QWidget* view();
    void loadView();
    // Refills the groups from the delegate and clears the highlight.
    void reload();
    // A command typed in the search field; answers whether it was handled.
    bool handleSearchCommandBy(const QString& selector);

    RowSize rowSize() const { return m_rowSize; }
    void setRowSize(RowSize size);

    // Runs a row's action and asks the delegate to close the suggestions (a click on the row).
    void confirm(const SearchSuggestionsRow& row);
    void askToDismiss();

    // The widget of the row with this id, while the view shows it (tests and accessibility).
    QWidget* rowWidget(const QString& id) const;

private:
    void rebuild();

    // Deleted with the window that shows it, or by the destructor when no window took it.
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_menu;
    RowSize m_rowSize = RowSize::medium;
    lodrin::reactive::CancellableSet m_subscriptions;
};

class SearchSuggestionsController {
public:
    explicit SearchSuggestionsController(std::weak_ptr<SearchSuggestionsDelegate> delegate);
    ~SearchSuggestionsController();
    SearchSuggestionsController(const SearchSuggestionsController&) = delete;
    SearchSuggestionsController& operator=(const SearchSuggestionsController&) = delete;

    QWidget* window() const { return m_window.get(); }
    SearchSuggestionsViewController& viewController() { return m_viewController; }

    // Shows the window under the field, when it is not shown yet and the field is on screen: places
    // it, reloads the groups, attaches it above the field's window and starts watching for clicks
    // outside.
    void show(QWidget* field);
    // Stops watching for clicks outside.
    void removeOutsideClickMonitor();
    bool hasOutsideClickMonitor() const { return !m_outsideClickMonitor.isNull(); }
    // Detaches the window from the field's window and hides it.
    void close();

private:
    class OutsideClickMonitor;

    SearchSuggestionsViewController m_viewController;
    std::unique_ptr<QWidget> m_window;
    QPointer<OutsideClickMonitor> m_outsideClickMonitor;
};

} // namespace tessary
