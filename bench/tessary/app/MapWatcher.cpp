/*
 * Times window maps and first exposes from a separate X client connection. start() subscribes to
 * the root window's children and launches a thread, which stamps events as it takes them off the
 * queue and appends to a list. firstMappedSince() reads that list from the caller's thread, so
 * both sides take the mutex; the destructor stops the thread before closing the connection.
 */
#include "MapWatcher.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace benchsupport {

namespace {

qint64 now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 5 ns give 2000000005.
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

xcb_connection_t* connectionOf(void* connection)
{
    return static_cast<xcb_connection_t*>(connection);
}

} // namespace

std::unique_ptr<MapWatcher> MapWatcher::start(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // The checked request waits for the server's answer, so once start() returns, later maps are
    // reported.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::free(error);
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<MapWatcher> watcher(new MapWatcher);
    watcher->m_connection = connection;
    // Started last, because run() reads m_connection at once.
    watcher->m_thread = std::thread([w = watcher.get()] { w->run(); });
    return watcher;
}

MapWatcher::~MapWatcher()
{
    m_stop = true;
    // run() uses the connection until it ends, so the join comes before the disconnect; an idle
    // thread notices m_stop after its 20 ms poll.
    if (m_thread.joinable()) m_thread.join();
    if (m_connection) xcb_disconnect(connectionOf(m_connection));
}

void MapWatcher::run()
{
    xcb_connection_t* connection = connectionOf(m_connection);
    pollfd descriptor { xcb_get_file_descriptor(connection), POLLIN, 0 };
    while (!m_stop && !xcb_connection_has_error(connection)) {
        // Empties the queue before polling: events xcb has already read no longer make the
        // descriptor readable.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const qint64 at = now();
            // Masks off the top bit, which marks events sent by another client.
            switch (event->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                // Its exposes from now on: a program maps its window after it made it, so the first
                // expose is seen unless the map overtakes this request.
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (!created->override_redirect) {
                    const uint32_t mask = XCB_EVENT_MASK_EXPOSURE;
                    xcb_change_window_attributes(connection, created->window, XCB_CW_EVENT_MASK, &mask);
                    // Without the flush the request could stay in xcb's buffer past the window's
                    // first expose.
                    xcb_flush(connection);
                }
                break;
            }
            case XCB_MAP_NOTIFY: {
                const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!mapped->override_redirect) {
                    std::lock_guard lock(m_mutex);
                    m_windows.push_back({ mapped->window, at, std::nullopt });
                }
                break;
            }
            case XCB_EXPOSE: {
                const auto* exposed = reinterpret_cast<xcb_expose_event_t*>(event);
                std::lock_guard lock(m_mutex);
                // Later exposes leave the first time in place.
                for (Window& window : m_windows)
                    if (window.id == exposed->window && !window.exposedNs) window.exposedNs = at;
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        ::poll(&descriptor, 1, 20);
    }
}

std::optional<MapWatcher::Seen> MapWatcher::firstMappedSince(qint64 sinceNs) const
{
    std::lock_guard lock(m_mutex);
    // Entries are in arrival order: with maps at 100 and 250, sinceNs 200 gives 250. exposedNs is
    // empty until an expose has been read.
    for (const Window& window : m_windows)
        if (window.mappedNs >= sinceNs) return Seen { window.mappedNs, window.exposedNs };
    return std::nullopt;
}

} // namespace benchsupport
