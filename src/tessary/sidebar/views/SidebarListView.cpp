#include "SidebarListView.h"

#include "tessary/sidebar/model/SidebarItemModel.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

namespace tessary {

void installSidebarListAccessible(); // SidebarListAccessible.cpp

SidebarListView::SidebarListView(QWidget* parent)
    : QTreeView(parent)
{
    installSidebarListAccessible();
    // The user scrolled (the wheel comes to the scroll bar too): the list stays where the user puts it.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { keepInView(QString()); });
}

void SidebarListView::keepInView(const QString& rowId)
{
    m_keptRow = rowId;
    m_keptRowShown = false;
    scrollToKeptRow();
}

QModelIndex SidebarListView::keptRowIndex() const
{
    for (int section = 0; section < model()->rowCount(); ++section) {
        const QModelIndex parent = model()->index(section, 0);
        for (int row = 0; row < model()->rowCount(parent); ++row) {
            const QModelIndex index = model()->index(row, 0, parent);
            if (index.data(SidebarItemModel::IdentifierRole).toString() == m_keptRow) return index;
        }
    }
    return {};
}

void SidebarListView::scrollToKeptRow()
{
    // Scrolling lays out pending rows first, which comes back here.
    if (m_keptRow.isEmpty() || m_scrollingToKeptRow || !model()) return;
    const QScopedValueRollback scrolling(m_scrollingToKeptRow, true);
    if (const QModelIndex index = keptRowIndex(); index.isValid()) {
        m_keptRowShown = true;
        scrollTo(index);
        return;
    }
    // Its row went: a row of that identifier that comes later is not the one asked for. Unless it comes
    // back within the same change of the model (a row replaced by another, the list laid out between by
    // a change of the selection): that is over in a later turn.
    if (!m_keptRowShown || m_keptRowCheckPending) return;
    m_keptRowCheckPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_keptRowCheckPending = false;
            if (m_keptRowShown && model() && !keptRowIndex().isValid()) keepInView(QString());
        },
        Qt::QueuedConnection);
}

void SidebarListView::updateGeometries()
{
    QTreeView::updateGeometries();
    // The rows were laid out anew: those that came, went or grew above the kept row moved it.
    scrollToKeptRow();
}

QModelIndex SidebarListView::firstRow() const
{
    if (!model()) return {};
    for (int section = 0; section < model()->rowCount(); ++section) {
        const QModelIndex parent = model()->index(section, 0);
        if (model()->rowCount(parent) > 0) return model()->index(0, 0, parent);
    }
    return {};
}

QModelIndex SidebarListView::lastRow() const
{
    if (!model()) return {};
    for (int section = model()->rowCount() - 1; section >= 0; --section) {
        const QModelIndex parent = model()->index(section, 0);
        if (const int rows = model()->rowCount(parent)) return model()->index(rows - 1, 0, parent);
    }
    return {};
}

bool SidebarListView::fetchMoreRows()
{
    if (!model() || !model()->canFetchMore(QModelIndex())) return false;
    model()->fetchMore(QModelIndex());
    return true;
}

QModelIndex SidebarListView::rowAPageFrom(const QModelIndex& from, bool up)
{
    const int page = viewport()->height();
    QModelIndex found;
    int distance = 0; // from the top of `from` to the top of `at`
    for (QModelIndex at = from;;) {
        QModelIndex next = up ? indexAbove(at) : indexBelow(at);
        if (!next.isValid() && !up && fetchMoreRows()) next = indexBelow(at);
        if (!next.isValid()) break;
        distance += visualRect(up ? next : at).height();
        // At least one row on, even when it is taller than a page.
        if (distance > page && found.isValid()) break;
        if (isRow(next)) found = next;
        at = next;
    }
    return found.isValid() ? found : from;
}

QModelIndex SidebarListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveHome) return firstRow();
    // Rows the model has not fetched yet are rows all the same: End goes to the very last one, and
    // moving down from the last fetched row fetches the next.
    if (action == MoveEnd) {
        while (fetchMoreRows()) { }
        return lastRow();
    }
    if ((action == MovePageUp || action == MovePageDown) && isRow(currentIndex()))
        return rowAPageFrom(currentIndex(), action == MovePageUp);
    const bool downward = action == MoveDown || action == MovePageDown || action == MoveNext;
    if (downward && currentIndex() == lastRow()) fetchMoreRows();
    QModelIndex next = QTreeView::moveCursor(action, modifiers);
    // Past a section's gap to the row beyond it, in the same direction.
    const bool upward = action == MoveUp || action == MovePageUp || action == MovePrevious;
    for (int step = 0; next.isValid() && !isRow(next) && step < 1000; ++step) {
        if (next.parent().isValid() || model()->rowCount(next) == 0) {
            next = upward ? indexAbove(next) : indexBelow(next);
            continue;
        }
        next = upward ? indexAbove(next) : model()->index(0, 0, next);
    }
    return isRow(next) ? next : currentIndex();
}

