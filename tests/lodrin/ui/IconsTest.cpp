/*
 * Checks the chevron icons by drawing them at several sizes and reading the alpha of the resulting
 * images. One palette makes a left and a right icon; the left one is also drawn disabled, and its
 * strongest alpha tells whether it fades.
 */
#include "lodrin/ui/Icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

namespace {

// The highest alpha in the image.
int maxAlpha(const QImage& image)
{
    int alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha = std::max(alpha, qAlpha(image.pixel(x, y)));
    return alpha;
}

} // namespace

TEST(Icons, ChevronsPointTheirWayAtAnySizeAndFadeWhenDisabled)
{
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::ButtonText, Qt::black);
    const QIcon left = lodrin::ui::chevronIcon(Qt::LeftArrow, palette);
    const QIcon right = lodrin::ui::chevronIcon(Qt::RightArrow, palette);
    for (const int side : { 16, 20, 24, 48 }) {
        SCOPED_TRACE(side);
        // A device pixel ratio of 1.0 makes image pixels match side, which the size check and the
        // sampled coordinates rely on.
        const QImage normal = left.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage disabled
            = left.pixmap(QSize(side, side), 1.0, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage mirrored = right.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(normal.size(), QSize(side, side));
        EXPECT_GT(maxAlpha(normal), 200);
        EXPECT_GT(maxAlpha(disabled), 0);
        EXPECT_LT(maxAlpha(disabled), 128);
        // Each points its own way: its tip drawn on the middle line, nothing where the other's tip is.
        const int nearLeft = int(side * 0.38), nearRight = int(side * 0.62);
        // At side 16 the samples are x = 6 (6.08 cut) and x = 9 (9.92 cut) on row 8; at 48, x = 18
        // and 29 on row 24.
        EXPECT_GT(qAlpha(normal.pixel(nearLeft, side / 2)), 0);
        EXPECT_EQ(qAlpha(normal.pixel(nearRight, side / 2)), 0);
        EXPECT_GT(qAlpha(mirrored.pixel(nearRight, side / 2)), 0);
        EXPECT_EQ(qAlpha(mirrored.pixel(nearLeft, side / 2)), 0);
    }
}
