/*
 * Shows a model's rows in a small window under a search field, steered by the keys the field's
 * owner passes on. present() sizes and places the window and installs an application-wide event
 * filter; dismiss() removes the filter and hides the window. The list's selection is the
 * highlight, set by keys and pointer alike, and confirming a row closes the window before chosen()
 * goes out. Rows without the selectable flag are passed over and divide the rest into the groups
 * that the paging keys jump between.
 */
#include "SidebarSuggestions.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QListView>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary {

namespace {

// The narrowest the list gets (a field narrower than this has it reach beyond the field).
constexpr int narrowestWidth = 200;

} // namespace

// The field's window is read here once, as the parent that owns this one, so the field has to be
// in its final window by then.
SidebarSuggestions::SidebarSuggestions(QWidget* field, QAbstractItemModel* model)
    : QFrame(field->window(), Qt::ToolTip | Qt::FramelessWindowHint)
    , m_field(field)
    , m_view(new QListView(this))
{
    setObjectName(QStringLiteral("searchSuggestions"));
    // Shown without taking the activation or the keyboard focus from the field's window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::StyledPanel);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_view->setModel(model);
    // An item view accepts the focus by default, so the frame's own policy would not keep a click
    // on a row from taking it from the field.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setUniformItemSizes(false);
    // Without tracking, entered() would come only while a mouse button is held.
    m_view->setMouseTracking(true);
    m_view->viewport()->installEventFilter(this);
    connect(m_view, &QAbstractItemView::entered, this, [this](const QModelIndex& row) {
        if (isChoosable(row.row())) highlight(row);
    });
    connect(m_view, &QAbstractItemView::clicked, this, [this](const QModelIndex& row) {
        if (isChoosable(row.row())) confirm(row);
    });
}

SidebarSuggestions::~SidebarSuggestions() = default;

bool SidebarSuggestions::isChoosable(int row) const
{
    const QModelIndex index = m_view->model()->index(row, 0);
    return index.isValid() && (index.flags() & Qt::ItemIsSelectable);
}

QModelIndex SidebarSuggestions::highlighted() const
{
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

void SidebarSuggestions::highlight(const QModelIndex& row)
{
    if (row.isValid()) {
        m_view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    } else {
        m_view->selectionModel()->clear();
    }
}

void SidebarSuggestions::confirm(const QModelIndex& row)
{
    // A persistent index follows its row should the model change while the list closes; it turns
    // invalid if the row goes.
    const QPersistentModelIndex chosenRow(row);
    dismiss();
    emit chosen(chosenRow);
}

void SidebarSuggestions::present()
{
    if (!m_field || isVisible()) return;
    const int rows = m_view->model()->rowCount();
    if (rows == 0) return;
    // dismiss() leaves the selection as it was, so a highlight from the last showing is cleared
    // here.
    highlight({});
    // Both frame edges plus each row's own height, since the scroll bars are off: a frame of 1 and
    // rows of 20, 24 and 24 give 70.
    int height = 2 * frameWidth();
    for (int row = 0; row < rows; ++row)
        height += m_view->sizeHintForRow(row);
    const int width = std::max(m_field->width(), narrowestWidth);
    setGeometry(QRect(m_field->mapToGlobal(QPoint(0, m_field->height())), QSize(width, height)));
    // Installed on the application because the presses and window changes that close the list go
    // to other objects.
    qApp->installEventFilter(this);
    show();
}

void SidebarSuggestions::dismiss()
{
    qApp->removeEventFilter(this);
    hide();
}

// With titles at rows 0 and 3 and choosable rows 1, 2, 4 and 5, going forward from 2 gives 4, and
// going back from 5 gives 1. Back from 2 passes the title at 0 and gives an invalid index.
QModelIndex SidebarSuggestions::firstOfGroup(int from, int direction) const
{
    // Groups begin after a row that cannot be chosen (their title); the first group at row 0.
    const int rows = m_view->model()->rowCount();
    const auto groupStart = [&](int row) {
        while (row > 0 && isChoosable(row - 1))
            --row;
        return row;
    };
    if (direction > 0) {
        int row = from + 1;
        while (row < rows && isChoosable(row))
            ++row;
        for (; row < rows; ++row)
            if (isChoosable(row)) return m_view->model()->index(row, 0);
        return {};
    }
    int row = groupStart(from) - 1;
    while (row >= 0 && !isChoosable(row))
        --row;
    return row < 0 ? QModelIndex() : m_view->model()->index(groupStart(row), 0);
}

// True means the key is used up, even where the highlight cannot move, as with Page Down in the
// last group.
bool SidebarSuggestions::handleKey(QKeyEvent* event)
{
    if (!isVisible()) return false;
    const int rows = m_view->model()->rowCount();
    const QModelIndex current = highlighted();
    const auto firstChoosable = [&]() -> QModelIndex {
        for (int row = 0; row < rows; ++row)
            if (isChoosable(row)) return m_view->model()->index(row, 0);
        return {};
    };
    switch (event->key()) {
    case Qt::Key_Down: {
        if (!current.isValid()) {
            highlight(firstChoosable());
            return true;
        }
        for (int row = current.row() + 1; row < rows; ++row) {
            if (isChoosable(row)) {
                highlight(m_view->model()->index(row, 0));
                break;
            }
        }
        return true;
    }
    case Qt::Key_Up: {
        if (!current.isValid()) return true;
        QModelIndex before;
        for (int row = current.row() - 1; row >= 0 && !before.isValid(); --row)
            if (isChoosable(row)) before = m_view->model()->index(row, 0);
        // Still invalid when no choosable row lies above, which clears the highlight.
        highlight(before);
        return true;
    }
    case Qt::Key_End:
    case Qt::Key_PageDown:
        if (!current.isValid()) {
            highlight(firstChoosable());
        } else if (const QModelIndex next = firstOfGroup(current.row(), 1); next.isValid()) {
            highlight(next);
        }
        return true;
    case Qt::Key_Home:
    case Qt::Key_PageUp:
        if (current.isValid()) highlight(firstOfGroup(current.row(), -1));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!current.isValid()) return false;
        confirm(current);
        return true;
    case Qt::Key_Escape:
        dismiss();
        return true;
    default:
        return false;
    }
}

bool SidebarSuggestions::eventFilter(QObject* watched, QEvent* event)
{
    // Tested before the visibility check, so the highlight also goes when the pointer's leaving is
    // reported after the list was hidden.
    if (watched == m_view->viewport() && event->type() == QEvent::Leave) {
        highlight({});
        return false;
    }
    if (!isVisible()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // A press elsewhere than in the list or the field closes it.
        auto* target = qobject_cast<QWidget*>(watched);
        // The filter also sees presses sent to objects that are not widgets, such as the native
        // window; the cast gives null for those and they are passed over.
        if (target && target != this && !isAncestorOf(target) && target != m_field) dismiss();
        break;
    }
    case QEvent::WindowDeactivate:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
        if (m_field && watched == m_field->window()) dismiss();
        break;
    default:
        break;
    }
    // Nothing is held back: a press that closes the list still reaches the widget under it.
    return false;
}

} // namespace tessary
