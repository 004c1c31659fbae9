#pragma once
// A watcher of top-level windows on an X display, outside the programs it watches: an X client of its
// own that is told of every window mapped on the root window (MapNotify) and of each top-level
// window's first expose, and notes when each came on CLOCK_MONOTONIC (the clock of signposts).
// Override-redirect windows (menus, tool tips) are left out. Events are read on a thread of its own.
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

class MapWatcher {
public:
    // None when the display cannot be reached.
    static std::unique_ptr<MapWatcher> start(const std::string& display);
    ~MapWatcher();

    // The first top-level window mapped at or after `sinceNs`, and its first expose.
    struct Seen {
        qint64 mappedNs = 0;
        std::optional<qint64> exposedNs;
    };
    std::optional<Seen> firstMappedSince(qint64 sinceNs) const;

private:
    MapWatcher() = default;
    void run();

    struct Window {
        quint32 id = 0;
        qint64 mappedNs = 0;
        std::optional<qint64> exposedNs;
    };
    void* m_connection = nullptr; // xcb_connection_t
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    mutable std::mutex m_mutex;
    std::vector<Window> m_windows;
};

} // namespace benchsupport
