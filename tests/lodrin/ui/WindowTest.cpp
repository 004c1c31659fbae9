// The window facilities: sheets followed per window, alerts with plain texts, a window's first
// showing.
#include "lodrin/ui/Window.h"
#include "lodrin/ui/Alert.h"
#include "lodrin/ui/Sheets.h"
#include "lodrin/ui/UndoManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using namespace lodrin::ui;

namespace {

// Shows the window and waits until it is on screen, where its sheets come up at once.
void putOnScreen(Window& window)
{
    window.orderFront();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.hasBeenMapped(); }, 10000));
}

} // namespace

TEST(Sheets, OnlyWindowModalDialogsOfTheWindowCount)
{
    Window window(QStringLiteral("main"));
    Window other(QStringLiteral("other"));
    putOnScreen(window);
    putOnScreen(other);
    QSignalSpy presented(window.sheetTracker(), &SheetTracker::sheetPresentedChanged);

    // A dialog of another window, and a dialog of this one that blocks nothing, are no sheets of it.
    auto* foreign = new QDialog(&other);
    presentSheet(&other, foreign);
    QDialog modeless(&window);
    modeless.show();
    EXPECT_FALSE(window.sheetTracker()->isSheetPresented());

    auto* first = new QDialog(&window);
    auto* undo = new UndoManager(first);
    presentSheet(&window, first);
    auto* second = new QDialog(&window);
    presentSheet(&window, second);
    ASSERT_EQ(window.sheetTracker()->sheets(), (QList<QWidget*> { first, second }));
    EXPECT_EQ(window.sheetTracker()->lastSheet(), second);
    EXPECT_EQ(sheetUndoManager(first), undo);
    EXPECT_EQ(sheetUndoManager(second), nullptr);
    EXPECT_TRUE(preventsApplicationTermination(second));
    setPreventsApplicationTermination(second, false);
    EXPECT_FALSE(preventsApplicationTermination(second));

    // Closing the last one only shortens the list; closing all tells once more.
    second->close();
    EXPECT_EQ(window.sheetTracker()->lastSheet(), first);
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.sheetTracker()->isSheetPresented(); }, 10000));
    ASSERT_EQ(presented.size(), 2);
    EXPECT_TRUE(presented.at(0).at(0).toBool());
    EXPECT_FALSE(presented.at(1).at(0).toBool());
    foreign->close();
}

TEST(Alerts, TextsAreShownAsPlainTextAndDismissalIsTold)
{
    Window window(QStringLiteral("main"));
    putOnScreen(window);
    int dismissed = 0;
    QMessageBox* alert = showAlert(
        &window, QStringLiteral("<b>Title</b>"), QStringLiteral("<img src=x>message"), [&] { ++dismissed; });
    QPointer<QMessageBox> watch(alert);
    EXPECT_TRUE(window.sheetTracker()->isSheetPresented());
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    const auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(informative->text(), QStringLiteral("<img src=x>message"));

    QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 10000));
    EXPECT_FALSE(window.sheetTracker()->isSheetPresented());
}

TEST(Alerts, ATitleLongerThanItsMessageIsShownWhole)
{
    Window window(QStringLiteral("main"));
    putOnScreen(window);
    const QString title = QStringLiteral("Tessary can’t quit while “Software Update” is still busy.");
    QMessageBox* alert = showAlert(&window, title, QStringLiteral("Saving"), {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    const auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(label);
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(title));
    alert->close();
}

TEST(Alerts, AQuestionActsOnlyWhenAnsweredWithItsAction)
{
    Window window(QStringLiteral("main"));
    putOnScreen(window);
    int confirmed = 0;
    const auto ask = [&] {
        return askToConfirm(&window, QStringLiteral("Sign out?"), QStringLiteral("Syncing stops."),
            QStringLiteral("Sign Out"), [&] { ++confirmed; });
    };
    // Escape, or Cancel, leaves it undone.
    QPointer<QMessageBox> box(ask());
    EXPECT_TRUE(window.sheetTracker()->isSheetPresented());
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 1000));
    box = ask();
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 1000));
    EXPECT_EQ(confirmed, 0);
    // Return answers with the action, which is told once.
    box = ask();
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Sign Out"));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 1000));
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(window.sheetTracker()->isSheetPresented());
}

// A sheet that goes gives the keyboard back to its window (a desktop without a window manager does
// not): the window's shortcuts, Quit among them, work again at once.
TEST(Sheets, TheWindowIsActiveAgainWhenItsSheetGoes)
{
    Window window(QStringLiteral("main"));
    window.orderFront();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    for (const bool byKey : { false, true }) {
        QPointer<QMessageBox> alert = showAlert(&window, QStringLiteral("Busy"), QStringLiteral("Saving"), {});
        ASSERT_TRUE(QTest::qWaitForWindowActive(alert, 10000));
        if (byKey) {
            alert->done(QMessageBox::Ok);
        } else {
            QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000)) << byKey;
    }
}

