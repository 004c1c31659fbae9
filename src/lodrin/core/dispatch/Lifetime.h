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

    // From now on no call of this lifetime runs.
    void end() { m_alive->store(false); }
    bool isAlive() const { return m_alive->load(); }

    // `fn`, run only while the owner lives; afterwards a call does nothing.
    template <class F> auto guarded(F fn) const
    {
        return [token = token(), fn = std::move(fn)](auto&&... args) mutable {
            if (isAlive(token)) fn(std::forward<decltype(args)>(args)...);
        };
    }

    // Runs `fn` on the main queue in a later turn, unless the owner is gone by then.
    void mainAsync(std::function<void()> fn) const { dispatch::mainAsync(guarded(std::move(fn))); }

    // mainAsync() as a value that any thread may keep and call.
    std::function<void(std::function<void()>)> mainQueue() const
    {
        return [token = token()](std::function<void()> fn) {
            dispatch::mainAsync([token, fn = std::move(fn)] {
                if (isAlive(token)) fn();
            });
        };
    }

private:
    using Token = std::weak_ptr<const std::atomic<bool>>;
    Token token() const { return m_alive; }
    static bool isAlive(const Token& token)
    {
        const auto flag = token.lock();
        return flag && flag->load();
    }

    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace lodrin::dispatch
