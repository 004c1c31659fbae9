#pragma once
// Lifetime: ties calls to the life of the object that owns it, so that a late answer (of a worker, a
// timer, another process) never reaches an object that is gone.
//
//     class Owner {
//         ...
//         lodrin::dispatch::Lifetime m_lifetime; // ends in ~Owner(), before the other members
//     };
//     service.ask(m_lifetime.guarded([this](Answer answer) { use(answer); }));
//     m_lifetime.mainAsync([this] { later(); });
//
// A call made through guarded() or mainAsync() does nothing once the owner's Lifetime has ended:
// when it was destroyed, or earlier with end() (an owner calls it first thing in its destructor, so
// that nothing runs while its members are torn down). The check is made where the call runs, so it
// belongs to the owner's thread; the wrapped callables themselves may be copied, kept and destroyed
// on any thread.
//
// Where a wrapper does not fit (a loop that calls out and must stop when a callee destroyed the owner,
// a call that another facility defers), keep a token() and ask it:
//
//     const auto alive = m_lifetime.token();
//     while (...) { handler(request); if (!alive.isAlive()) return; }
#include "lodrin/core/dispatch/Dispatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace lodrin::dispatch {

class Lifetime {
public:
    Lifetime() = default;
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    // A weak handle on a lifetime: may be copied, kept and destroyed on any thread; isAlive() belongs to
    // the owner's thread like the calls above.
    class Token {
    public:
        // The token of no lifetime: never alive.
        Token() = default;
        bool isAlive() const
        {
            const auto flag = m_flag.lock();
            return flag && flag->load();
        }

    private:
        friend class Lifetime;
        explicit Token(std::weak_ptr<const std::atomic<bool>> flag)
            : m_flag(std::move(flag))
        {
        }
        std::weak_ptr<const std::atomic<bool>> m_flag;
    };

    // From now on no call of this lifetime runs.
    void end() { m_alive->store(false); }
    bool isAlive() const { return m_alive->load(); }
    Token token() const { return Token(m_alive); }

    // `fn`, run only while the owner lives; afterwards a call does nothing.
    template <class F> auto guarded(F fn) const
    {
        return [token = token(), fn = std::move(fn)](auto&&... args) mutable {
            if (token.isAlive()) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // Runs `fn` on the main queue in a later turn, unless the owner is gone by then.
    void mainAsync(std::function<void()> fn) const { dispatch::mainAsync(guarded(std::move(fn))); }

    // mainAsync() as a value that any thread may keep and call.
    std::function<void(std::function<void()>)> mainQueue() const
    {
        return [token = token()](std::function<void()> fn) {
            dispatch::mainAsync([token, fn = std::move(fn)] {
                if (token.isAlive()) fn();
            });
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace lodrin::dispatch
