#pragma once
// The window's undo manager: a stack of undo actions and one of redo actions, each action tied to a
// target so that everything one target registered can be dropped without touching the others.
//
// An action registered while an undo runs goes to the redo stack (it is the counterpart that redoes
// the change); one registered while a redo runs, or outside both, goes to the undo stack, and one
// registered outside both also empties the redo stack. Every action is a group of its own. The
// action name set after a registration belongs to the action registered last.
//
// Main thread only.
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace lodrin::ui {

class UndoManager : public QObject {
    Q_OBJECT
public:
    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    // A target is any object's address; it is compared, never dereferenced. Null is refused.
    using Target = const void*;

    void registerUndo(Target target, std::function<void()> handler);
    // Names the action registered last (shown as "Undo <name>").
    void setActionName(const QString& name);

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }

    // Runs the newest action; nothing when there is none or an undo or redo is already running.
    void undo();
    void redo();

    void removeAllActions();
    void removeAllActions(Target withTarget);

    // Number of actions of one target on both stacks (for diagnostics and tests).
    int actionCount(Target target) const;

signals:
    // The stacks or an action name changed.
    void changed();

private:
    struct Action {
        Target target = nullptr;
        std::function<void()> handler;
        QString name;
    };
    enum class State { Idle, Undoing, Redoing };

    void run(std::vector<Action>& from, State state);

    std::vector<Action> m_undo;
    std::vector<Action> m_redo;
    State m_state = State::Idle;
    // The stack that received the last registration, for setActionName.
    std::vector<Action>* m_lastStack = nullptr;
};

} // namespace lodrin::ui
