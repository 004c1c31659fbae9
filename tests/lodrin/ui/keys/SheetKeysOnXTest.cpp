// A sheet brought up by a shortcut, on a real X server (Xvfb), with the keys sent the way some
// automation and accessibility tools send them to a window: through the server's test extension
// (as if typed) while the window has the keyboard, as an event of their own to the window otherwise.
// Such an event releases nothing the server holds: when the sheet took the keyboard before the
// shortcut's keys were up, the server kept Q down and the next Ctrl+Q never came. Without a window
// manager the sheet also has to stay above its window by itself, also when the window comes forward.
#include "ProcessProbe.h"

#include "lodrin/ui/Sheets.h"
#include "lodrin/ui/Window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <memory>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// The X keyboard library reads past a string under the sanitizer's strict string checks (the
// suppressions file says why); the options of the environment come on top of these.
extern "C" const char* __asan_default_options()
{
    return "suppressions=" TESSARY_XCB_SUPPRESSIONS;
}
#endif

namespace {

constexpr int kLimit = 20000;

// The X connection of the application, so that its own requests (showing the sheet, handing it the
// keyboard) are carried out before the tool looks where the keyboard is.
class Keyboard {
public:
    explicit Keyboard(xcb_connection_t* connection)
        : m_connection(connection)
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }

    std::optional<xcb_keycode_t> keycode(xcb_keysym_t keysym) const
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(
                m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr),
            &std::free);
        if (!mapping) return std::nullopt;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int key = 0; key < count; ++key)
            for (int column = 0; column < mapping->keysyms_per_keycode; ++column)
                if (symbols[key * mapping->keysyms_per_keycode + column] == keysym)
                    return static_cast<xcb_keycode_t>(setup->min_keycode + key);
        return std::nullopt;
    }

    xcb_window_t focus() const
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return reply ? reply->focus : XCB_NONE;
    }

    // Whether `upper` lies above `lower` among the screen's windows.
    bool isAbove(xcb_window_t upper, xcb_window_t lower) const
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr), &std::free);
        if (!tree) return false;
        // Bottom first.
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        int upperAt = -1;
        int lowerAt = -1;
        for (int i = 0; i < count; ++i) {
            if (children[i] == upper) upperAt = i;
            if (children[i] == lower) lowerAt = i;
        }
        return upperAt > lowerAt && lowerAt >= 0;
    }

    bool isDown(xcb_keycode_t key) const
    {
        std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> reply(
            xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr), &std::free);
        return reply && (reply->keys[key / 8] & (1 << (key % 8)));
    }

    // What the tool does for one key of `window`.
    void send(xcb_window_t window, xcb_keycode_t key, bool press, uint16_t modifiers)
    {
        if (focus() == window)
            fakeInput(key, press);
        else
            sendEvent(window, key, press, modifiers);
        xcb_flush(m_connection);
    }

private:
    // The test extension's FakeInput request, as typed on the keyboard.
    void fakeInput(xcb_keycode_t key, bool press)
    {
        static xcb_extension_t extension = { "XTEST", 0 };
        struct Request {
            uint8_t majorOpcode = 0;
            uint8_t minorOpcode = 0;
            uint16_t length = 0;
            uint8_t type = 0;
            uint8_t detail = 0;
            uint8_t pad0[2] = {};
            uint32_t time = 0;
            xcb_window_t root = 0;
            uint8_t pad1[8] = {};
            int16_t rootX = 0;
            int16_t rootY = 0;
            uint8_t pad2[7] = {};
            uint8_t deviceId = 0;
        } request;
        static_assert(sizeof(Request) == 36);
        request.type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        request.detail = key;
        request.root = m_root;
        static const xcb_protocol_request_t protocol = { 2, &extension, 2 /* FakeInput */, 1 };
        iovec parts[4] = {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        xcb_send_request(m_connection, 0, parts + 2, &protocol);
    }

    void sendEvent(xcb_window_t window, xcb_keycode_t key, bool press, uint16_t modifiers)
    {
        xcb_key_press_event_t event {};
        event.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        event.detail = key;
        event.root = m_root;
        event.event = window;
        event.state = modifiers;
        event.same_screen = 1;
        xcb_send_event(m_connection, 0, window, press ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
            reinterpret_cast<const char*>(&event));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_NONE;
};

TEST(SheetKeysOnX, TheShortcutsKeysAreUpBeforeItsSheetComesUpAboveItsWindow)
{
    const std::unique_ptr<testsupport::VirtualDisplay> display = testsupport::VirtualDisplay::start();
    if (!display) GTEST_SKIP() << "Xvfb is needed";
    setenv("DISPLAY", display->name().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "sheet-keys";
    char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    lodrin::ui::watchKeysHeldDown();
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11);
    // A busy machine can take longer for a turn than the server waits before it repeats a held key:
    // the tool's keys are up long before that.
    const uint32_t noRepeat = XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(x11->connection(), XCB_KB_AUTO_REPEAT_MODE, &noRepeat);
    Keyboard keyboard(x11->connection());
    const std::optional<xcb_keycode_t> control = keyboard.keycode(0xffe3); // Control_L
    const std::optional<xcb_keycode_t> q = keyboard.keycode('q');
    ASSERT_TRUE(control && q);

    lodrin::ui::Window window(QStringLiteral("test"));
    window.setDefaultSize(QSize(400, 300));
    QList<QPointer<QMessageBox>> sheets;
    QShortcut quit(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    QObject::connect(&quit, &QShortcut::activated, &window, [&] {
        auto* sheet = new QMessageBox(QMessageBox::Warning, QStringLiteral("Busy"), QStringLiteral("Busy"));
        sheets.append(sheet);
        lodrin::ui::presentSheet(&window, sheet);
        // As the quit path does: the window comes forward with its alert.
        window.orderFront();
    });
    window.orderFront();
    const xcb_window_t target = window.winId();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QGuiApplication::focusWindow() == window.windowHandle() && keyboard.focus() == target; }, kLimit));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        keyboard.send(target, *control, true, 0);
        keyboard.send(target, *q, true, XCB_MOD_MASK_CONTROL);
        // The tool releases the keys after a while, by then the sheet is on the screen (the toolkit hands
        // a window the keyboard once the server has mapped it) or waits for the keys.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return sheets.size() == round
                    && (!sheets.last()->isVisible() || sheets.last()->windowHandle()->isExposed());
            },
            kLimit))
            << "Ctrl+Q did not ask for a sheet";
        keyboard.send(target, *q, false, XCB_MOD_MASK_CONTROL);
        keyboard.send(target, *control, false, XCB_MOD_MASK_CONTROL);
        EXPECT_FALSE(keyboard.isDown(*q)) << "the server still holds Q down";
        EXPECT_FALSE(keyboard.isDown(*control)) << "the server still holds Control down";
        const QPointer<QMessageBox> sheet = sheets.last();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return sheet && sheet->isVisible() && QGuiApplication::focusWindow() == sheet->windowHandle()
                    && keyboard.focus() == sheet->winId();
            },
            kLimit))
            << "the sheet did not come up with the keyboard";
        EXPECT_TRUE(keyboard.isAbove(sheet->winId(), target)) << "the sheet is under its window";
        window.orderFront();
        EXPECT_TRUE(keyboard.isAbove(sheet->winId(), target)) << "the window came forward over its sheet";
        sheet->accept();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QGuiApplication::focusWindow() == window.windowHandle() && keyboard.focus() == target; },
            kLimit));
    }
}

} // namespace
