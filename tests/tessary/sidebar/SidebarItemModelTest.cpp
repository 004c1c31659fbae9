// The list the sidebar shows as a Qt item model: only available rows, changes announced as ranges (never a
// reset), rows updated in place, and a keystroke that keeps the results that stay. Qt's model tester
// checks every announcement against the model's answers.
#include "SidebarFixture.h"

#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/views/SidebarListView.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace sidebartest;
using namespace tessary;

namespace {

// Filled by the message handler below and read when a test ends. It lives outside the fixture
// because Qt takes the handler as a plain function pointer, which cannot carry a fixture with it.
QStringList g_modelWarnings;

// Keeps warnings and worse from the model tester's logging category. Messages of other categories
// are dropped while this handler is installed, as it does not pass them on.
void recordModelWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && context.category && QByteArray(context.category).startsWith("qt.modeltest"))
        g_modelWarnings.append(message);
}

class SidebarItemModelTest : public SidebarTest {
protected:
    SidebarItemModelTest()
    {
        // Section 0 holds the two listed panes in this order; section 1 catches the rest, which is
        // where "com.extra" goes in the tests below.
        setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.a", "com.b" } } },
            QVariantMap { { "catch_all", true } } });
        g_modelWarnings.clear();
        m_previousHandler = qInstallMessageHandler(recordModelWarnings);
    }
    ~SidebarItemModelTest() override
    {
        // The list goes while the recorder is still installed, so a complaint raised during its
        // teardown still counts. The handler is put back before the check, so the report itself
        // runs under the normal handler.
        list.reset();
        qInstallMessageHandler(m_previousHandler);
        EXPECT_TRUE(g_modelWarnings.isEmpty()) << g_modelWarnings.join("\n").toStdString();
    }

    // The view model comes first because the list is built on a reference to it. In warning mode
    // the tester logs a broken rule instead of aborting the process; the recorder collects it and
    // the destructor turns it into a test failure.
    void makeList()
    {
        makeModel();
        list = std::make_unique<SidebarItemModel>(*model);
        tester = std::make_unique<QAbstractItemModelTester>(
            list.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    // What the item model shows: per section, "id=label" of its rows.
    QStringList showing() const
    {
        QStringList out;
        for (int s = 0; s < list->rowCount(); ++s) {
            const QModelIndex section = list->index(s, 0);
            QStringList rows;
            for (int r = 0; r < list->rowCount(section); ++r) {
                const QModelIndex row = list->index(r, 0, section);
                // The plain data() call reads the display role, which is the label.
                rows.append(row.data(SidebarItemModel::IdentifierRole).toString() + "=" + row.data().toString());
            }
            out.append(rows.join(", "));
        }
        return out;
    }

    std::unique_ptr<SidebarItemModel> list;
    std::unique_ptr<QAbstractItemModelTester> tester;

private:
    QtMessageHandler m_previousHandler = nullptr;
};

} // namespace

