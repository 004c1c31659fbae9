// Return and Enter on the buttons of an area, typed as the window system delivers keys: what each control
// of the area, and one outside it, makes of them.
#include "lodrin/ui/ButtonKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// A key as it comes, down or up, a repeat or not.
struct Key {
    bool press;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool repeat = false;
};

QList<Key> typed(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return { { true, key, modifiers }, { false, key, modifiers } };
}

// Held down: three repeats (the window system sends each as a release and a press) before it comes up.
QList<Key> held(Qt::Key key)
{
    QList<Key> keys { { true, key } };
    for (int i = 0; i < 3; ++i)
        keys << Key { false, key, Qt::NoModifier, true } << Key { true, key, Qt::NoModifier, true };
    return keys << Key { false, key };
}

QString textOf(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Space:
        return QStringLiteral(" ");
    default:
        return {};
    }
}

} // namespace

// Return, Enter and Space press a focused push button or tool button of the area once, however long they
// are held; Return in a text field is the field's (and its release is not a press of the button the field
// gives the focus to); a check box, a button with a modifier held and a button outside the area are not
// pressed by Return; a dialog's button (autoDefault) takes Return itself, and is not pressed twice.
TEST(ButtonKeys, ReturnAndEnterPressTheFocusedButtonOnceAsSpaceDoes)
{
    const struct {
        const char* name;
        const char* control;
        QList<Key> keys;
        int presses; // of the control: clicks of a button, toggles of a check box, Returns of a field
    } cases[] = {
        { "Return on a push button", "push", typed(Qt::Key_Return), 1 },
        { "Enter on a push button", "push", typed(Qt::Key_Enter, Qt::KeypadModifier), 1 },
        { "Space on a push button", "push", typed(Qt::Key_Space), 1 },
        { "Return held on a push button", "push", held(Qt::Key_Return), 1 },
        { "Space held on a push button", "push", held(Qt::Key_Space), 1 },
        { "Ctrl+Return on a push button", "push", typed(Qt::Key_Return, Qt::ControlModifier), 0 },
        { "Return on a flat push button", "flat", typed(Qt::Key_Return), 1 },
        { "Return on a tool button", "tool", typed(Qt::Key_Return), 1 },
        { "Return on a dialog's button", "autoDefault", typed(Qt::Key_Return), 1 },
        { "Return in a text field", "field", typed(Qt::Key_Return), 1 },
        { "Return in a text field that gives the focus to a button", "handing field", typed(Qt::Key_Return), 1 },
        { "Return on a check box", "check", typed(Qt::Key_Return), 0 },
        { "Space on a check box", "check", typed(Qt::Key_Space), 1 },
        { "Return on a push button outside the area", "outside", typed(Qt::Key_Return), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* area = new QWidget(&window);
        auto* inside = new QVBoxLayout(area);
        lodrin::ui::pressButtonsWithReturn(area);
        layout->addWidget(area);

        // Each control, and a count of what it does.
        QHash<QString, QWidget*> controls;
        QHash<QString, int> presses;
        const auto add = [&](const QString& name, QWidget* control, QBoxLayout* into) {
            control->setObjectName(name);
            into->addWidget(control);
            controls.insert(name, control);
            presses.insert(name, 0);
        };
        const auto counted = [&](const QString& name, auto* button) {
            QObject::connect(button, &QAbstractButton::clicked, [&presses, name] { ++presses[name]; });
            return button;
        };
        add(QStringLiteral("push"), counted(QStringLiteral("push"), new QPushButton(QStringLiteral("Sign In"))),
            inside);
        auto* flat = counted(QStringLiteral("flat"), new QPushButton(QStringLiteral("Details")));
        flat->setFlat(true);
        add(QStringLiteral("flat"), flat, inside);
        auto* tool = counted(QStringLiteral("tool"), new QToolButton);
        tool->setText(QStringLiteral("Back"));
        tool->setFocusPolicy(Qt::StrongFocus);
        add(QStringLiteral("tool"), tool, inside);
        auto* autoDefault = counted(QStringLiteral("autoDefault"), new QPushButton(QStringLiteral("OK")));
        autoDefault->setAutoDefault(true);
        add(QStringLiteral("autoDefault"), autoDefault, inside);
        auto* check = new QCheckBox(QStringLiteral("Sync settings"));
        QObject::connect(check, &QCheckBox::toggled, [&presses] { ++presses[QStringLiteral("check")]; });
        add(QStringLiteral("check"), check, inside);
        auto* field = new QLineEdit;
        QObject::connect(field, &QLineEdit::returnPressed, [&presses] { ++presses[QStringLiteral("field")]; });
        add(QStringLiteral("field"), field, inside);
        auto* handing = new QLineEdit;
        QObject::connect(handing, &QLineEdit::returnPressed, [&presses, &controls] {
            ++presses[QStringLiteral("handing field")];
            controls.value(QStringLiteral("push"))->setFocus();
        });
        add(QStringLiteral("handing field"), handing, inside);
        add(QStringLiteral("outside"), counted(QStringLiteral("outside"), new QPushButton(QStringLiteral("Help"))),
            layout);

        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QWidget* focused = controls.value(QLatin1String(c.control));
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return focused->hasFocus(); }));
        for (const Key& key : c.keys)
            QTest::simulateEvent(window.windowHandle(), key.press, key.key, key.modifiers, textOf(key.key), key.repeat);
        QCoreApplication::processEvents();

        EXPECT_EQ(presses.value(QLatin1String(c.control)), c.presses);
        int others = 0;
        for (auto it = presses.cbegin(); it != presses.cend(); ++it)
            others += it.key() == QLatin1String(c.control) ? 0 : it.value();
        EXPECT_EQ(others, 0);
        if (auto* button = qobject_cast<QAbstractButton*>(focused)) {
            EXPECT_FALSE(button->isDown());
        }
    }
}