// A window brought forward while a sheet blocks it (a request from another program) gives the keyboard
// to the sheet, where its keys work: the window itself takes none.
TEST(Sheets, AWindowBroughtForwardGivesTheKeyboardToItsSheet)
{
    Window window(QStringLiteral("main"));
    putOnScreen(window);
    QPointer<QMessageBox> alert = showAlert(&window, QStringLiteral("Sign in"), QStringLiteral("Needed"), {});
    ASSERT_TRUE(QTest::qWaitForWindowActive(alert, 10000));
    // The window manager activates the window, as it may for a program that is not in front.
    window.windowHandle()->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000));

    window.orderFront();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == alert; }, 10000));
    alert->done(QMessageBox::Ok);
}

// A sheet put up before its window is on screen (a first start whose request asks for one) comes up once
// the window is, centred over it, with the keyboard: a window manager places the window as it maps it,
// and the sheet would stay where the window was asked to be.
TEST(Sheets, ASheetPutUpBeforeItsWindowIsOnScreenComesUpOverItOnceItIs)
{
    Window window(QStringLiteral("main"));
    window.setDefaultSize(QSize(723, 625));
    QPointer<QMessageBox> alert = showAlert(&window, QStringLiteral("Sign in"), QStringLiteral("Needed"), {});
    EXPECT_FALSE(alert->isVisible());
    EXPECT_FALSE(window.sheetTracker()->isSheetPresented());

    window.move(200, 100);
    window.orderFront();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert && alert->isVisible(); }, 10000));
    EXPECT_TRUE(window.sheetTracker()->isSheetPresented());
    EXPECT_TRUE(window.geometry().contains(alert->geometry()));
    EXPECT_LE((window.geometry().center() - alert->geometry().center()).manhattanLength(), 40);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == alert; }, 10000));
    alert->done(QMessageBox::Ok);
}

// A sheet stays centred over its window while it is up: when the window manager places the window after
// its first frame or the user drags it, when the window changes size, and when the sheet's own texts
// change its size.
TEST(Sheets, ASheetStaysCentredOverItsWindowWhileItIsUp)
{
    Window window(QStringLiteral("main"));
    window.setDefaultSize(QSize(500, 400));
    window.move(40, 30);
    putOnScreen(window);
    QPointer<QMessageBox> alert = showAlert(&window, QStringLiteral("Sign in"), QStringLiteral("Needed"), {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    const auto offCentre = [&] { return alert->frameGeometry().center() - window.geometry().center(); };
    const auto centred = [&] { return offCentre().manhattanLength() <= 1; };
    EXPECT_TRUE(QTest::qWaitFor(centred, 10000)) << "shown " << offCentre().x() << "," << offCentre().y() << " off";

    const struct {
        const char* change;
        std::function<void()> make;
        bool sheetResized;
    } changes[] = {
        { "the window moved", [&] { window.move(260, 170); }, false },
        { "the window made smaller", [&] { window.resize(420, 330); }, false },
        { "the sheet's texts longer",
            [&] {
                setAlertTexts(alert, QStringLiteral("Sign in to see the coverage of every device of yours"),
                    QStringLiteral("Needed\nfor this pane\nand the next"));
            },
            true },
        // As a window manager does that places a dialog by its own rule once it is on screen.
        { "the sheet moved elsewhere", [&] { alert->move(0, 0); }, false },
    };
    for (const auto& c : changes) {
        const QSize sheetSize = alert->size();
        c.make();
        EXPECT_TRUE(QTest::qWaitFor(centred, 10000))
            << c.change << ": " << offCentre().x() << "," << offCentre().y() << " off";
        EXPECT_EQ(alert->size() != sheetSize, c.sheetResized) << c.change;
    }
    alert->done(QMessageBox::Ok);
}

TEST(Windows, TheFirstShowingUsesTheDefaultSizeAndIsTold)
{
    Window window(QStringLiteral("main"));
    window.setDefaultSize(QSize(723, 625));
    QSignalSpy mapped(&window, &Window::mapped);
    QSignalSpy drawn(&window, &Window::drawn);
    EXPECT_FALSE(window.isVisible());

    window.orderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(723, 625));
    ASSERT_TRUE(mapped.wait(5000) || mapped.size() == 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drawn.isEmpty(); }, 5000));

    // Closed by the user and opened again: one window, at the size it had.
    window.resize(700, 600);
    window.close();
    window.orderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(700, 600));
    EXPECT_EQ(mapped.size(), 1);
}
