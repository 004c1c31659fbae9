/*
 * Tells repeated key events from real ones by asking the X server, while a release is handled,
 * whether the key is still down; the answer is kept for each key until its next press uses it up.
 */
#include "lodrin/ui/KeyState.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace lodrin::ui {

namespace {

// Whether the X server holds the key of `event` down now; false on other platforms.
bool isHeldDown(const QKeyEvent& event)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const quint32 key = event.nativeScanCode();
    // The server's keymap is 32 bytes, a bit for each keycode, so a code above 255 would read past
    // it.
    if (!x11 || key == 0 || key > 255) return false;
    xcb_connection_t* connection = x11->connection();
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr), &std::free);
    // Keycode 38, for example, is bit 6 of byte 4.
    return keymap && (keymap->keys[key / 8] & (1 << (key % 8)));
}

} // namespace

bool KeyRepeats::isRepeat(const QKeyEvent& event)
{
    // remove() comes first so that the mark is spent even on a press flagged as a repeat; left
    // behind, it would make the next real press one.
    if (event.type() == QEvent::KeyPress) return m_repeating.remove(event.key()) || event.isAutoRepeat();
    if (!event.isAutoRepeat() && !isHeldDown(event)) return false;
    m_repeating.insert(event.key());
    return true;
}

} // namespace lodrin::ui
