/*
 * Builds a menu of suggestion rows from groups supplied by a delegate and shows it in a frameless
 * window under a field. Observable state drives the display: new groups rebuild the menu, while a
 * new selected item only refreshes the existing rows. Mouse hover and key commands write the same
 * selected item, and a click, Return or an accessibility press ends in confirm(), which runs the
 * row's action and then asks the delegate to dismiss. An event filter on the application watches
 * for outside clicks while the window is shown; it is removed separately from closing the window.
 */
#include "SearchSuggestionsController.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

namespace tessary {

using RowSize = SearchSuggestionsViewController::RowSize;

namespace {

// The window is as wide as the suggestions column of the sidebar (the user interface has no
// localized width factor here, so 200 points).
constexpr int suggestionsWidth = 200;
constexpr int initialHeight = 100;
constexpr int menuInset = 5;
// The window's width less the inset on both sides: 200 - 2 * 5 = 190.
constexpr int rowWidth = 190;

QMargins rowPadding(RowSize size)
{
    switch (size) {
    case RowSize::small:
        return { 5, 3, 5, 3 };
    case RowSize::medium:
        return { 10, 4, 10, 4 };
    case RowSize::large:
        break;
    }
    return { 10, 5, 10, 5 };
}

int iconSide(RowSize size)
{
    switch (size) {
    case RowSize::small:
        return 16;
    case RowSize::medium:
        return 24;
    case RowSize::large:
        break;
    }
    return 32;
}

// The menu material behind the rows: the window's colour in a rectangle with rounded corners.
class MenuBackground : public QWidget {
public:
    MenuBackground()
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The background shares a grid cell with the menu. Ignoring its own size hint leaves the
        // menu to decide the cell's size, and the background fills whatever results.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(palette().color(QPalette::Mid));
        painter.setBrush(palette().color(QPalette::Window));
        // A one-pixel outline is centred on its path, so the half-pixel inset keeps it inside the
        // widget: at a width of 200 the path runs from 0.5 to 199.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// One suggestion: its icon and title, highlighted while it is the selected item.
class RowView : public QWidget {
public:
    RowView(SearchSuggestionsViewController& controller, SearchSuggestionsRow row)
        : m_controller(controller)
        , m_row(std::move(row))
    {
        setMaximumWidth(rowWidth);
        setAccessibleName(m_row.title);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(rowPadding(controller.rowSize()));
        layout->setSpacing(6);
        if (!m_row.icon.isNull()) {
            const int side = iconSide(controller.rowSize());
            auto* icon = new QLabel;
            icon->setPixmap(m_row.icon.pixmap(side, side));
            icon->setFixedSize(side, side);
            layout->addWidget(icon);
        }
        m_title = new QLabel(m_row.title);
        m_title->setTextFormat(Qt::PlainText);
        layout->addWidget(m_title);
        layout->addStretch();
        refresh();
    }

    const SearchSuggestionsRow& row() const { return m_row; }
    bool isHighlighted() const { return m_controller.state.selectedItem.get() == m_row.id; }
    void confirm() { m_controller.confirm(m_row); }

    // Must run after each change of the selected item, since the label keeps its own palette. The
    // normal colour is read from the row's palette and not the label's, so the white of a
    // highlight does not stick. The Active group is named because the window does not take focus
    // and would otherwise draw with inactive colours.
    void refresh()
    {
        QPalette colors = m_title->palette();
        colors.setColor(QPalette::WindowText,
            isHighlighted() ? QColor(Qt::white) : palette().color(QPalette::Active, QPalette::WindowText));
        m_title->setPalette(colors);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isHighlighted()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Active, QPalette::Highlight));
        painter.drawRoundedRect(QRectF(0, 0, std::min(width(), rowWidth), height()), 4, 4);
    }
    void enterEvent(QEnterEvent*) override { m_controller.state.selectedItem = m_row.id; }
    // Accepting the left press makes this row the receiver of the matching release, even if the
    // pointer has moved off it by then. The release confirms only inside the row, so dragging away
    // cancels the click. Other buttons are left unaccepted and go on to the parent.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(event->button() == Qt::LeftButton); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) confirm();
    }

private:
    SearchSuggestionsViewController& m_controller;
    SearchSuggestionsRow m_row;
    QLabel* m_title = nullptr;
};

// Accessibility of a row: a menu item, selected while highlighted, whose press confirms it.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(RowView* row)
        : QAccessibleWidget(row, QAccessible::MenuItem)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? rowView()->row().title : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = rowView()->isHighlighted();
        return s;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) rowView()->confirm();
    }