TEST_F(SidebarItemModelTest, OnlyAvailableRowsAreShownAndChangesComeAsRanges)
{
    makeList();
    EXPECT_EQ(list->rowCount(), 0);
    // The spies are attached while the list is still empty, so the reset count covers the first
    // fill and every later change of the test.
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(list.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);

    const auto a = pane("com.a", "Alpha");
    const auto b = pane("com.b", "Bravo");
    const auto extra = pane("com.extra", "Extra");
    offer({ a, b, extra });
    EXPECT_EQ(showing(), QStringList({ "com.a=Alpha, com.b=Bravo", "com.extra=Extra" }));

    // A pane renamed: its row changes in place.
    changed.clear();
    // Cleared after the first fill, so that what is counted next belongs to the rename alone.
    inserted.clear();
    SettingsBundleTestAccess::setIconLabel(*a, "Alpha 2");
    drain();
    ASSERT_EQ(changed.size(), 1);
    // The first argument of dataChanged is the top left index of the changed range, so this names
    // the row that was announced.
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().data(SidebarItemModel::IdentifierRole), "com.a");
    EXPECT_TRUE(inserted.isEmpty());

    // A pane that leaves takes its row out; the last row of a section takes the section.
    removed.clear();
    center->setPane(b, false);
    drain();
    EXPECT_EQ(showing(), QStringList({ "com.a=Alpha 2", "com.extra=Extra" }));
    ASSERT_EQ(removed.size(), 1);
    // The first argument of rowsRemoved is the parent, not the removed row: a valid parent at row
    // 0 means that a row inside section 0 went. Its section stays, since "com.a" is still there.
    EXPECT_EQ(removed.first().at(0).value<QModelIndex>().row(), 0) << "a row of the first section";
    removed.clear();
    center->setPane(extra, false);
    drain();
    EXPECT_EQ(showing(), QStringList({ "com.a=Alpha 2" }));
    // "com.extra" was alone in its section. One announcement at the top level is expected, not one
    // for the row and another for the section.
    ASSERT_EQ(removed.size(), 1);
    EXPECT_FALSE(removed.first().at(0).value<QModelIndex>().isValid()) << "the section went";
    center->setPane(b, true);
    drain();
    EXPECT_EQ(showing(), QStringList({ "com.a=Alpha 2, com.b=Bravo" }));
    // The pane returns to its place in the layout, after "com.a".
    EXPECT_EQ(list->indexOf("com.b").row(), 1);
    EXPECT_TRUE(resets.isEmpty());
}

