// What assistive technology reads of the controls whose reading the library sets, and the keys while
// it listens.
#include "ReaderListening.h"

#include "lodrin/ui/Accessibility.h"

#include <QAccessible>
#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>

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
    // What this platform's bridge carries of them: a slider's description, the time field's text and a
    // number that is the time's.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sizes)->text(QAccessible::Description), QStringLiteral("Medium"));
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
    EXPECT_TRUE(heard(sizes, QAccessible::DescriptionChanged));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sizes)->text(QAccessible::Description), QStringLiteral("Large"));

    // A box without a choice is named by its label.
    choice->setCurrentIndex(-1);
    EXPECT_EQ(name(choice), QStringLiteral("Appearance"));
}