private:
    RowView* rowView() const { return static_cast<RowView*>(widget()); }
};

// Qt asks the installed factories about objects of every kind; a null answer lets it go on to the
// next factory or its default.
QAccessibleInterface* rowAccessibleFactory(const QString&, QObject* object)
{
    if (auto* row = dynamic_cast<RowView*>(object)) return new RowAccessible(row);
    return nullptr;
}

// The rows of one group; leaving them clears the highlight.
class GroupRowsView : public QWidget {
public:
    explicit GroupRowsView(SearchSuggestionsViewState& state)
        : m_state(state)
    {
    }

protected:
    // Cleared at the group and not at each row, so moving between neighbouring rows goes straight
    // from one highlight to the next without an empty state between them.
    void leaveEvent(QEvent*) override { m_state.selectedItem = std::nullopt; }

private:
    SearchSuggestionsViewState& m_state;
};

QWidget* groupHeader(const QString& title)
{
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    // Semibold, a little smaller than the rows' text (12 to 13 points on a desktop of 13-point text).
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, colors.color(QPalette::PlaceholderText));
    label->setPalette(colors);
    label->setContentsMargins(10, 5, 10, 5);
    label->setFixedHeight(25);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QWidget* divider()
{
    auto* holder = new QWidget;
    holder->setFixedHeight(10);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line, 0, Qt::AlignVCenter);
    return holder;
}

} // namespace

// ---------------------------------------------------------------------------------------------

SearchSuggestionsViewController::SearchSuggestionsViewController()
{
    // The factory is global to the process, and the static initializer installs it once however
    // many view controllers are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(rowAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // Both subscriptions skip the first value they are sent and react to later ones; the first
    // menu comes from loadView(). They capture this, which is why the destructor clears them
    // before anything else.
    state.groups.publisher().dropFirst().sink([this] { rebuild(); }).store(m_subscriptions);
    state.selectedItem.publisher()
        .dropFirst()
        .sink([this] {
            if (!m_menu) return;
            for (auto* row : m_menu->findChildren<QWidget*>()) {
                if (auto* view = dynamic_cast<RowView*>(row)) view->refresh();
            }
        })
        .store(m_subscriptions);
}

SearchSuggestionsViewController::~SearchSuggestionsViewController()
{
    m_subscriptions.clear();
    // A view placed in a window's layout has a parent that deletes it. Only a view that was never
    // placed is deleted here, which avoids a double delete.
    if (m_view && !m_view->parent()) delete m_view.data();
}

QWidget* SearchSuggestionsViewController::view()
{
    if (!m_view) loadView();
    return m_view.data();
}

// Background and menu lie in the same grid cell. The background is added first, so each menu that
// rebuild() adds later is stacked above it.
void SearchSuggestionsViewController::loadView()
{
    m_view = new QWidget;
    m_view->resize(suggestionsWidth, 300);
    auto* layout = new QGridLayout(m_view.data());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MenuBackground, 0, 0);
    rebuild();
}

