// What assistive technology reads of the controls whose reading the library sets, and the keys while
// it listens.
#include "ReaderListening.h"

#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/AccessibilityBus.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QKeyEvent>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>

#include <functional>
#include <limits>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

// Texts in failure messages as texts.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace lodrin::ui;

namespace {

// A widget that counts the key presses it is offered and takes none.
class KeyCounter : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        event->ignore();
    }
};

QString name(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString value(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Value) : QString();
}

} // namespace

TEST(KeysWhileAReaderListens, AKeyNobodyTakesReachesEachWidgetOnce)
{
    keepShortcutsInKeyOrder();
    KeyCounter window;
    auto* parent = new KeyCounter(&window);
    auto* child = new KeyCounter(parent);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const bool listening : { false, true }) {
        std::optional<ReaderListening> reader;
        if (listening) reader.emplace();
        window.presses = parent->presses = child->presses = 0;
        // As the window system delivers a key the bridge did not hold back.
        QTest::keyPress(child, Qt::Key_F5);
        EXPECT_EQ(child->presses, 1) << "listening " << listening;
        EXPECT_EQ(parent->presses, 1) << "listening " << listening;
        EXPECT_EQ(window.presses, 1) << "listening " << listening;
    }
}

TEST(ReadControls, ChoicesSlidersAndTimesAreReadAsWhatTheyShow)
{
    installAccessibleInterfaces();
    QWidget page;
    auto* form = new QFormLayout(&page);
    auto* choice = new QComboBox;
    choice->addItems({ QStringLiteral("Light"), QStringLiteral("Dark") });
    form->addRow(QStringLiteral("Appearance"), choice);
    auto* sizes = new QSlider(Qt::Horizontal);
    sizes->setRange(0, 2);
    sizes->setValue(1);
    setSliderStopNames(sizes, { QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large") });
    form->addRow(QStringLiteral("Icon size"), sizes);
    auto* balance = new QSlider(Qt::Horizontal);
    balance->setLocale(QLocale(QLocale::English));
    balance->setRange(0, 20);
    balance->setValue(12);
    setSliderStopNames(balance, {});
    form->addRow(QStringLiteral("Balance"), balance);
    auto* time = new QTimeEdit;
    time->setDisplayFormat(QStringLiteral("HH:mm"));
    time->setTime(QTime(22, 0));
    form->addRow(QStringLiteral("From"), time);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // A combo box: its choice as its name, value and text; its label by the relation to it.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(choice);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->role(), QAccessible::ComboBox);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Light"));
    EXPECT_EQ(box->text(QAccessible::Value), QStringLiteral("Light"));
    ASSERT_TRUE(box->textInterface());
    EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), QStringLiteral("Light"));
    const auto labels = box->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->text(QAccessible::Name), QStringLiteral("Appearance"));

    // Sliders and a time field by what they show.
    const struct {
        QWidget* control;
        QString shown;
    } readings[] = {
        { sizes, QStringLiteral("Medium") },
        { balance, QStringLiteral("60%") },
        { time, QStringLiteral("22:00") },
    };
    for (const auto& reading : readings) {
        EXPECT_EQ(value(reading.control), reading.shown) << name(reading.control).toStdString();
    }
    // What this platform's bridge carries of them: the time field's text and a number that is the
    // time's. (A slider's value text goes to the accessibility bus beside its number: BridgeView.) A
    // slider's description is not its value text, which a reader would say twice.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(sizes)->text(QAccessible::Description).isEmpty());
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(time);
    ASSERT_TRUE(field->textInterface() && field->valueInterface());
    EXPECT_EQ(field->textInterface()->text(0, field->textInterface()->characterCount()), QStringLiteral("22:00"));
    EXPECT_EQ(field->valueInterface()->currentValue().toInt(), 22 * 3600);

    // Changes are told with what a reader then says.
    ReaderListening reader;
    choice->setCurrentIndex(1);
    sizes->setValue(2);
    const auto heard = [&](QWidget* control, QAccessible::Event type) {
        for (const ReaderListening::Heard& event : reader.heard) {
            if (event.object == control && event.type == type) return true;
        }
        return false;
    };
    EXPECT_TRUE(heard(choice, QAccessible::ValueChanged));
    EXPECT_EQ(name(choice), QStringLiteral("Dark"));
    EXPECT_TRUE(heard(sizes, QAccessible::ValueChanged));
    EXPECT_EQ(value(sizes), QStringLiteral("Large"));

    // A box without a choice is named by its label.
    choice->setCurrentIndex(-1);
    EXPECT_EQ(name(choice), QStringLiteral("Appearance"));
}

