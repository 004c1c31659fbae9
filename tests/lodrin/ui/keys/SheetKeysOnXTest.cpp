// Sheets and the keys held down around them, and the buttons that Return presses, on a real X server
// (Xvfb) with its own key repeat on, the keys typed as a keyboard types them (the server's test
// extension: to the window with the keyboard). A held key reaches whichever window has the keyboard
// when it repeats, as a release and a press at one time. The toolkit does not always mark them as
// repeats (it looks for the press when it reads the release, which may not have come yet): a release
// while the X server still holds the key down is a repeat's, which is what the alerts and the buttons
// go by.
#include "ProcessProbe.h"

#include "lodrin/ui/Alert.h"
#include "lodrin/ui/ButtonKeys.h"
#include "lodrin/ui/Sheets.h"
#include "lodrin/ui/Window.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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
// Longer than the server waits before it repeats a held key (660 ms), with several repeats after.
constexpr int kHeldMs = 1500;

// The application's X connection, typing as the keyboard does.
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

    void press(xcb_keycode_t key) { fakeInput(key, true); }
    void release(xcb_keycode_t key) { fakeInput(key, false); }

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
        xcb_flush(m_connection);
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_NONE;
};

// Counts the key presses a widget or a window gets while it counts.
class KeyCount : public QObject {
public:
    explicit KeyCount(QObject* receiver) { receiver->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) ++presses;
        return false;
    }
};

class SheetKeysOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_display = testsupport::VirtualDisplay::start();
        if (!s_display) return;
        // A bus of its own: on a shared one the toolkit would join an accessibility bus another test started.
        s_bus = testsupport::PrivateSessionBus::start();
        if (!s_bus) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toLocal8Bit().constData(), 1);
        setenv("DISPLAY", s_display->name().toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        s_application = new QApplication(s_argc, s_argv);
        auto* x11 = s_application->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) return;
        const uint32_t repeat = XCB_AUTO_REPEAT_MODE_ON;
        xcb_change_keyboard_control(x11->connection(), XCB_KB_AUTO_REPEAT_MODE, &repeat);
        s_keyboard = new Keyboard(x11->connection());
    }

    static void TearDownTestSuite()
    {
        delete s_keyboard;
        s_keyboard = nullptr;
        delete s_application;
        s_application = nullptr;
        s_bus.reset();
        s_display.reset();
    }

    void SetUp() override
    {
        if (!s_display) GTEST_SKIP() << "Xvfb is needed";
        ASSERT_TRUE(s_bus) << "dbus-daemon is needed";
        ASSERT_TRUE(s_keyboard);
        m_window = std::make_unique<lodrin::ui::Window>(QStringLiteral("test"));
        m_window->setDefaultSize(QSize(400, 300));
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        m_field = new QLineEdit;
        layout->addWidget(m_field);
        m_window->setCentralWidget(content);
        m_window->orderFront();
        m_field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowHasKeyboard(); }, kLimit));
    }

    void TearDown() override
    {
        for (const xcb_keycode_t key : m_down)
            s_keyboard->release(key);
        m_window.reset();
    }

    Keyboard& keyboard() { return *s_keyboard; }

    xcb_keycode_t key(xcb_keysym_t keysym)
    {
        const std::optional<xcb_keycode_t> code = keyboard().keycode(keysym);
        EXPECT_TRUE(code) << keysym;
        return code.value_or(0);
    }

    void press(xcb_keycode_t key)
    {
        keyboard().press(key);
        m_down.append(key);
    }

    void release(xcb_keycode_t key)
    {
        keyboard().release(key);
        m_down.removeAll(key);
    }

    bool windowHasKeyboard() const
    {
        return QGuiApplication::focusWindow() == m_window->windowHandle() && s_keyboard->focus() == m_window->winId();
    }

    static bool hasKeyboard(QWidget* sheet)
    {
        return sheet && sheet->isVisible() && QGuiApplication::focusWindow() == sheet->windowHandle()
            && s_keyboard->focus() == sheet->winId();
    }

    std::unique_ptr<lodrin::ui::Window> m_window;
    QLineEdit* m_field = nullptr;

private:
    QList<xcb_keycode_t> m_down;
    static inline int s_argc = 1;
    static inline char s_name[] = "sheet-keys";
    static inline char* s_argv[] = { s_name, nullptr };
    static inline std::unique_ptr<testsupport::VirtualDisplay> s_display;
    static inline std::unique_ptr<testsupport::PrivateSessionBus> s_bus;
    static inline QApplication* s_application = nullptr;
    static inline Keyboard* s_keyboard = nullptr;
};

