/*
 * Keeps observers in the order they were added and calls those that match an event's name and
 * filter. post() copies the matching entries under m_mutex and calls them after releasing it, so a
 * callback may itself add, remove or post. Each entry has its own mutex, held during its call,
 * which the cancel function of the returned Observation also takes in order to wait for a running
 * call. The registry must be owned by a shared_ptr for add() to work.
 */
#pragma once
// The list of observers behind both notification centers (private to this folder).
#include "lodrin/core/notify/Notify.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lodrin::notify::detail {

template <typename Event> class ObserverRegistry : public std::enable_shared_from_this<ObserverRegistry<Event>> {
public:
    using Callback = std::function<void(const Event&)>;
    using Filter = std::function<bool(const Event&)>;

    Observation add(const QString& name, Filter filter, Callback callback)
    {
        auto entry = std::make_shared<Entry>();
        entry->name = name;
        entry->filter = std::move(filter);
        entry->callback = std::move(callback);
        {
            std::lock_guard lock(m_mutex);
            entry->id = ++m_nextID;
            m_entries.push_back(entry);
        }
        std::weak_ptr<ObserverRegistry> weakSelf = this->shared_from_this();
        std::weak_ptr<Entry> weakEntry = entry;
        // Holds weak references only, so an Observation keeps neither the registry nor a removed
        // entry alive.
        return Observation([weakSelf, weakEntry] {
            auto entry = weakEntry.lock();
            if (!entry) {
                return;
            }
            if (auto self = weakSelf.lock()) {
                self->remove(entry->id);
            }
            // Wait for a call running on another thread; on this thread (removal from inside the
            // callback) the recursive mutex lets us through.
            std::lock_guard callLock(entry->callMutex);
            entry->alive = false;
        });
    }

    // Whether any observer listens to the name (cheap pre-check before costly work).
    bool hasObservers(const QString& name) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_entries) {
            if (e->name.isEmpty() || e->name == name) {
                return true;
            }
        }
        return false;
    }

    void post(const QString& name, const Event& event)
    {
        // Shared ownership keeps an entry and its callback in existence if it is removed while
        // this post is running.
        std::vector<std::shared_ptr<Entry>> matching;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& e : m_entries) {
                if (e->name.isEmpty() || e->name == name) {
                    matching.push_back(e);
                }
            }
        }
        for (const auto& e : matching) {
            // Filter and callback run under the entry's lock: two threads posting at once call the
            // same observer one after the other.
            std::lock_guard callLock(e->callMutex);
            // Cancelled after the copy was made but before its turn came.
            if (!e->alive) {
                continue;
            }
            if (e->filter && !e->filter(event)) {
                continue;
            }
            e->callback(event);
        }
    }

private:
    struct Entry {
        std::uint64_t id = 0;
        QString name;
        Filter filter;
        Callback callback;
        std::recursive_mutex callMutex;
        bool alive = true; // guarded by callMutex
    };

    void remove(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [id](const auto& e) { return e->id == id; });
    }

    mutable std::mutex m_mutex;
    std::uint64_t m_nextID = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace lodrin::notify::detail
