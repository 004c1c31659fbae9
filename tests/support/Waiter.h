#pragma once
// A value that another thread sets, and a test waits for (with a time limit).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace testsupport {

template <class T> class Waiter {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        m_ready.notify_all();
    }
    // The value, or none when it did not come within the limit.
    std::optional<T> wait(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, limit, [this] { return m_value.has_value(); });
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

} // namespace testsupport
