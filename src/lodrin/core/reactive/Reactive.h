#pragma once
// Lodrin reactive: a small publisher/subscriber library.
//
//   Published<bool> enabled{false};
//   CancellableSet subscriptions;
//   enabled.publisher().removeDuplicates().dropFirst().debounce(300ms).receiveOnMain()
//       .sink([this](bool on) { apply(on); }).store(subscriptions);
//
// - Sources: Published<T> (a value that publishes itself), PassthroughSubject<T> (events, no
//   current value) and CurrentValueSubject<T> (a current value, delivered to each new subscriber at
//   once, then every later value). There are values only; no completion or failure events.
// - Publisher<T> is a recipe for subscriptions: every operator returns a new Publisher, and each
//   sink() builds its own chain with its own operator state. A Publisher does not keep its source
//   alive: once the source is destroyed its subscriptions receive nothing more.
// - sink() returns a Cancellable. Destroying it or calling cancel() ends the subscription; it may do
//   so from inside its own callback. Owners keep subscriptions in a CancellableSet.
//
// Threads: the normal case is everything on the main thread. send() and set() may be called from
// another thread (not concurrently with each other on one source) as long as the subscribers are
// fine with it: put receiveOnMain() first in a chain that must run on the main thread. debounce()
// always delivers on the main queue. Callbacks run without any lock held, so they may send, subscribe
// and cancel.
//
// Callbacks must not throw. Keep them from owning the publisher they subscribe to (a cycle).
#include "lodrin/core/dispatch/Dispatch.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace lodrin::reactive {

using Duration = dispatch::Duration;

// The value of publishers that only say "it happened" (a will-change signal).
struct Void {
    friend bool operator==(Void, Void) { return true; }
};

class CancellableSet;

// Ends a subscription when cancelled or destroyed. Move-only; cancelling twice does nothing.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> onCancel)
        : m_onCancel(std::move(onCancel))
    {
    }
    ~Cancellable() { cancel(); }
    Cancellable(Cancellable&& other) noexcept
        : m_onCancel(std::exchange(other.m_onCancel, nullptr))
    {
    }
    Cancellable& operator=(Cancellable&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_onCancel = std::exchange(other.m_onCancel, nullptr);
        }
        return *this;
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;

    void cancel()
    {
        // Taken out first: the cancellation may run code that destroys or cancels this object again.
        auto onCancel = std::exchange(m_onCancel, nullptr);
        if (onCancel) onCancel();
    }
    // True until cancelled (false for a default-constructed one).
    bool isActive() const { return static_cast<bool>(m_onCancel); }

    // Hands the subscription to a set that its owner keeps.
    void store(CancellableSet& set) &&;

private:
    std::function<void()> m_onCancel;
};

using AnyCancellable = Cancellable;

// The subscriptions an owner keeps; destroying or clearing the set cancels them all.
class CancellableSet {
public:
    CancellableSet() = default;
    CancellableSet(const CancellableSet&) = delete;
    CancellableSet& operator=(const CancellableSet&) = delete;
    ~CancellableSet() { clear(); }

    void insert(Cancellable cancellable) { m_items.push_back(std::move(cancellable)); }
    void clear()
    {
        // Moved out first: a cancellation may run code that adds to this set.
        auto items = std::move(m_items);
        m_items.clear();
        items.clear();
    }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

private:
    std::vector<Cancellable> m_items;
};

inline void Cancellable::store(CancellableSet& set) &&
{
    set.insert(std::move(*this));
}

namespace detail {

template <class T> struct Subscriber {
    explicit Subscriber(std::function<void(const T&)> fn)
        : receive(std::move(fn))
    {
    }
    std::function<void(const T&)> receive;
    std::atomic<bool> active = true;
};

// The shared part of a subject: its subscribers and, for current-value subjects, the value.
template <class T> class SubjectCore : public std::enable_shared_from_this<SubjectCore<T>> {
public:
    explicit SubjectCore(std::optional<T> value = std::nullopt)
        : m_value(std::move(value))
    {
    }

    Cancellable subscribe(std::function<void(const T&)> fn)
    {
        auto subscriber = std::make_shared<Subscriber<T>>(std::move(fn));
        std::optional<T> initial;
        {
            std::lock_guard lock(m_mutex);
            m_subscribers.push_back(subscriber);
            initial = m_value;
        }
        Cancellable cancellable([weakCore = this->weak_from_this(), weakSubscriber = std::weak_ptr(subscriber)] {
            auto subscriber = weakSubscriber.lock();
            if (!subscriber) return;
            subscriber->active = false;
            if (auto core = weakCore.lock()) core->remove(subscriber);
        });
        if (initial && subscriber->active) subscriber->receive(*initial);
        return cancellable;
    }

    void send(const T& value, bool store)
    {
        std::vector<std::shared_ptr<Subscriber<T>>> snapshot;
        {
            std::lock_guard lock(m_mutex);
            if (store) m_value = value;
            snapshot = m_subscribers;
        }
        // The snapshot keeps each callback alive while it runs, even if it cancels itself.
        for (const auto& subscriber : snapshot) {
            if (subscriber->active) subscriber->receive(value);
        }
    }

    T value() const
    {
        std::lock_guard lock(m_mutex);
        return *m_value;
    }

private:
    void remove(const std::shared_ptr<Subscriber<T>>& subscriber)
    {
        std::shared_ptr<Subscriber<T>> removed; // released outside the lock
        std::lock_guard lock(m_mutex);
        for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
            if (*it == subscriber) {
                removed = std::move(*it);
                m_subscribers.erase(it);
                break;
            }
        }
    }

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Subscriber<T>>> m_subscribers;
    std::optional<T> m_value;
};

} // namespace detail

