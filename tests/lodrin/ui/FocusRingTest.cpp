// The focus of a text field as people see it: drawn pixels, focused and not.
#include "lodrin/ui/FocusRing.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <functional>
#include <memory>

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

} // namespace

// A focused text field (a line edit, a time field) shows its focus as a ring 2 pixels wide over its
// edge, on its sides and its top alike: each of those pixels stands out 3:1 from what it shows without
// the focus, and the ring stands out 3:1 from the window around the field and from the field's inside;
// in a light and in a dark palette.
TEST(FocusRingTest, AFocusedTextFieldShowsARingPeopleSee)
{
    installFocusRings();
    const struct {
        const char* palette;
        QPalette colours;
    } palettes[] = { { "light", QApplication::style()->standardPalette() }, { "dark", darkPalette() } };
    const struct {
        const char* field;
        std::function<QWidget*(QWidget*)> make;
    } fields[] = {
        { "line edit", [](QWidget* parent) { return new QLineEdit(QStringLiteral("Automatic"), parent); } },
        { "time field", [](QWidget* parent) { return new QTimeEdit(QTime(22, 0), parent); } },
    };
    for (const auto& palette : palettes) {
        for (const auto& field : fields) {
            SCOPED_TRACE(std::string(palette.palette) + " " + field.field);
            QWidget window;
            window.setPalette(palette.colours);
            auto* layout = new QVBoxLayout(&window);
            QWidget* shown = field.make(&window);
            auto* elsewhere = new QLineEdit(&window);
            layout->addWidget(shown);
            layout->addWidget(elsewhere);
            window.show();
            QApplication::setActiveWindow(&window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            elsewhere->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere->hasFocus(); }));
            const QImage plain = shown->grab().toImage();
            shown->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown->hasFocus(); }));
            const QImage focused = shown->grab().toImage();
            ASSERT_EQ(focused.size(), plain.size());

            const QColor around = palette.colours.color(QPalette::Window);
            // Inward from the left edge at half height, and down from the top edge at a quarter of the width
            // (a time field's buttons sit on its right).
            const struct {
                const char* edge;
                std::function<QPoint(int)> at;
            } edges[] = {
                { "left", [&](int depth) { return QPoint(depth, focused.height() / 2); } },
                { "top", [&](int depth) { return QPoint(focused.width() / 4, depth); } },
            };
            for (const auto& edge : edges) {
                SCOPED_TRACE(edge.edge);
                for (int depth = 0; depth < 2; ++depth) {
                    const QPoint at = edge.at(depth);
                    EXPECT_GE(contrastRatio(focused.pixelColor(at), plain.pixelColor(at)), 3.0)
                        << "pixel " << depth << " from the edge: " << focused.pixelColor(at).name().toStdString()
                        << " focused, " << plain.pixelColor(at).name().toStdString() << " not";
                }
                const QColor ring = focused.pixelColor(edge.at(0));
                const QColor inside = focused.pixelColor(edge.at(2));
                EXPECT_GE(contrastRatio(ring, around), 3.0)
                    << ring.name().toStdString() << " on " << around.name().toStdString();
                EXPECT_GE(contrastRatio(ring, inside), 3.0)
                    << ring.name().toStdString() << " around " << inside.name().toStdString();
            }
        }
    }
}
