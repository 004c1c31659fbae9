#include "lodrin/ui/KeyState.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace lodrin::ui {

bool isHeldDown(const QKeyEvent& event)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const quint32 key = event.nativeScanCode();
    if (!x11 || key == 0 || key > 255) return false;
    xcb_connection_t* connection = x11->connection();
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr), &std::free);
    return keymap && (keymap->keys[key / 8] & (1 << (key % 8)));
}

} // namespace lodrin::ui
