// What assistive technology sees of the sidebar list (SidebarListView): a list whose children are its
// rows and, between sections, separators. A row is named by its spoken text (SidebarListModel), is
// described as turned off when its pane is, can be focused and selected, and its press action
// activates it as Return does. A separator has no name, no action and takes no focus. (Qt's own
// interface of a tree would show each section as an unnamed cell that can be focused and toggled.)
#include "SidebarListView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace tessary {

namespace {

// Both members lapse without help: the QPointer goes null when the list is destroyed, the
// persistent index goes invalid when its row is removed and otherwise follows the row as it moves.
// Only isValid() tests the two, so methods that touch the list or give out texts ask it first.
class SidebarEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SidebarEntryAccessible(SidebarListView* list, const QModelIndex& index)
        : m_list(list)
        , m_index(index)
    {
    }

    const QPersistentModelIndex& index() const { return m_index; }
    // False for a section, which has no parent index, but also for a row that has gone, so role()
    // calls a dead entry a separator.
    bool isRow() const { return SidebarListView::isRow(m_index); }

    bool isValid() const override { return m_list && m_index.isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || !isRow()) return {};
        if (t == QAccessible::Name) return m_index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description) return m_index.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }

    QRect rect() const override
    {
        if (!isValid()) return {};
        const QRect area = m_list->visualRect(m_index);
        // visualRect() answers in viewport coordinates, so the viewport does the mapping; the
        // list's own origin would be off by its frame.
        return QRect(m_list->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::Role role() const override { return isRow() ? QAccessible::ListItem : QAccessible::Separator; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // A row that is scrolled away still has a rectangle, just one outside the viewport.
        // Separators get this state too, which is why it is set before they return.
        if (!m_list->viewport()->rect().intersects(m_list->visualRect(m_index))) state.offscreen = true;
        if (!isRow()) return state;
        state.focusable = true;
        state.selectable = true;
        state.selected = m_list->selectionModel()->isSelected(m_index);
        // Focus and selection are told apart because focusRow() moves the current index without
        // selecting it: a row can be focused and not selected.
        state.focused = m_list->hasFocus() && m_list->currentIndex() == m_index;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base, so its address differs from
        // `this`, and a void pointer made from `this` would be read as the wrong type.
        if (type == QAccessible::ActionInterface && isRow()) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || !isRow()) return {};
        return { pressAction(), setFocusAction() };
    }
    void doAction(const QString& action) override
    {
        if (!isValid() || !isRow()) return;
        // On a row that is selected already this calls the list's reselect callback instead of
        // changing the selection.
        if (action == pressAction()) m_list->activate(m_index);
        if (action == setFocusAction()) m_list->focusRow(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<SidebarListView> m_list;
    QPersistentModelIndex m_index;
};

class SidebarListAccessible : public QAccessibleWidget {
public:
    explicit SidebarListAccessible(QWidget* list)
        : QAccessibleWidget(list, QAccessible::List)
    {
    }

    ~SidebarListAccessible() override
    {
        // The entries belong to no QObject whose end would make Qt drop them, so they are deleted
        // here by the ids they were registered under.
        for (const auto& [index, id] : m_entries)
            QAccessible::deleteAccessibleInterface(id);
    }

    SidebarListView* list() const { return static_cast<SidebarListView*>(widget()); }

    int childCount() const override { return list()->entryCount(); }
    // The list numbers rows and separators together: sections of 2 and 3 rows give 6 entries, with
    // the separator at 2 and the second section's rows at 3 to 5. Any other number gives an
    // invalid index, hence null.
    QAccessibleInterface* child(int i) const override { return interfaceFor(list()->entry(i)); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Entries answer null for object(), so an interface that has one cannot be an entry of
        // this list.
        if (!child || child->object()) return -1;
        for (const auto& [index, id] : m_entries) {
            if (QAccessible::accessibleInterface(id) == child) return list()->entryOf(index);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Assistive technology asks in screen coordinates, indexAt() wants the viewport's. A point
        // on a gap or below the rows gives null.
        const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(at);
        return SidebarListView::isRow(index) ? interfaceFor(index) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && SidebarListView::isRow(current) ? interfaceFor(current) : nullptr;
    }

private:
    // One interface per entry for as long as its row (or section) is shown; they are looked up by
    // their place in the model, which follows the rows as they move.
    QAccessibleInterface* interfaceFor(const QModelIndex& index) const
    {
        if (!index.isValid()) return nullptr;
        // Entries of removed rows are dropped before the lookup, so the list does not grow with
        // rows that come and go. A pointer handed out earlier for such a row is dead afterwards.
        std::erase_if(m_entries, [](const auto& entry) {
            if (entry.first.isValid()) return false;
            QAccessible::deleteAccessibleInterface(entry.second);
            return true;
        });
        for (const auto& [known, id] : m_entries) {
            if (known == index) return QAccessible::accessibleInterface(id);
        }
        auto* entry = new SidebarEntryAccessible(list(), index);
        // Registering hands the entry to Qt's cache, and only the id is kept. Asking again for the
        // same row gives the same interface, which indexOfChild() relies on when it compares
        // pointers.
        m_entries.emplace_back(QPersistentModelIndex(index), QAccessible::registerAccessibleInterface(entry));
        return entry;
    }

    // Mutable because the const queries create entries on demand. The order is that of first
    // request, not that of the rows.
    mutable std::vector<std::pair<QPersistentModelIndex, QAccessible::Id>> m_entries;
};

QAccessibleInterface* sidebarListFactory(const QString& className, QObject* object)
{
    // Null for other classes leaves them to Qt's other factories. The exact name match is what
    // makes the static casts to SidebarListView hold.
    if (className == QLatin1String(SidebarListView::staticMetaObject.className()) && object && object->isWidgetType())
        return new SidebarListAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void installSidebarListAccessible()
{
    // Each SidebarListView calls this from its constructor; the static's initialiser runs once in
    // the process.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarListFactory);
        return true;
    }();
    (void)installed;
}

} // namespace tessary