template <class T> class Publisher {
public:
    using Output = T;
    using Receiver = std::function<void(const T&)>;
    using SubscribeFunction = std::function<Cancellable(Receiver)>;

    explicit Publisher(SubscribeFunction subscribe)
        : m_subscribe(std::move(subscribe))
    {
    }

    // Subscribes a callback taking the value, or taking nothing.
    template <class F> [[nodiscard]] Cancellable sink(F&& fn) const
    {
        if constexpr (std::is_invocable_v<std::decay_t<F>&, const T&>) {
            return m_subscribe(Receiver(std::forward<F>(fn)));
        } else {
            static_assert(std::is_invocable_v<std::decay_t<F>&>, "sink() takes f(const T&) or f()");
            return m_subscribe([fn = std::forward<F>(fn)](const T&) mutable { fn(); });
        }
    }

    // Drops a value equal to the previous one delivered.
    Publisher removeDuplicates() const
    {
        return Publisher([up = m_subscribe](Receiver down) {
            auto last = std::make_shared<std::optional<T>>();
            return up([last, down = std::move(down)](const T& value) {
                if (*last && **last == value) return;
                *last = value;
                down(value);
            });
        });
    }

    // Drops the first `count` values (for a current-value source, the current value is the first).
    Publisher dropFirst(int count = 1) const
    {
        return Publisher([up = m_subscribe, count](Receiver down) {
            auto remaining = std::make_shared<int>(count);
            return up([remaining, down = std::move(down)](const T& value) {
                if (*remaining > 0) {
                    --*remaining;
                    return;
                }
                down(value);
            });
        });
    }

    template <class F> auto map(F transform) const -> Publisher<std::decay_t<std::invoke_result_t<F&, const T&>>>
    {
        using U = std::decay_t<std::invoke_result_t<F&, const T&>>;
        return Publisher<U>([up = m_subscribe, transform](typename Publisher<U>::Receiver down) {
            return up([transform, down = std::move(down)](const T& value) mutable { down(transform(value)); });
        });
    }

    template <class F> Publisher filter(F predicate) const
    {
        return Publisher([up = m_subscribe, predicate](Receiver down) {
            return up([predicate, down = std::move(down)](const T& value) mutable {
                if (predicate(value)) down(value);
            });
        });
    }

    // Delivers the latest value once `interval` has passed on the dispatch clock without a newer
    // one; each new value starts the wait again. Delivery is on the main queue (a value sent on
    // another thread first hops there). Cancelling drops a value still waiting.
    Publisher debounce(Duration interval) const
    {
        return Publisher([up = m_subscribe, interval](Receiver down) {
            struct State {
                Receiver down;
                std::optional<T> pending;
                dispatch::Timer timer;
            };
            auto state = std::make_shared<State>();
            state->down = std::move(down);
            std::weak_ptr<State> weak = state;
            state->timer.setCallback([weak] {
                auto self = weak.lock();
                if (!self || !self->pending) return;
                T value = std::move(*self->pending);
                self->pending.reset();
                self->down(value);
            });
            auto upstream = std::make_shared<Cancellable>(up([weak, interval](const T& value) {
                auto accept = [weak, interval, value] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->pending = value;
                    self->timer.start(interval);
                };
                if (dispatch::isMainThread()) {
                    accept();
                } else {
                    dispatch::mainAsync(std::move(accept));
                }
            }));
            return Cancellable([state, upstream] {
                upstream->cancel();
                state->timer.stop();
                state->pending.reset();
            });
        });
    }

    // Delivers every value, the current value at subscription included, in a later turn of the
    // main queue, in the order sent. Nothing is delivered after cancellation.
    Publisher receiveOnMain() const
    {
        return Publisher([up = m_subscribe](Receiver down) {
            struct State {
                Receiver down;
                std::atomic<bool> active = true;
            };
            auto state = std::make_shared<State>();
            state->down = std::move(down);
            auto upstream = std::make_shared<Cancellable>(up([state](const T& value) {
                dispatch::mainAsync([state, value] {
                    if (state->active) state->down(value);
                });
            }));
            return Cancellable([state, upstream] {
                state->active = false;
                upstream->cancel();
            });
        });
    }