// A shortcut's sheet comes up while its keys are still held and takes them at once: a held Ctrl+Q asks
// once and repeats into neither the sheet nor the window behind it. The sheet stays above its window,
// also when the window comes forward (without a window manager nothing else keeps it there).
TEST_F(SheetKeysOnX, AHeldShortcutBringsItsSheetAtOnceAndAsksOnce)
{
    const xcb_keycode_t control = key(0xffe3); // Control_L
    const xcb_keycode_t q = key('q');
    QList<QPointer<QMessageBox>> sheets;
    // As the application's Quit.
    QShortcut quit(QKeySequence(Qt::CTRL | Qt::Key_Q), m_window.get());
    quit.setAutoRepeat(false);
    QObject::connect(&quit, &QShortcut::activated, m_window.get(), [&] {
        sheets.append(lodrin::ui::showAlert(m_window.get(), QStringLiteral("Busy"), std::nullopt));
        // As the quit path does: the window comes forward with its alert.
        m_window->orderFront();
    });
    KeyCount behind(m_field);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        press(control);
        press(q);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.size() == round && hasKeyboard(sheets.last()); }, kLimit))
            << "the sheet did not come up with the keyboard while Ctrl+Q was down";
        // (Control's press reached the field before.)
        behind.presses = 0;
        QTest::qWait(kHeldMs);
        release(q);
        release(control);
        EXPECT_EQ(sheets.size(), round) << "a held Ctrl+Q asked more than once";
        const QPointer<QMessageBox> sheet = sheets.last();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !keyboard().isDown(q) && !keyboard().isDown(control); }, kLimit));
        EXPECT_TRUE(sheet && sheet->isVisible()) << "the held keys answered the sheet";
        EXPECT_TRUE(keyboard().isAbove(sheet->winId(), m_window->winId())) << "the sheet is under its window";
        m_window->orderFront();
        EXPECT_TRUE(keyboard().isAbove(sheet->winId(), m_window->winId())) << "the window came forward over its sheet";
        sheet->accept();
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowHasKeyboard(); }, kLimit));
        EXPECT_EQ(behind.presses, 0) << "keys of the held shortcut reached the window behind its sheet";
    }
}

// Alerts and questions answer a key pressed while they are up, at its release; an auto-repeat neither
// answers them nor counts as a press. A key held down from before the sheet came does nothing there,
// and its next press acts as any press. Nothing of a held key reaches the window behind.
TEST_F(SheetKeysOnX, AlertsAndQuestionsAnswerOnlyAKeyPressedWhileTheyAreUp)
{
    enum class Kind { Alert, Question };
    struct Case {
        Kind kind;
        xcb_keysym_t keysym;
        const char* name;
        bool confirms; // what a question answers with this key
    };
    const Case cases[] = {
        { Kind::Alert, 0xff0d, "alert, Return", false },
        { Kind::Alert, 0xff1b, "alert, Escape", false },
        { Kind::Alert, ' ', "alert, Space", false },
        { Kind::Question, 0xff0d, "question, Return", true },
        { Kind::Question, 0xff1b, "question, Escape", false },
        { Kind::Question, ' ', "question, Space on the action", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_keycode_t pressed = key(c.keysym);
        int answers = 0;
        int confirmations = 0;
        const auto ask = [&]() -> QPointer<QMessageBox> {
            QMessageBox* box = c.kind == Kind::Alert
                ? lodrin::ui::showAlert(m_window.get(), QStringLiteral("Alert"), std::nullopt)
                : lodrin::ui::askToConfirm(m_window.get(), QStringLiteral("Question?"), std::nullopt,
                    QStringLiteral("Do"), [&] { ++confirmations; });
            QObject::connect(box, &QDialog::finished, box, [&] { ++answers; });
            return box;
        };

        // Held from before the sheet came, with repeats before and after.
        m_field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowHasKeyboard() && m_field->hasFocus(); }, kLimit));
        press(pressed);
        QTest::qWait(300);
        QPointer<QMessageBox> sheet = ask();
        const KeyCount behind(m_field);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hasKeyboard(sheet); }, kLimit));
        QTest::qWait(kHeldMs);
        EXPECT_TRUE(sheet && sheet->isVisible()) << "the repeats of a key held from before answered the sheet";
        release(pressed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !keyboard().isDown(pressed); }, kLimit));
        QTest::qWait(200);
        ASSERT_TRUE(sheet && sheet->isVisible()) << "the release of a key held from before answered the sheet";
        EXPECT_EQ(answers, 0);

        // Its next press is a press.
        press(pressed);
        release(pressed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, kLimit)) << "a key pressed again did not answer";
        EXPECT_EQ(confirmations, c.kind == Kind::Question && c.confirms ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowHasKeyboard(); }, kLimit));

        // Pressed while it is up and held: it answers at the release, once, and no repeat reaches the
        // window behind.
        answers = 0;
        confirmations = 0;
        sheet = ask();
        ASSERT_TRUE(QTest::qWaitFor([&] { return hasKeyboard(sheet); }, kLimit));
        press(pressed);
        QTest::qWait(kHeldMs);
        EXPECT_TRUE(sheet && sheet->isVisible()) << "a repeat answered the sheet";
        release(pressed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, kLimit)) << "the release did not answer";
        EXPECT_EQ(confirmations, c.kind == Kind::Question && c.confirms ? 1 : 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowHasKeyboard(); }, kLimit));
        EXPECT_EQ(behind.presses, 0) << "a held key reached the window behind the sheet";
    }
}

