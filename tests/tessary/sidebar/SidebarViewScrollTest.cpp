// Where the sidebar list stands while its rows are still arriving: a row selected for a request stays in
// view as rows come above it (start-up adds legacy and late panes after the first ones), the user's own
// scrolling is not undone by rows that come after it, and a row that went is not scrolled to again.
#include "SidebarFixture.h"

#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarListView.h"
#include "tessary/sidebar/views/SidebarView.h"

#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QWheelEvent>

using namespace sidebartest;
using namespace tessary;

namespace {

const QString kAsked = QStringLiteral("com.asked");

QString paneId(int n)
{
    return QStringLiteral("com.p%1").arg(n, 2, 10, QLatin1Char('0'));
}

class SidebarViewScrollTest : public SidebarTest {
protected:
    SidebarViewScrollTest()
    {
        // One section: 30 panes, then the one asked for.
        QVariantList order;
        for (int n = 0; n < 30; ++n)
            order.append(paneId(n));
        order.append(kAsked);
        setLayout({ QVariantMap { { "ordered_content", order } } });
    }
    ~SidebarViewScrollTest() override { view.reset(); }

    // The window's sidebar with the last 15 panes and the one asked for, more than a page of rows.
    void showSidebar()
    {
        makeModel();
        QList<SettingsBundleRef> later;
        for (int n = 15; n < 30; ++n)
            later.append(pane(paneId(n), QStringLiteral("Pane %1").arg(n)));
        asked = pane(kAsked, QStringLiteral("Asked"));
        later.append(asked);
        offer(later);
        view = std::make_unique<SidebarView>(*model, *center);
        view->resize(240, 320);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount() == 16; }, 5000));
        ASSERT_GT(list().verticalScrollBar()->maximum(), 0) << "the rows are more than a page";
    }

    // The pane asked for as a request does (a link, the command line): the center shows it and the
    // sidebar selects its row.
    void request()
    {
        ask(kAsked);
        show(asked);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                drain();
                return list().selectionModel()->isSelected(askedRow()) && inView(askedRow());
            },
            5000))
            << "selected: " << list().selectionModel()->isSelected(askedRow()) << where();
    }

    // The panes that start-up adds before the asked one's row, a few at a time; answers once all are
    // shown.
    void addRowsAbove()
    {
        for (int first = 0; first < 15; first += 5) {
            QList<SettingsBundleRef> batch;
            for (int n = first; n < first + 5; ++n)
                batch.append(pane(paneId(n), QStringLiteral("Pane %1").arg(n)));
            offer(batch);
            QApplication::processEvents();
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                drain();
                return rowCount() == 31;
            },
            5000));
    }

    std::string where() const
    {
        const QRect at = list().visualRect(askedRow());
        return ", row at " + std::to_string(at.top()) + "-" + std::to_string(at.bottom()) + ", list "
            + std::to_string(list().viewport()->height()) + " high";
    }
    SidebarListView& list() const { return *view->list(); }
    QModelIndex askedRow() const { return view->listModel().indexOf(kAsked); }
    int rowCount() const
    {
        const QAbstractItemModel& rows = view->listModel();
        return rows.rowCount() > 0 ? rows.rowCount(rows.index(0, 0)) : 0;
    }
    // The row whole in the list's visible part, but for its last line of pixels: the list's own scrolling
    // to a row below leaves that line under the edge.
    bool inView(const QModelIndex& row) const
    {
        const QRect at = list().visualRect(row);
        return row.isValid() && !at.isEmpty() && at.top() >= 0 && at.bottom() <= list().viewport()->height();
    }

    SettingsBundleRef asked;
    std::unique_ptr<SidebarView> view;
};

void wheelUp(QWidget* viewport)
{
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

TEST_F(SidebarViewScrollTest, ARowSelectedForARequestIsInViewOnceTheRowsAboveItHaveCome)
{
    showSidebar();
    request();
    addRowsAbove();
    ASSERT_TRUE(QTest::qWaitFor([&] { return inView(askedRow()); }, 5000)) << where();
    EXPECT_TRUE(list().selectionModel()->isSelected(askedRow()));
}

TEST_F(SidebarViewScrollTest, RowsThatComeAfterTheUserScrolledOrMovedAwayLeaveTheListWhereTheUserPutIt)
{
    struct Case {
        const char* name;
        std::function<void(SidebarListView&)> user;
    };
    const QList<Case> cases {
        { "the wheel",
            [](SidebarListView& list) {
                for (int turn = 0; turn < 100 && list.verticalScrollBar()->value() > 0; ++turn)
                    wheelUp(list.viewport());
            } },
        { "the scroll bar",
            [](SidebarListView& list) { list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum); } },
        { "Home", [](SidebarListView& list) { QTest::keyClick(&list, Qt::Key_Home); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showSidebar();
        request();
        c.user(list());
        const int left = list().verticalScrollBar()->value();
        ASSERT_FALSE(inView(askedRow()));
        addRowsAbove();
        // The list laid out anew, with every row.
        EXPECT_TRUE(list().visualRect(askedRow()).isValid());
        EXPECT_EQ(list().verticalScrollBar()->value(), left);
        EXPECT_FALSE(inView(askedRow()));
        view.reset();
        dropModel();
    }
}

// The row kept in view goes (its pane left) while nothing else was asked for: a row of that identifier
// that comes later is not the one asked for, and the list stays where it stands. A row replaced by
// another of its identifier within one change of the model is the same row.
TEST(SidebarListViewKeptRow, ARowKeptInViewThatWentIsNotScrolledToWhenARowOfItsIdentifierComes)
{
    for (const bool sameChange : { false, true }) {
        SCOPED_TRACE(sameChange ? "replaced within one change" : "gone, then back later");
        QStandardItemModel rows;
        auto* section = new QStandardItem;
        rows.appendRow(section);
        const auto row = [](const QString& id) {
            auto* item = new QStandardItem(id);
            item->setData(id, SidebarItemModel::IdentifierRole);
            return item;
        };
        for (int n = 0; n < 30; ++n)
            section->appendRow(row(paneId(n)));
        section->appendRow(row(kAsked));
        SidebarListView list;
        list.setModel(&rows);
        list.expandAll();
        list.resize(240, 320);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        const auto askedIndex = [&] { return rows.indexFromItem(section->child(section->rowCount() - 1)); };
        list.keepInView(kAsked);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.verticalScrollBar()->value() > 0; }, 5000));

        section->removeRow(section->rowCount() - 1);
        list.doItemsLayout();
        // Elsewhere now, not by the user's hand (nothing the list hears as the user's).
        list.verticalScrollBar()->setValue(0);
        if (!sameChange) QApplication::processEvents();
        section->appendRow(row(kAsked));
        list.doItemsLayout();
        QApplication::processEvents();
        const QRect at = list.visualRect(askedIndex());
        if (sameChange) {
            EXPECT_GT(list.verticalScrollBar()->value(), 0);
            EXPECT_LE(at.bottom(), list.viewport()->height());
        } else {
            EXPECT_EQ(list.verticalScrollBar()->value(), 0);
            EXPECT_GT(at.top(), list.viewport()->height());
        }
    }
}
