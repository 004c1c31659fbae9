#include "lodrin/ui/UndoManager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <vector>

using lodrin::ui::UndoManager;

namespace {

struct Pane {
    const char* name;
};

} // namespace

TEST(UndoManager, RemovalPerTargetLeavesOtherTargetsInOrder)
{
    UndoManager undo;
    Pane a { "a" }, b { "b" };
    std::vector<std::string> ran;
    const auto action = [&](const char* label) { return [&ran, label] { ran.push_back(label); }; };

    undo.registerUndo(&a, action("a1"));
    undo.registerUndo(&b, action("b1"));
    undo.setActionName("Change B");
    undo.registerUndo(&a, action("a2"));
    undo.setActionName("Change A");
    EXPECT_EQ(undo.undoActionName(), "Change A");

    QSignalSpy changed(&undo, &UndoManager::changed);
    undo.removeAllActions(&a);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(undo.actionCount(&a), 0);
    EXPECT_EQ(undo.actionCount(&b), 1);
    EXPECT_EQ(undo.undoActionName(), "Change B");

    // The name set after a removal does not land on another target's action.
    undo.setActionName("Stray");
    EXPECT_EQ(undo.undoActionName(), "Change B");

    undo.removeAllActions(&a); // nothing of that target left: no change
    EXPECT_EQ(changed.count(), 1);

    undo.undo();
    EXPECT_EQ(ran, std::vector<std::string>({ "b1" }));
    EXPECT_FALSE(undo.canUndo());
    undo.undo(); // empty: nothing happens
    EXPECT_EQ(ran.size(), 1u);
}

TEST(UndoManager, CounterpartsGoToRedoAndTargetsReachBothStacks)
{
    UndoManager undo;
    Pane a { "a" }, b { "b" };
    int value = 0;
    // A change that registers its own counterpart, as document-style undo does.
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        value = v;
        undo.registerUndo(&a, [&set, old] { set(old); });
    };
    set(1);
    set(2);
    undo.undo();
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(undo.canRedo());
    undo.redo();
    EXPECT_EQ(value, 2);
    undo.undo();
    EXPECT_EQ(undo.actionCount(&a), 2); // one to undo, one to redo

    // Removal of a target empties its actions on the redo stack too.
    undo.registerUndo(&b, [] {}); // a new registration empties the redo stack
    EXPECT_FALSE(undo.canRedo());
    undo.undo(); // b's action registers nothing: cannot be redone
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(value, 0);
    ASSERT_TRUE(undo.canRedo());
    undo.removeAllActions(&a);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManager, RemoveAllAndReentrantRemoval)
{
    UndoManager undo;
    Pane a { "a" }, b { "b" };
    undo.registerUndo(nullptr, [] {}); // refused
    EXPECT_FALSE(undo.canUndo());

    bool ranB = false;
    undo.registerUndo(&b, [&] { ranB = true; });
    // An action that drops its own target's other actions while it runs.
    undo.registerUndo(&a, [] {});
    undo.registerUndo(&a, [&] { undo.removeAllActions(&a); });
    undo.undo();
    EXPECT_EQ(undo.actionCount(&a), 0);
    EXPECT_EQ(undo.actionCount(&b), 1);
    undo.undo();
    EXPECT_TRUE(ranB);

    undo.registerUndo(&a, [] {});
    undo.registerUndo(&b, [] {});
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
}
