/*
 * Tests the suggestions popup without a search bar, against a delegate that supplies the groups
 * and logs which row actions ran and how often a dismissal was asked for. A test fills the
 * delegate's groups first, has the controller fetch them with reload or show, then sends commands,
 * mouse events or an accessibility press. Results are read from the view's state, which holds the
 * highlighted row's ID or nothing, and from the delegate's log. A click, Return and an
 * accessibility press on a row have the same outcome: its action runs once and one dismissal
 * follows.
 */
#include "tessary/search/suggestions/SearchSuggestionsController.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using tessary::SearchSuggestionsController;
using tessary::SearchSuggestionsGroup;
using tessary::SearchSuggestionsRow;

namespace {

// Row actions capture this object, so it has to outlive the rows it hands out. The tests declare
// it before the controller for that reason. The controller pointer is not owned and stays null
// where a test only counts dismissals.
struct FakeDelegate : tessary::SearchSuggestionsDelegate {
    QList<SearchSuggestionsGroup> groups;
    QStringList actions;
    int dismissals = 0;
    SearchSuggestionsController* controller = nullptr;

    QList<SearchSuggestionsGroup> suggestionGroups() override { return groups; }
    // Counts before it looks at the controller, so a dismissal is logged even when there is no
    // window to close. With a controller set, it also removes the click monitor and closes the
    // popup.
    void dismissSuggestions() override
    {
        ++dismissals;
        if (!controller) return;
        controller->removeOutsideClickMonitor();
        controller->close();
    }
    // Builds a group whose title equals its ID. Row titles are the IDs in upper case, so "a1" is
    // shown as "A1", which lets a test tell a title from an ID.
    SearchSuggestionsGroup group(const QString& id, const QStringList& rows)
    {
        SearchSuggestionsGroup g { id, id, {} };
        for (const QString& row : rows)
            g.rows.append({ row, row.toUpper(), QIcon(), [this, row] { actions.append(row); } });
        return g;
    }
};

} // namespace