void SidebarListView::activate(const QModelIndex& row)
{
    if (!isRow(row)) return;
    if (selectionModel()->isSelected(row)) {
        if (reselect) reselect(row);
        return;
    }
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
}

void SidebarListView::focusRow(const QModelIndex& row)
{
    if (isRow(row)) {
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        scrollTo(row);
    }
    setFocus(Qt::OtherFocusReason);
}

void SidebarListView::keyPressEvent(QKeyEvent* event)
{
    keepInView(QString());
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isRow(currentIndex())) {
        activate(currentIndex());
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void SidebarListView::mousePressEvent(QMouseEvent* event)
{
    keepInView(QString());
    const QModelIndex at = indexAt(event->position().toPoint());
    m_pressedSelected
        = isRow(at) && selectionModel()->isSelected(at) ? QPersistentModelIndex(at) : QPersistentModelIndex();
    QTreeView::mousePressEvent(event);
}

void SidebarListView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeView::mouseReleaseEvent(event);
    const QModelIndex at = indexAt(event->position().toPoint());
    if (m_pressedSelected.isValid() && at == m_pressedSelected && reselect) reselect(at);
    m_pressedSelected = QPersistentModelIndex();
}

void SidebarListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    // A row's texts decide its height.
    scheduleDelayedItemsLayout();
}

void SidebarListView::expandSections()
{
    // While a layout is pending, expanding only notes the section.
    scheduleDelayedItemsLayout();
    for (int section = 0; section < model()->rowCount(); ++section)
        expand(model()->index(section, 0));
}

void SidebarListView::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    scheduleDelayedItemsLayout();
}

bool SidebarListView::viewportEvent(QEvent* event)
{
    // The rows' width is the viewport's, which a scroll bar coming or going changes.
    if (event->type() == QEvent::Resize) scheduleDelayedItemsLayout();
    return QTreeView::viewportEvent(event);
}

void SidebarListView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    announceFocusedRow();
}

void SidebarListView::focusInEvent(QFocusEvent* event)
{
    QTreeView::focusInEvent(event);
    // Qt tells assistive technology that the list has the focus once the focus has moved, after this:
    // the row with the focus is told in the next turn, after the list.
    QTimer::singleShot(0, this, [this] { announceFocusedRow(); });
}

void SidebarListView::announceFocusedRow()
{
    if (!QAccessible::isActive() || !hasFocus() || !isRow(currentIndex())) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(entryOf(currentIndex()));
    QAccessible::updateAccessibility(&event);
}

void SidebarListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive()) return;
    for (const QModelIndex& index : selected.indexes()) {
        if (!isRow(index)) continue;
        QAccessibleEvent event(this, QAccessible::Selection);
        event.setChild(entryOf(index));
        QAccessible::updateAccessibility(&event);
    }
}

void SidebarListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    m_removingRows = true;
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
    m_removingRows = false;
}

int SidebarListView::entryCount() const
{
    if (!model()) return 0;
    int count = 0;
    for (int section = 0; section < model()->rowCount(); ++section)
        count += (section > 0 ? 1 : 0) + model()->rowCount(model()->index(section, 0));
    return count;
}

QModelIndex SidebarListView::entry(int i) const
{
    if (!model() || i < 0) return {};
    for (int section = 0; section < model()->rowCount(); ++section) {
        const QModelIndex parent = model()->index(section, 0);
        if (section > 0 && i-- == 0) return parent;
        const int rows = model()->rowCount(parent);
        if (i < rows) return model()->index(i, 0, parent);
        i -= rows;
    }
    return {};
}

int SidebarListView::entryOf(const QModelIndex& index) const
{
    if (!model() || !index.isValid() || index.model() != model()) return -1;
    const int section = isRow(index) ? index.parent().row() : index.row();
    if (!isRow(index) && section == 0) return -1;
    int before = 0;
    for (int s = 0; s < section; ++s)
        before += (s > 0 ? 1 : 0) + model()->rowCount(model()->index(s, 0));
    if (!isRow(index)) return before;
    return before + (section > 0 ? 1 : 0) + index.row();
}

} // namespace tessary