// A reader hears of a combo box's new choice as a change of its selection, and says the selected item:
// the box has one while its choice was changed where the user is, with the box focused and its list
// closed, not as a page sets its boxes away from the focus, nor as the choice made in the open list
// closes it (the reader hears the box's new name as the focus comes back).
TEST(ReadControls, AComboBoxSelectsTheChoiceChangedInPlace)
{
    installAccessibleInterfaces();
    QWidget page;
    auto* form = new QFormLayout(&page);
    auto* choice = new QComboBox;
    choice->addItems({ QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("Auto") });
    form->addRow(QStringLiteral("Appearance"), choice);
    auto* other = new QComboBox;
    other->addItems({ QStringLiteral("System"), QStringLiteral("Blue") });
    form->addRow(QStringLiteral("Accent colour"), other);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    ReaderListening reader;

    const auto selected = [](QComboBox* box) {
        auto* selection = dynamic_cast<AccessibleSelection*>(QAccessible::queryAccessibleInterface(box));
        if (!selection) return QStringLiteral("(no selection)");
        QAccessibleInterface* element = selection->selectedElement();
        if (!element) return QString();
        return QStringLiteral("%1 %2").arg(QString::number(int(element->role()), 16), element->text(QAccessible::Name));
    };
    const QString item = QString::number(int(QAccessible::ListItem), 16) + QLatin1Char(' ');

    // Set away from the focus, as a page is filled.
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    choice->setCurrentIndex(1);
    EXPECT_EQ(selected(choice), QString());

    // The arrow keys with the list closed.
    choice->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice->hasFocus(); }));
    QTest::keyClick(choice, Qt::Key_Down);
    ASSERT_EQ(choice->currentText(), QStringLiteral("Auto"));
    EXPECT_EQ(selected(choice), item + QStringLiteral("Auto"));
    QTest::keyClick(choice, Qt::Key_Up);
    EXPECT_EQ(selected(choice), item + QStringLiteral("Dark"));
    // Only while the box has the focus.
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    EXPECT_EQ(selected(choice), QString());

    // Chosen in the open list.
    choice->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return choice->hasFocus(); }));
    choice->showPopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(choice->view()->window()));
    choice->view()->setCurrentIndex(choice->model()->index(0, 0));
    QTest::keyClick(choice->view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !choice->view()->isVisible() && choice->hasFocus(); }));
    ASSERT_EQ(choice->currentText(), QStringLiteral("Light"));
    EXPECT_EQ(name(choice), QStringLiteral("Light"));
    EXPECT_EQ(selected(choice), QString());
    // And the arrow keys once more, a key that comes in a later turn of the event loop.
    QCoreApplication::processEvents();
    QTest::keyClick(choice, Qt::Key_Down);
    EXPECT_EQ(selected(choice), item + QStringLiteral("Dark"));
}

// A value set through a control's interface, as assistive technology sets it, takes the same check as
// the user's own change: a disabled control, one not shown, or one behind a sheet keeps its value, and
// so does one asked to take a number that is not finite; one the user can change takes it (a time field
// within its range), also on a sheet of its own.
TEST(ReadControls, AValueIsSetOnlyWhereTheUserCouldSetIt)
{
    installAccessibleInterfaces();
    QWidget page;
    auto* form = new QFormLayout(&page);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 20);
    slider->setValue(5);
    setSliderStopNames(slider, {});
    form->addRow(QStringLiteral("Volume"), slider);
    auto* time = new QTimeEdit(QTime(7, 0));
    time->setMaximumTime(QTime(12, 0));
    form->addRow(QStringLiteral("Until"), time);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // A sheet of the page's, with a slider of its own.
    QDialog sheet(&page);
    sheet.setWindowModality(Qt::WindowModal);
    auto* own = new QSlider(Qt::Horizontal, &sheet);
    own->setRange(0, 20);
    setSliderStopNames(own, {});

    const auto setTo = [](QWidget* control, double value) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(control);
        if (!element || !element->valueInterface()) return QVariant();
        element->valueInterface()->setCurrentValue(value);
        return element->valueInterface()->currentValue();
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        std::function<void()> make;
        double slider;
        double time;
        int sliderTakes;
        int timeTakes;
    } cases[] = {
        { "disabled",
            [&] {
                slider->setEnabled(false);
                time->setEnabled(false);
            },
            12, 20 * 3600, 5, 7 * 3600 },
        { "hidden",
            [&] {
                slider->hide();
                time->hide();
            },
            12, 20 * 3600, 5, 7 * 3600 },
        { "in a hidden window", [&] { page.hide(); }, 12, 20 * 3600, 5, 7 * 3600 },
        { "behind a sheet", [&] { sheet.show(); }, 12, 20 * 3600, 5, 7 * 3600 },
        { "not a number", [] {}, nan, nan, 5, 7 * 3600 },
        { "infinite", [] {}, infinity, infinity, 5, 7 * 3600 },
        { "infinitely small", [] {}, -infinity, -infinity, 5, 7 * 3600 },
        { "shown and enabled", [] {}, 12, 20 * 3600, 12, 12 * 3600 },
    };
    for (const auto& c : cases) {
        slider->setValue(5);
        time->setTime(QTime(7, 0));
        slider->setEnabled(true);
        time->setEnabled(true);
        slider->show();
        time->show();
        page.show();
        sheet.hide();
        c.make();
        if (sheet.isVisible()) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet)) << c.what;
        }
        EXPECT_EQ(setTo(slider, c.slider).toInt(), c.sliderTakes) << c.what;
        EXPECT_EQ(setTo(time, c.time).toInt(), c.timeTakes) << c.what;
        if (sheet.isVisible()) {
            EXPECT_EQ(setTo(own, 15).toInt(), 15) << c.what << ": the sheet's own slider";
        }
    }
}