// Replaces the whole menu from the current groups and does nothing until the view exists, so
// groups or a row size set earlier are picked up by loadView(). Dividers go before every group but
// the first: three groups get two. The highlight needs no extra step, because each new row reads
// the selected item when it is built.
void SearchSuggestionsViewController::rebuild()
{
    if (!m_view) return;
    if (m_menu) {
        // A row may be on the call stack (its click led here): delete the old menu later.
        m_menu->hide();
        m_menu->deleteLater();
    }
    auto* menu = new QWidget;
    menu->setMaximumWidth(suggestionsWidth);
    auto* column = new QVBoxLayout(menu);
    column->setContentsMargins(menuInset, menuInset, menuInset, menuInset);
    column->setSpacing(0);
    bool first = true;
    for (const auto& group : state.groups.get()) {
        if (!first) column->addWidget(divider());
        first = false;
        if (group.title) column->addWidget(groupHeader(*group.title));
        auto* rows = new GroupRowsView(state);
        auto* rowColumn = new QVBoxLayout(rows);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(0);
        for (const auto& row : group.rows)
            rowColumn->addWidget(new RowView(*this, row));
        column->addWidget(rows);
    }
    static_cast<QGridLayout*>(m_view->layout())->addWidget(menu, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    m_menu = menu;
}

void SearchSuggestionsViewController::setRowSize(RowSize size)
{
    if (size == m_rowSize) return;
    m_rowSize = size;
    rebuild();
}

QWidget* SearchSuggestionsViewController::rowWidget(const QString& id) const
{
    if (!m_menu) return nullptr;
    for (auto* widget : m_menu->findChildren<QWidget*>()) {
        auto* row = dynamic_cast<RowView*>(widget);
        if (row && row->row().id == id) return row;
    }
    return nullptr;
}

// A delegate that is gone gives no groups, hence an empty menu. Clearing the selection last means
// that the suggestions open with no row highlighted, even if the previous showing ended on one.
void SearchSuggestionsViewController::reload()
{
    auto owner = delegate.lock();
    state.groups = owner ? owner->suggestionGroups() : QList<SearchSuggestionsGroup> {};
    state.selectedItem = std::nullopt;
}

void SearchSuggestionsViewController::askToDismiss()
{
    if (auto owner = delegate.lock()) owner->dismissSuggestions();
}

// The action runs before the delegate is asked to dismiss. A row without an action still closes
// the suggestions.
void SearchSuggestionsViewController::confirm(const SearchSuggestionsRow& row)
{
    const auto action = row.action; // the row may go away with the suggestions
    if (action) action();
    askToDismiss();
}

// Returns true when the command is used up, even if the highlight could not move, so the field
// does not also move its cursor. The groups are flattened into one list, and movement is
// arithmetic on an index into it.
bool SearchSuggestionsViewController::handleSearchCommandBy(const QString& selector)
{
    // Rows in display order, with the group each belongs to.
    struct Entry {
        qsizetype group;
        const SearchSuggestionsRow* row;
    };
    // The entries below point into this list. Holding it locally keeps them valid while changing
    // the selection or running an action alters the state.
    const QList<SearchSuggestionsGroup> groups = state.groups.get();
    QList<Entry> rows;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        for (const auto& row : groups[g].rows)
            rows.append({ g, &row });
    }
    // -1 means that no row is highlighted, and also covers a selected id that is no longer among
    // the rows. If an id occurs twice, the first row counts.
    qsizetype current = -1;
    if (const auto selected = state.selectedItem.get()) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].row->id == *selected) {
                current = i;
                break;
            }
        }
    }
    const auto highlight = [&](qsizetype index) {
        state.selectedItem = index >= 0 ? std::optional<QString>(rows[index].row->id) : std::nullopt;
    };
    const auto firstRowOfGroup = [&](qsizetype group) -> qsizetype {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].group == group) return i;
        }
        return -1;
    };

    if (selector == QLatin1String("moveDown:")) {
        // With three rows, repeated presses go from none to 0, 1 and 2 and then stay at 2; there
        // is no wrapping round.
        if (current < 0) {
            highlight(rows.isEmpty() ? -1 : 0);
        } else if (current + 1 < rows.size()) {
            highlight(current + 1);
        }
        return true;
    }
    if (selector == QLatin1String("moveUp:")) {
        // From row 0 this passes -1, which clears the highlight, so the next Return goes to the
        // field's owner again.
        if (current >= 0) highlight(current - 1);
        return true;
    }
    if (selector == QLatin1String("moveToEndOfDocument:")) {
        if (current < 0) {
            highlight(rows.isEmpty() ? -1 : 0);
            return true;
        }
        // Jumps to the first row of the next group that has one. With groups of 2, 0 and 3 rows,
        // row 1 belongs to group 0; group 1 is skipped and the highlight lands on row 2. In the
        // last filled group it stays where it is.
        for (qsizetype g = rows[current].group + 1; g < groups.size(); ++g) {
            if (const qsizetype first = firstRowOfGroup(g); first >= 0) {
                highlight(first);
                break;
            }
        }
        return true;
    }
    if (selector == QLatin1String("moveToBeginningOfDocument:")) {
        if (current < 0) return true;
        for (qsizetype g = rows[current].group - 1; g >= 0; --g) {
            if (const qsizetype first = firstRowOfGroup(g); first >= 0) {
                highlight(first);
                return true;
            }
        }
        // No earlier group has a row, so the jump leaves the list and clears the highlight,
        // whichever row of the group it started from.
        highlight(-1);
        return true;
    }
    if (selector == QLatin1String("insertNewline:")) {
        // Declining Return here is what lets the search bar's coordinator pass it to its confirm
        // action while the suggestions are open.
        if (current < 0) return false;
        confirm(*rows[current].row);
        return true;
    }
    if (selector == QLatin1String("cancelOperation:")) {
        askToDismiss();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

// Watches left mouse-downs anywhere in the application and asks the delegate to close the
// suggestions when one lands outside them and outside the field. Positions are compared in screen
// coordinates: the click and the suggestions lie in different windows.
class SearchSuggestionsController::OutsideClickMonitor : public QObject {
public:
    // A child of the suggestions window, so that it goes with it at the latest.
    OutsideClickMonitor(SearchSuggestionsController& controller, QWidget* ignored)
        : QObject(controller.window())
        , m_controller(controller)
        , m_ignored(ignored)
    {
        // A filter on the application object sees the events of all its objects, so eventFilter()
        // puts its cheap tests first.
        qApp->installEventFilter(this);
    }

    void stop()
    {
        m_stopped = true;
        qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        // Qt delivers a click to the native window object as well as to the widget under it.
        // Taking only widget receivers keeps the window's copy from being handled too.
        if (m_stopped || event->type() != QEvent::MouseButtonPress || !receiver->isWidgetType()) return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) return false;
        QWidget* content = m_controller.viewController().view();
        if (!content || !content->isVisible()) return false;
        const QPoint where = press->globalPosition().toPoint();
        if (QRect(content->mapToGlobal(QPoint(0, 0)), content->size()).contains(where)) return false;
        // The field is exempt so that a click placing the cursor does not close the suggestions.
        // It is held by a guarded pointer, since it may be deleted while the monitor lives.
        if (m_ignored && QRect(m_ignored->mapToGlobal(QPoint(0, 0)), m_ignored->size()).contains(where)) return false;
        m_controller.viewController().askToDismiss();
        return false; // the click goes on as usual
    }

private:
    SearchSuggestionsController& m_controller;
    QPointer<QWidget> m_ignored;
    bool m_stopped = false;
};