TEST_F(SidebarItemModelTest, AKeystrokeKeepsTheResultsThatStay)
{
    makeList();
    offer({ pane("com.a", "Alpha"), pane("com.b", "Bravo"), pane("com.extra", "Extra") });
    type("al");
    search.answer({ { "com.a", "alarm", "Alarms" }, { "com.a", "lang", "Language" }, { "com.b", "bal", "Balance" } });
    awaitResults();
    EXPECT_EQ(showing(),
        QStringList({ "com.a=Alpha, com.a&alarm&Alarms=Alarms, com.a&lang&Language=Language",
            "com.b=Bravo, com.b&bal&Balance=Balance" }));
    // Qt moves a persistent index along with its row and invalidates it once the row is removed.
    // Had the row been taken out and inserted again, this index would be dead even though the list
    // looked the same.
    const QPersistentModelIndex alarms = list->indexOf("com.a&alarm&Alarms");
    // This is the section of "com.b", not a row in it.
    const QPersistentModelIndex bravo = list->index(1, 0);
    const auto alarmRow = list->row(alarms);

    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(list.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(list.get(), &QAbstractItemModel::rowsInserted);
    type("ala");
    // From the first results to these, "Language" and the whole section of "com.b" go, "Alarm
    // clock" is inserted, and "Alarms" moves from row 1 to row 2 without leaving the list.
    search.answer({ { "com.a", "alarm", "Alarms" }, { "com.a", "alarm2", "Alarm clock" } });
    awaitResults();
    EXPECT_EQ(
        showing(), QStringList({ "com.a=Alpha, com.a&alarm2&Alarm clock=Alarm clock, com.a&alarm&Alarms=Alarms" }));
    EXPECT_TRUE(resets.isEmpty());
    EXPECT_TRUE(alarms.isValid()) << "the row that stayed was neither removed nor made anew";
    EXPECT_EQ(list->row(alarms), alarmRow);
    EXPECT_FALSE(bravo.isValid());
    EXPECT_EQ(inserted.size(), 1);
    // A row that is kept must still take on the new text, or it would go on highlighting "al".
    EXPECT_EQ(alarms.data(SidebarItemModel::HighlightedTextRole), "ala");

    // Clearing the text shows the full sidebar again, by ranges too.
    type("");
    EXPECT_EQ(showing(), QStringList({ "com.a=Alpha, com.b=Bravo", "com.extra=Extra" }));
    EXPECT_TRUE(resets.isEmpty());
    EXPECT_FALSE(removed.isEmpty());
}

TEST_F(SidebarItemModelTest, ResultsComeAPageAtATimeAsTheListAsksForThem)
{
    makeList();
    // The model tester asks for more rows at every change; here the pages are asked for one by one.
    tester.reset();
    // Each pane gives three rows: its own and two options. The two-digit numbers make label order
    // equal to number order, so "Pane 02" comes before "Pane 10".
    QList<SettingsBundleRef> panes;
    QList<SXItem> hits;
    for (int i = 0; i < 50; ++i) {
        const QString id = QString("com.p%1").arg(i, 2, 10, QChar('0'));
        panes.append(pane(id, QString("Pane %1").arg(i, 2, 10, QChar('0'))));
        hits.append({ id, "one", "Option one" });
        hits.append({ id, "two", "Option two" });
    }
    offer(panes);
    type("op");
    search.answer(hits);
    awaitResults();
    const auto rows = [this] {
        int count = 0;
        for (int s = 0; s < list->rowCount(); ++s)
            count += list->rowCount(list->index(s, 0));
        return count;
    };
    // 50 sections of three rows: a page is the sections that hold the first 64 rows.
    EXPECT_EQ(rows(), 66);
    EXPECT_EQ(list->index(0, 0, list->index(0, 0)).data(SidebarItemModel::IdentifierRole), "com.p00");
    ASSERT_TRUE(list->canFetchMore({}));
    // Pages end at multiples of 64 rows, rounded up to whole sections. 21 sections hold 63 rows,
    // so the first page needs 22, which is 66. 42 sections hold 126, so the second needs 43, which
    // is 129. The third would reach 192 and takes all 150.
    list->fetchMore({});
    EXPECT_EQ(rows(), 129);
    list->fetchMore({});
    EXPECT_EQ(rows(), 150);
    EXPECT_FALSE(list->canFetchMore({}));
    EXPECT_EQ(list->index(2, 0, list->index(49, 0)).data(SidebarItemModel::IdentifierRole), "com.p49&two&Option two");

    // A list scrolled to its end fetches the next page; End goes to the very last result.
    type("opt");
    search.answer(hits);
    awaitResults();
    EXPECT_EQ(rows(), 66) << "new results start again at one page";
    // A row asked for comes with the pages up to it.
    const QModelIndex asked = list->fetchUpTo("com.p40&two&Option two");
    // Counted from zero, this is row 40 * 3 + 2 = 122. The first page ends before it and the
    // second, at 129 rows, covers it.
    EXPECT_EQ(asked.data(SidebarItemModel::IdentifierRole), "com.p40&two&Option two");
    EXPECT_EQ(rows(), 129);
    // Going to another text and back starts new results, which brings the list down from 129 rows
    // to one page before the view is attached.
    type("op");
    search.answer(hits);
    awaitResults();
    type("opt");
    search.answer(hits);
    awaitResults();
    ASSERT_EQ(rows(), 66);
    SidebarListView view;
    view.setModel(list.get());
    view.setHeaderHidden(true);
    // Sections that arrive with a later page start out collapsed in a tree view, and their rows
    // would not add to the scroll range.
    QObject::connect(list.get(), &QAbstractItemModel::rowsInserted, &view, [&view] { view.expandAll(); });
    view.expandAll();
    view.resize(240, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QScrollBar* bar = view.verticalScrollBar();
    // Without a scroll range, setting the bar to its maximum would move nothing and the next check
    // would say nothing about scrolling.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows() > 66; }, 5000));
    view.setFocus();
    // End has to start from the first row. The checks follow the key press without a wait, so the
    // remaining pages must be loaded while the key is handled.
    view.setCurrentIndex(list->index(0, 0, list->index(0, 0)));
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(rows(), 150);
    EXPECT_EQ(view.currentIndex().data(SidebarItemModel::IdentifierRole), "com.p49&two&Option two");
}
