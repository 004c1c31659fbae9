#pragma once
// SidebarSuggestions: the drop-down of the sidebar's empty search field - the suggested panes in a
// list under the field, in a window of its own that never takes the keyboard focus: the field keeps
// it, and with it the attention of a screen reader. The list is as tall as its rows.
//
// The field's keys steer it while it is shown (handleKey()): Down highlights the first row, then the
// next; Up the row before, or none from the first; Page Down and End the first row of the next group,
// Page Up and Home the first row of the group before (or none); Return confirms the highlighted row;
// Escape closes it. The pointer highlights the row it is over; a click confirms a row; a click
// anywhere else, the window losing its activation, moving or being resized closes it. Confirming
// closes it and emits chosen() with the row.
//
// The rows are those of the model (QStandardItemModel): a row that cannot be selected (a group's
// title) is never highlighted.
//
// Main thread.
#include <QFrame>
#include <QModelIndex>
#include <QPointer>

class QAbstractItemModel;
class QKeyEvent;
class QListView;
class QWidget;

namespace tessary {

class SidebarSuggestions : public QFrame {
    Q_OBJECT
public:
    // Shown below `field`, which outlives it.
    SidebarSuggestions(QWidget* field, QAbstractItemModel* model);
    ~SidebarSuggestions() override;

    // Shows the list below the field, nothing highlighted; nothing when it has no rows.
    void present();
    void dismiss();
    bool isShown() const { return isVisible(); }
    // Handles a key typed in the field while the list is shown; false when the field is to have it.
    bool handleKey(QKeyEvent* event);

    QListView* view() const { return m_view; }
    // The highlighted row; invalid when none.
    QModelIndex highlighted() const;

signals:
    void chosen(const QModelIndex& row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void highlight(const QModelIndex& row);
    void confirm(const QModelIndex& row);
    QModelIndex firstOfGroup(int from, int direction) const;
    bool isChoosable(int row) const;

    QPointer<QWidget> m_field;
    QListView* m_view;
};

} // namespace tessary