// Return and the keypad's Enter on the focused button of an area (a pane's page) press it as Space
// does: down while the key is down, clicked once as it comes up, however long the key is held. No
// repeat of a held key clicks it, in the middle of the hold or after, Space's neither.
TEST_F(SheetKeysOnX, ReturnEnterAndSpaceClickAnAreasButtonOnceAtTheirRelease)
{
    auto* area = new QWidget;
    auto* inside = new QVBoxLayout(area);
    auto* push = new QPushButton(QStringLiteral("Advanced…"));
    inside->addWidget(push);
    auto* tool = new QToolButton;
    tool->setText(QStringLiteral("Back"));
    tool->setFocusPolicy(Qt::StrongFocus);
    inside->addWidget(tool);
    m_window->centralWidget()->layout()->addWidget(area);
    lodrin::ui::pressButtonsWithReturn(area);
    int clicks = 0;
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool) })
        QObject::connect(button, &QAbstractButton::clicked, area, [&clicks] { ++clicks; });

    const xcb_keysym_t returnKey = 0xff0d;
    const xcb_keysym_t enterKey = 0xff8d; // the keypad's
    const xcb_keysym_t spaceKey = 0x20;
    const struct {
        const char* name;
        QAbstractButton* button;
        xcb_keysym_t keysym;
        int heldMs; // 0: typed
    } cases[] = {
        { "Return held on a push button", push, returnKey, kHeldMs },
        { "Enter held on a push button", push, enterKey, kHeldMs },
        { "Return held on a tool button", tool, returnKey, kHeldMs },
        { "Return typed on a push button", push, returnKey, 0 },
        { "Enter typed on a push button", push, enterKey, 0 },
        { "Space held on a push button", push, spaceKey, kHeldMs },
        { "Space held on a tool button", tool, spaceKey, kHeldMs },
        { "Space typed on a push button", push, spaceKey, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_keycode_t pressed = key(c.keysym);
        c.button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return windowHasKeyboard() && c.button->hasFocus(); }, kLimit));
        clicks = 0;
        const KeyCount sent(m_window->windowHandle());
        press(pressed);
        if (c.heldMs > 0) {
            // The event loop as the application runs it, which takes each key as it comes (a test's
            // wait sleeps between its turns, and finds a repeat's release and press come together).
            QEventLoop holding;
            QTimer::singleShot(c.heldMs, Qt::PreciseTimer, &holding, &QEventLoop::quit);
            holding.exec();
            EXPECT_EQ(clicks, 0) << "a repeat clicked the button in the middle of the hold";
            EXPECT_TRUE(c.button->isDown()) << "the button is not down while the key is";
            ASSERT_GT(sent.presses, 1) << "the key did not repeat";
        }
        release(pressed);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clicks > 0; }, kLimit)) << "the release did not click the button";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !keyboard().isDown(pressed); }, kLimit));
        QTest::qWait(300);
        EXPECT_EQ(clicks, 1);
        EXPECT_FALSE(c.button->isDown());
    }
}

} // namespace