// The window flags and attributes keep keyboard focus in the field, which must go on receiving the
// keys that steer the list. Adding the view to the layout hands its ownership to the window.
SearchSuggestionsController::SearchSuggestionsController(std::weak_ptr<SearchSuggestionsDelegate> delegate)
{
    m_viewController.delegate = std::move(delegate);
    m_window = std::make_unique<QWidget>(
        nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window's size to the layout's size hint, so it grows and shrinks with the rows
    // after each rebuild.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_viewController.view());
    m_window->setGeometry(0, 0, suggestionsWidth, initialHeight);
}

SearchSuggestionsController::~SearchSuggestionsController()
{
    removeOutsideClickMonitor();
    // The view and a monitor not deleted yet live in the window: it deletes them.
    m_window.reset();
}

// Does nothing while the window is already visible, so a repeated call keeps the current rows and
// highlight. Otherwise any old monitor is replaced before a new one starts, and the rows are
// reloaded before the size is adjusted, because the height depends on them.
void SearchSuggestionsController::show(QWidget* field)
{
    if (!m_window || m_window->isVisible() || !field || !field->isVisible()) return;

    // Top-left corner at the field's bottom-left corner, in screen coordinates.
    m_window->move(field->mapToGlobal(QPoint(0, field->height())));
    removeOutsideClickMonitor();
    m_outsideClickMonitor = new OutsideClickMonitor(*this, field);

    m_viewController.reload();
    m_viewController.view()->setFixedWidth(suggestionsWidth);
    m_window->adjustSize();

    // Asking for the id creates the native window; until then windowHandle() is null and the next
    // line could not use it. The transient parent ties the suggestions to the field's window,
    // which keeps them above it.
    m_window->winId();
    if (QWindow* parent = field->window()->windowHandle()) m_window->windowHandle()->setTransientParent(parent);
    m_window->show();
    m_window->raise();
}

// Stopping comes first because deletion waits for the event loop: the stopped flag makes the
// monitor ignore events until then. Calling this with no monitor is harmless, so show(), the
// destructor and the delegate can all do so.
void SearchSuggestionsController::removeOutsideClickMonitor()
{
    if (!m_outsideClickMonitor) return;
    m_outsideClickMonitor->stop();
    // It may be running its own filter right now (a click that dismissed the suggestions).
    m_outsideClickMonitor->deleteLater();
    m_outsideClickMonitor = nullptr;
}

// Only hides the window and undoes the transient link made by show(); the window and its view are
// kept for the next showing.
void SearchSuggestionsController::close()
{
    if (!m_window) return;
    if (QWindow* handle = m_window->windowHandle()) handle->setTransientParent(nullptr);
    m_window->hide();
}

} // namespace tessary
