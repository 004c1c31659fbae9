// The focus of the controls as people see it: drawn pixels, focused and not.
#include "lodrin/ui/FocusRing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <string>

#include <gtest/gtest.h>

using namespace lodrin::ui;

namespace {

QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// Qt's initStyleOption() is protected: these widgets lend it.
struct CheckBox : QCheckBox {
    using QCheckBox::initStyleOption;
};
struct RadioButton : QRadioButton {
    using QRadioButton::initStyleOption;
};
struct Slider : QSlider {
    using QSlider::initStyleOption;
};

// Where a control shows its focus, in its own coordinates: all of it, or the box a check box or radio
// button shows, or a slider's handle.
QRect whole(QWidget* control)
{
    return control->rect();
}

QRect checkBox(QWidget* control)
{
    QStyleOptionButton option;
    static_cast<CheckBox*>(control)->initStyleOption(&option);
    return control->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, control);
}

QRect radioButton(QWidget* control)
{
    QStyleOptionButton option;
    static_cast<RadioButton*>(control)->initStyleOption(&option);
    return control->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, control);
}

QRect sliderHandle(QWidget* control)
{
    QStyleOptionSlider option;
    static_cast<Slider*>(control)->initStyleOption(&option);
    // As drawn, a pixel inside its rectangle.
    return control->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, control)
        .adjusted(1, 1, -1, -1);
}

} // namespace

// A focused control of each kind that the panes use shows its focus as a ring 2 pixels wide over the edge
// of the part that shows it (the control, its box, a slider's handle), on its side and its top alike, in
// a light and in a dark palette: each of those pixels stands out 3:1 from what it shows without the
// focus, and the ring stands out 3:1 from what lies around it outside and from the inside it surrounds.
// A check box shows it the same way with a text of its own as beside a label.
TEST(FocusRingTest, AFocusedControlOfEveryKindShowsARingPeopleSee)
{
    installFocusRings();
    const struct {
        const char* palette;
        QPalette colours;
    } palettes[] = { { "light", QApplication::style()->standardPalette() }, { "dark", darkPalette() } };
    const struct {
        const char* kind;
        std::function<QWidget*()> make;
        std::function<QRect(QWidget*)> mark;
    } kinds[] = {
        { "line edit", [] { return new QLineEdit(QStringLiteral("Automatic")); }, whole },
        { "time field", [] { return new QTimeEdit(QTime(22, 0)); }, whole },
        { "push button", [] { return new QPushButton(QStringLiteral("Sign In")); }, whole },
        { "flat push button",
            [] {
                auto* link = new QPushButton(QStringLiteral("Advanced  \u203A"));
                link->setFlat(true);
                return link;
            },
            whole },
        { "tool button",
            [] {
                auto* back = new QToolButton;
                back->setText(QStringLiteral("\u2039"));
                back->setFocusPolicy(Qt::StrongFocus);
                return back;
            },
            whole },
        { "combo box",
            [] {
                auto* box = new QComboBox;
                box->addItems({ QStringLiteral("Light"), QStringLiteral("Dark") });
                return box;
            },
            whole },
        { "check box beside a label", [] { return new CheckBox; }, checkBox },
        { "check box with a text",
            [] {
                auto* box = new CheckBox;
                box->setText(QStringLiteral("Keep notifications quiet every day"));
                return box;
            },
            checkBox },
        { "radio button",
            [] {
                auto* button = new RadioButton;
                button->setText(QStringLiteral("Weekly"));
                return button;
            },
            radioButton },
        { "slider",
            [] {
                auto* slider = new Slider;
                slider->setOrientation(Qt::Horizontal);
                slider->setRange(0, 4);
                slider->setValue(2);
                slider->setMinimumWidth(160);
                return slider;
            },
            sliderHandle },
    };
    for (const auto& palette : palettes) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(palette.palette) + " " + kind.kind);
            QWidget window;
            window.setPalette(palette.colours);
            auto* layout = new QVBoxLayout(&window);
            QWidget* shown = kind.make();
            auto* elsewhere = new QLineEdit;
            layout->addWidget(shown, 0, Qt::AlignLeft);
            layout->addWidget(elsewhere);
            window.show();
            QApplication::setActiveWindow(&window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            elsewhere->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere->hasFocus(); }));
            const QImage plain = window.grab().toImage();
            shown->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown->hasFocus(); }));
            const QImage focused = window.grab().toImage();
            ASSERT_EQ(focused.size(), plain.size());

            const QRect mark = kind.mark(shown).translated(shown->mapTo(&window, QPoint(0, 0)));
            ASSERT_TRUE(window.rect().adjusted(1, 1, -1, -1).contains(mark)) << "no room around the mark";
            // Inward from the left edge at half height, and down from the top edge at half width, a
            // negative depth being outside.
            const struct {
                const char* edge;
                std::function<QPoint(int)> at;
            } edges[] = {
                { "left", [&](int depth) { return QPoint(mark.left() + depth, mark.center().y()); } },
                { "top", [&](int depth) { return QPoint(mark.center().x(), mark.top() + depth); } },
            };
            const auto name = [](const QColor& colour) { return colour.name().toStdString(); };
            for (const auto& edge : edges) {
                SCOPED_TRACE(edge.edge);
                for (int depth = 0; depth < 2; ++depth) {
                    const QPoint at = edge.at(depth);
                    EXPECT_GE(contrastRatio(focused.pixelColor(at), plain.pixelColor(at)), 3.0)
                        << "pixel " << depth << " from the edge: " << name(focused.pixelColor(at)) << " focused, "
                        << name(plain.pixelColor(at)) << " not";
                }
                const QColor ring = focused.pixelColor(edge.at(0));
                const QColor outside = focused.pixelColor(edge.at(-1));
                const QColor inside = focused.pixelColor(edge.at(2));
                EXPECT_GE(contrastRatio(ring, outside), 3.0) << name(ring) << " beside " << name(outside);
                EXPECT_GE(contrastRatio(ring, inside), 3.0) << name(ring) << " around " << name(inside);
            }
        }
    }
}