private:
    SubscribeFunction m_subscribe;
};

template <class T> using AnyPublisher = Publisher<T>;

namespace detail {

template <class T> Publisher<T> publisherOf(const std::shared_ptr<SubjectCore<T>>& core)
{
    return Publisher<T>([weak = std::weak_ptr(core)](typename Publisher<T>::Receiver receive) {
        auto core = weak.lock();
        return core ? core->subscribe(std::move(receive)) : Cancellable();
    });
}

} // namespace detail

// Sends each value to the subscribers of the moment; keeps no value.
template <class T> class PassthroughSubject {
public:
    PassthroughSubject()
        : m_core(std::make_shared<detail::SubjectCore<T>>())
    {
    }
    PassthroughSubject(const PassthroughSubject&) = delete;
    PassthroughSubject& operator=(const PassthroughSubject&) = delete;

    void send(const T& value) const
    {
        auto core = m_core; // a subscriber may destroy this subject while it is being sent to
        core->send(value, false);
    }
    Publisher<T> publisher() const { return detail::publisherOf(m_core); }
    template <class F> [[nodiscard]] Cancellable sink(F&& fn) const { return publisher().sink(std::forward<F>(fn)); }

private:
    std::shared_ptr<detail::SubjectCore<T>> m_core;
};

// Holds a current value; a new subscriber receives it at once, then every value sent.
template <class T> class CurrentValueSubject {
public:
    explicit CurrentValueSubject(T initial)
        : m_core(std::make_shared<detail::SubjectCore<T>>(std::move(initial)))
    {
    }
    CurrentValueSubject(const CurrentValueSubject&) = delete;
    CurrentValueSubject& operator=(const CurrentValueSubject&) = delete;

    T value() const { return m_core->value(); }
    // Stores the value, then delivers it.
    void send(const T& value) const
    {
        auto core = m_core;
        core->send(value, true);
    }
    Publisher<T> publisher() const { return detail::publisherOf(m_core); }
    template <class F> [[nodiscard]] Cancellable sink(F&& fn) const { return publisher().sink(std::forward<F>(fn)); }

private:
    std::shared_ptr<detail::SubjectCore<T>> m_core;
};

// An object whose Published properties announce changes through one objectWillChange signal.
class ObservableObject {
public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) = delete;
    ObservableObject& operator=(const ObservableObject&) = delete;

    // Fires before any of the object's Published properties changes.
    Publisher<Void> objectWillChange() const { return m_objectWillChange.publisher(); }

protected:
    ~ObservableObject() = default;

    // For state that changes outside a Published property.
    void sendObjectWillChange() const { m_objectWillChange.send(Void {}); }

private:
    template <class> friend class Published;
    PassthroughSubject<Void> m_objectWillChange;
};

// A value that publishes itself. set() (or assignment) first fires objectWillChange (the
// property's own and its owner's, while get() still returns the old value), then stores the value,
// then delivers it to the subscribers of publisher(), which see it in get() too. An equal value is
// published as well; add removeDuplicates() to drop it.
template <class T> class Published {
public:
    explicit Published(T initial = T {})
        : m_subject(std::move(initial))
    {
    }
    Published(ObservableObject& owner, T initial = T {})
        : m_subject(std::move(initial))
        , m_owner(&owner)
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const { return m_subject.value(); }
    void set(const T& value)
    {
        m_willChange.send(Void {});
        if (m_owner) m_owner->m_objectWillChange.send(Void {});
        m_subject.send(value);
    }
    Published& operator=(const T& value)
    {
        set(value);
        return *this;
    }

    // The current value at subscription, then every value set.
    Publisher<T> publisher() const { return m_subject.publisher(); }
    Publisher<Void> objectWillChange() const { return m_willChange.publisher(); }
    template <class F> [[nodiscard]] Cancellable sink(F&& fn) const { return publisher().sink(std::forward<F>(fn)); }

private:
    CurrentValueSubject<T> m_subject;
    PassthroughSubject<Void> m_willChange;
    ObservableObject* m_owner = nullptr;
};

} // namespace lodrin::reactive
