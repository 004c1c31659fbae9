/*
 * Undo and redo are the same step run on opposite stacks: the newest action is taken off and its
 * handler called, and what that handler registers meanwhile lands on the other stack. The running
 * state decides this routing, and it also turns away a nested undo or redo.
 */
#include "UndoManager.h"

#include <algorithm>

namespace lodrin::ui {

UndoManager::UndoManager(QObject* parent)
    : QObject(parent)
{
}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(Target target, std::function<void()> handler)
{
    // An empty handler is dropped too, since run() calls it unchecked and an empty std::function
    // throws.
    if (!target || !handler) return;
    Action action { target, std::move(handler), QString() };
    if (m_state == State::Undoing) {
        m_redo.push_back(std::move(action));
        m_lastStack = &m_redo;
    } else {
        // A running redo keeps the rest of its stack: with two changes undone, redoing one leaves
        // the other redoable.
        if (m_state == State::Idle) m_redo.clear();
        m_undo.push_back(std::move(action));
        m_lastStack = &m_undo;
    }
    emit changed();
}

void UndoManager::setActionName(const QString& name)
{
    if (!m_lastStack || m_lastStack->empty()) return;
    m_lastStack->back().name = name;
    emit changed();
}

QString UndoManager::undoActionName() const
{
    return m_undo.empty() ? QString() : m_undo.back().name;
}

QString UndoManager::redoActionName() const
{
    return m_redo.empty() ? QString() : m_redo.back().name;
}

void UndoManager::run(std::vector<Action>& from, State state)
{
    if (m_state != State::Idle || from.empty()) return;
    Action action = std::move(from.back());
    from.pop_back();
    // Until the handler registers something, setActionName() does nothing instead of renaming an
    // older action.
    m_lastStack = nullptr;
    m_state = state;
    // The handler may register its counterpart or remove actions; the action itself is off the stack.
    action.handler();
    m_state = State::Idle;
    emit changed();
}

void UndoManager::undo()
{
    run(m_undo, State::Undoing);
}

void UndoManager::redo()
{
    run(m_redo, State::Redoing);
}

void UndoManager::removeAllActions()
{
    if (m_undo.empty() && m_redo.empty()) return;
    m_undo.clear();
    m_redo.clear();
    m_lastStack = nullptr;
    emit changed();
}

void UndoManager::removeAllActions(Target withTarget)
{
    const auto ofTarget = [withTarget](const Action& a) { return a.target == withTarget; };
    const auto removed = std::erase_if(m_undo, ofTarget) + std::erase_if(m_redo, ofTarget);
    if (removed == 0) return;
    // The newest action may be gone, so a name set now is ignored until the next registration.
    m_lastStack = nullptr;
    emit changed();
}

int UndoManager::actionCount(Target target) const
{
    const auto ofTarget = [target](const Action& a) { return a.target == target; };
    return int(
        std::count_if(m_undo.begin(), m_undo.end(), ofTarget) + std::count_if(m_redo.begin(), m_redo.end(), ofTarget));
}

} // namespace lodrin::ui