TEST(SearchSuggestionsWindow, KeyCommandsMoveTheHighlightAndConfirm)
{
    // The highlight is put to selected before the command and compared with expected afterwards;
    // nullopt means no highlight. The field handled is the command's return value, and actions and
    // dismissals are the delegate's log.
    struct Case {
        const char* name;
        QList<QPair<QString, QStringList>> groups;
        std::optional<QString> selected;
        QString command;
        std::optional<QString> expected;
        bool handled;
        QStringList actions;
        int dismissals;
    };
    const QList<QPair<QString, QStringList>> three { { "g", { "r1", "r2", "r3" } } };
    const QList<QPair<QString, QStringList>> twoGroups { { "A", { "a1", "a2" } }, { "B", { "b1" } } };
    // E has no rows, so a jump by group has to pass over it to get from A to B.
    const QList<QPair<QString, QStringList>> gapped { { "A", { "a1" } }, { "E", {} }, { "B", { "b1" } } };
    // Down and up go row by row and cross group borders: a2 leads to b1 and back. Down stops on
    // the last row, while up from the first row clears the highlight. The document commands jump
    // by group and land on a group's first row, so beginning takes b1 to a1, not to a2. Movement
    // commands count as handled even when the highlight stays where it was; Return is handled only
    // on a row that exists.
    const Case cases[] = {
        { "down from nothing takes the first row", three, std::nullopt, "moveDown:", "r1", true, {}, 0 },
        { "down moves on", three, "r1", "moveDown:", "r2", true, {}, 0 },
        { "down stays on the last row", three, "r3", "moveDown:", "r3", true, {}, 0 },
        { "down across groups", twoGroups, "a2", "moveDown:", "b1", true, {}, 0 },
        { "down without rows", {}, std::nullopt, "moveDown:", std::nullopt, true, {}, 0 },
        { "down from an unknown item takes the first row", three, "gone", "moveDown:", "r1", true, {}, 0 },
        { "up from the first row clears", three, "r1", "moveUp:", std::nullopt, true, {}, 0 },
        { "up from nothing changes nothing", three, std::nullopt, "moveUp:", std::nullopt, true, {}, 0 },
        { "up moves back across groups", twoGroups, "b1", "moveUp:", "a2", true, {}, 0 },
        { "end goes to the next group", twoGroups, "a2", "moveToEndOfDocument:", "b1", true, {}, 0 },
        { "end skips empty groups", gapped, "a1", "moveToEndOfDocument:", "b1", true, {}, 0 },
        { "end stays in the last group", twoGroups, "b1", "moveToEndOfDocument:", "b1", true, {}, 0 },
        { "end from nothing takes the first row", twoGroups, std::nullopt, "moveToEndOfDocument:", "a1", true, {}, 0 },
        { "beginning goes to the previous group", twoGroups, "b1", "moveToBeginningOfDocument:", "a1", true, {}, 0 },
        { "beginning skips empty groups", gapped, "b1", "moveToBeginningOfDocument:", "a1", true, {}, 0 },
        { "beginning in the first group clears", twoGroups, "a2", "moveToBeginningOfDocument:", std::nullopt, true, {},
            0 },
        { "return without a highlight is not handled", three, std::nullopt, "insertNewline:", std::nullopt, false, {},
            0 },
        { "return on an unknown item is not handled", three, "gone", "insertNewline:", "gone", false, {}, 0 },
        { "return runs the row's action once and closes", three, "r2", "insertNewline:", "r2", true, { "r2" }, 1 },
        { "escape closes", three, std::nullopt, "cancelOperation:", std::nullopt, true, {}, 1 },
        { "escape closes with a highlight too", three, "r1", "cancelOperation:", "r1", true, {}, 1 },
        { "other commands are not handled", three, "r1", "deleteBackward:", "r1", false, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate and controller for each case, so the log starts empty and no highlight
        // carries over.
        auto delegate = std::make_shared<FakeDelegate>();
        for (const auto& [id, rows] : c.groups)
            delegate->groups.append(delegate->group(id, rows));
        SearchSuggestionsController controller(delegate);
        auto& view = controller.viewController();
        view.reload();
        // The state accepts an ID that no row has, such as "gone". Down then acts as if nothing
        // were highlighted, and Return leaves the ID in place.
        view.state.selectedItem = c.selected;
        EXPECT_EQ(view.handleSearchCommandBy(c.command), c.handled);
        EXPECT_EQ(view.state.selectedItem.get(), c.expected);
        EXPECT_EQ(delegate->actions, c.actions);
        EXPECT_EQ(delegate->dismissals, c.dismissals);
    }
}

TEST(SearchSuggestionsWindow, HangsBelowTheFieldAndClosesOnClicksOutside)
{
    QWidget window;
    window.setGeometry(300, 200, 500, 400);
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    layout->addStretch();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto delegate = std::make_shared<FakeDelegate>();
    delegate->groups = { delegate->group("A", { "a1", "a2" }), delegate->group("B", { "b1" }) };
    SearchSuggestionsController controller(delegate);
    // Lets a dismissal really close this window. It can be set only now, since the controller
    // takes the delegate when it is made.
    delegate->controller = &controller;

    // A field that is not on screen gets no suggestions.
    QLineEdit hidden;
    controller.show(&hidden);
    EXPECT_FALSE(controller.window()->isVisible());

    controller.show(field);
    ASSERT_TRUE(controller.window()->isVisible());
    EXPECT_EQ(controller.window()->pos(), field->mapToGlobal(QPoint(0, field->height())));
    EXPECT_TRUE(controller.hasOutsideClickMonitor());
    // The transient parent ties the popup to the field's window for the window system. Both
    // handles exist only once the windows have been created, hence the check after show.
    EXPECT_EQ(controller.window()->windowHandle()->transientParent(), window.windowHandle());

    // Showing it again changes nothing.
    controller.viewController().state.selectedItem = QString("a2");
    controller.show(field);
    EXPECT_EQ(controller.viewController().state.selectedItem.get(), QString("a2"));

    // The pointer highlights the row it enters; leaving the rows clears the highlight.
    QWidget* a1 = controller.viewController().rowWidget("a1");
    ASSERT_TRUE(a1);
    // The event is sent by hand, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), a1->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(a1, &enter);
    EXPECT_EQ(controller.viewController().state.selectedItem.get(), QString("a1"));
    QEvent leave(QEvent::Leave);
    // Sent to the parent of the rows, not to a1: it is leaving the whole area that clears the
    // highlight.
    QApplication::sendEvent(a1->parentWidget(), &leave);
    EXPECT_EQ(controller.viewController().state.selectedItem.get(), std::nullopt);

    // Clicks inside the suggestions and in the field keep them open.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(5, 5));
    // A press just inside the corner of the view. The action log further down holds only "b1", so
    // neither this press nor the click in the field ran a row's action.
    QTest::mousePress(controller.viewController().view(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(delegate->dismissals, 0);

    // A click in the field's window that lies, in that window's own coordinates, inside the
    // suggestions' frame, but on screen far from them, closes them.
    const QPoint local(10, 10);
    // These two checks make sure the point suits the test: (10, 10) lies inside a rectangle of the
    // popup's size at the origin, yet outside the popup once mapped to the screen. Comparing the
    // window's own coordinates with the popup would wrongly take the click for one inside.
    ASSERT_TRUE(QRect(QPoint(0, 0), controller.viewController().view()->size()).contains(local));
    ASSERT_FALSE(QRect(controller.window()->pos(), controller.window()->size()).contains(window.mapToGlobal(local)));
    QTest::mouseClick(&window, Qt::LeftButton, {}, local);
    EXPECT_EQ(delegate->dismissals, 1);
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_FALSE(controller.hasOutsideClickMonitor());
    // The same click with the popup closed is not counted, as the monitor is gone.
    QTest::mouseClick(&window, Qt::LeftButton, {}, local);
    EXPECT_EQ(delegate->dismissals, 1);

    // Shown anew: groups reloaded, no highlight; a click on a row runs its action and closes.
    controller.show(field);
    EXPECT_EQ(controller.viewController().state.selectedItem.get(), std::nullopt);
    QTest::mouseClick(controller.viewController().rowWidget("b1"), Qt::LeftButton);
    EXPECT_EQ(delegate->actions, QStringList { "b1" });
    EXPECT_EQ(delegate->dismissals, 2);
    EXPECT_FALSE(controller.window()->isVisible());
}

TEST(SearchSuggestionsWindow, RowsAreMenuItemsForAccessibility)
{
    auto delegate = std::make_shared<FakeDelegate>();
    delegate->groups = { delegate->group("A", { "a1", "a2" }) };
    SearchSuggestionsController controller(delegate);
    // Reload alone creates the row widgets, so the popup need not be shown for their accessibility
    // to be queried.
    controller.viewController().reload();
    controller.viewController().state.selectedItem = QString("a2");

    QAccessibleInterface* a1 = QAccessible::queryAccessibleInterface(controller.viewController().rowWidget("a1"));
    QAccessibleInterface* a2 = QAccessible::queryAccessibleInterface(controller.viewController().rowWidget("a2"));
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(a1->role(), QAccessible::MenuItem);
    EXPECT_EQ(a1->text(QAccessible::Name), "A1");
    EXPECT_FALSE(a1->state().selected);
    EXPECT_TRUE(a2->state().selected);
    // Pressing through accessibility works on a1 although a2 is highlighted: the action belongs to
    // the row, not to the highlight.
    a1->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(delegate->actions, QStringList { "a1" });
    EXPECT_EQ(delegate->dismissals, 1);
}

TEST(SearchSuggestionsWindow, WithoutADelegateShowsNothingAndStillRunsActions)
{
    auto delegate = std::make_shared<FakeDelegate>();
    SearchSuggestionsController controller(delegate);
    // Gives up the test's only reference, so that the reload has no delegate to ask.
    delegate.reset();
    controller.viewController().reload();
    EXPECT_TRUE(controller.viewController().state.groups.get().isEmpty());
    int ran = 0;
    // The row is made by hand, as no delegate supplies any. Its action has to run even though
    // nobody is there to take the dismissal.
    controller.viewController().confirm({ "r", "R", QIcon(), [&] { ++ran; } });
    EXPECT_EQ(ran, 1);
}
