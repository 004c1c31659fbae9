/*
 * Computes the content's widths in whole pixels; contentWidthLimits() settles the minimum first,
 * because the maximum is then bounded by it.
 */
#include "ContentWidth.h"

#include "lodrin/ui/Metrics.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tessary {

int scaledWidth(double base, double factor)
{
    // Rounded up so that scaled text is not cut short: 723 × 1.1 = 795.3 gives 796.
    return static_cast<int>(std::ceil(base * factor));
}

int standardContentWidth()
{
    static const int width = scaledWidth(723, lodrin::ui::localizedWidthFactor());
    return width;
}

int searchSuggestionsWidth()
{
    static const int width = scaledWidth(200, lodrin::ui::localizedWidthFactor());
    return width;
}

ContentWidthLimits contentWidthLimits(
    bool allowHResizing, bool usesLegacyWidth, std::optional<float> maxContentWidth, int standardWidth)
{
    ContentWidthLimits limits;
    if (allowHResizing)
        limits.minimum = resizableMinimumContentWidth;
    else if (usesLegacyWidth)
        limits.minimum = legacyContentWidth;
    else
        limits.minimum = standardWidth;

    if (!maxContentWidth) {
        limits.maximum = usesLegacyWidth ? legacyContentWidth : standardWidth;
    } else {
        const double a = usesLegacyWidth ? 668.0 : standardWidth - 216.0;
        const double b = usesLegacyWidth ? double(legacyContentWidth) : double(standardWidth);
        // std::round rounds halves away from zero. A setting that is no number counts as 0, its default.
        const double m = std::isfinite(*maxContentWidth) ? double(*maxContentWidth) : 0.0;
        // For a standard width of 723 and a setting of 0.5, a is 507 and 723 + 253.5 = 976.5
        // becomes 977.
        const double width = std::round(b + a * m);
        // Clamped while still a double, since converting a value beyond the range of int would be
        // undefined.
        limits.maximum = static_cast<int>(std::clamp(width, double(limits.minimum), double(QWIDGETSIZE_MAX)));
    }
    // Matters without a setting: resizing allowed and a standard width of 400 would give 500 to
    // 400.
    limits.maximum = std::max(limits.maximum, limits.minimum);
    return limits;
}

} // namespace tessary
