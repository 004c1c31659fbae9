#pragma once
// A refresh that runs once in a later turn of the main loop however often it was asked for before
// then, and never after its owner is gone. Views use it to read an observable object's values after
// its will-change announcement, when the change has been made.
//
// Main thread.
#include "lodrin/core/dispatch/Dispatch.h"

#include <functional>
#include <memory>

namespace lodrin::ui {

class CoalescedRefresh {
public:
    explicit CoalescedRefresh(std::function<void()> refresh)
        : m_state(std::make_shared<State>(State { std::move(refresh), false }))
    {
    }
    CoalescedRefresh(const CoalescedRefresh&) = delete;
    CoalescedRefresh& operator=(const CoalescedRefresh&) = delete;

    void schedule()
    {
        if (m_state->scheduled) return;
        m_state->scheduled = true;
        lodrin::dispatch::mainAsync([weak = std::weak_ptr<State>(m_state)] {
            const auto state = weak.lock();
            if (!state) return;
            state->scheduled = false;
            state->refresh();
        });
    }

private:
    struct State {
        std::function<void()> refresh;
        bool scheduled;
    };
    std::shared_ptr<State> m_state;
};

} // namespace lodrin::ui
