#pragma once
// SidebarListView: the list of the sidebar column (SidebarView) - sections of rows, the sections being
// small gaps that the keyboard passes over and that are neither chosen nor focused.
//
//   keys: Up and Down move to the row before or after (past a gap), Home and End to the first and the
//       last row, Page Up and Page Down by a page of rows (across gaps alike); the row moved to is
//       chosen. Return (and Enter) activates the focused row: chooses it, or, when it is chosen
//       already, reselects it.
//   mouse: a click chooses a row; a click on the chosen row reselects it.
//   a row kept in view: keepInView() scrolls to a row and back to it each time the rows are laid out
//       anew (rows come or go above it, rows change height, the list is resized) - a row not shown yet
//       once it comes - until the user scrolls the list (wheel, scroll bar) or uses it (a key, a
//       click), another row or none is kept, or the row, once shown, goes (a pane of that identifier
//       that comes later is not kept in view).
//   focus: the focused row is drawn with a ring while the list has the keyboard focus
//       (SidebarRowDelegate); focusRow() moves the focus to a row without choosing it.
//   accessibility: the list is a list of its rows, each named by its spoken text, with a press
//       action that activates it; the gaps are separators that take no focus
//       (SidebarListAccessible.cpp). The row with the focus is told to assistive technology as the
//       focus: when it changes, and after the list itself each time the list gets the focus.
//
// Main thread.
#include <QPersistentModelIndex>
#include <QString>
#include <QTreeView>

#include <functional>

namespace tessary {

class SidebarListView : public QTreeView {
    Q_OBJECT
public:
    explicit SidebarListView(QWidget* parent = nullptr);

    // Called to reselect the chosen row (a click on it, Return); the list does nothing else then.
    std::function<void(const QModelIndex&)> reselect;

    static bool isRow(const QModelIndex& index) { return index.isValid() && index.parent().isValid(); }

    // Chooses the row, or reselects it when it is the chosen one.
    void activate(const QModelIndex& row);
    // The keyboard focus to a row (without choosing it) and into the list.
    void focusRow(const QModelIndex& row);
    // Opens every section. The rows are measured by the list's next layout, at its width then, not now.
    void expandSections();
    // Keeps the first row with an identifier (SidebarItemModel::IdentifierRole) in view; an empty one
    // keeps none.
    void keepInView(const QString& rowId);
    QModelIndex firstRow() const;
    QModelIndex lastRow() const;

    // While rows are being removed: the list then moves its selection to a neighbour of its own
    // accord, which chooses nothing.
    bool isRemovingRows() const { return m_removingRows; }

    // What assistive technology sees of the list: its rows, a separator before every section but the
    // first, in order. `entry(i)` is the row or the section (for a separator) of entry i.
    int entryCount() const;
    QModelIndex entry(int i) const;
    int entryOf(const QModelIndex& index) const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;
    // The accessibility events of the list's own entries, in place of the tree's.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    // Fetches the model's next rows, if it has more; answers whether it had.
    bool fetchMoreRows();
    // The row farthest from `from`, upward or downward, whose top is at most a page (the viewport's
    // height) from the top of `from`, whatever sections lie between; at least the next row; `from`
    // when there is none.
    QModelIndex rowAPageFrom(const QModelIndex& from, bool up);
    // Tells assistive technology that the current row has the focus, while the list has it.
    void announceFocusedRow();
    void scrollToKeptRow();
    // The first row with the kept identifier; invalid when none is.
    QModelIndex keptRowIndex() const;

    QPersistentModelIndex m_pressedSelected;
    bool m_removingRows = false;
    QString m_keptRow;
    // The kept row has been laid out: the list holds it, so a layout without it means that it went.
    bool m_keptRowShown = false;
    // Whether the kept row went is looked at in a later turn.
    bool m_keptRowCheckPending = false;
    bool m_scrollingToKeptRow = false;
};

} // namespace tessary
