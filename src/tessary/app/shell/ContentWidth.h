#pragma once
// The widths and heights of the main window's content.
//
// standardContentWidth() = ceil(723 × f) and searchSuggestionsWidth() = ceil(200 × f), f being the
// localized width factor of the user interface (lodrin::ui::localizedWidthFactor()), each computed
// once. The window's default size is standardContentWidth() by 625.
//
// The width limits of the content follow the pane shown (contentWidthLimits()):
//   minimum: 500 when horizontal resizing is allowed (internal builds), else 884 for a pane at the
//            legacy width, else the standard width;
//   maximum: without a maximum-content-width setting, 884 at the legacy width, else the standard
//            width; with a setting m, B + A × m rounded half away from zero, where A = 668 and B = 884
//            at the legacy width, else A = standard − 216 and B = standard.
// The maximum is never below the minimum: a negative or very large setting (or one that is not a
// number) gives a window that can still be laid out.
#include <optional>

namespace tessary {

inline constexpr int legacyContentWidth = 884;
inline constexpr int resizableMinimumContentWidth = 500;
inline constexpr int minimumContentHeight = 418;
inline constexpr int idealContentHeight = 573;
inline constexpr int defaultWindowHeight = 625;

// ceil(base × factor).
int scaledWidth(double base, double factor);
int standardContentWidth();
int searchSuggestionsWidth();

struct ContentWidthLimits {
    int minimum = 0;
    int maximum = 0;
    bool operator==(const ContentWidthLimits&) const = default;
};

ContentWidthLimits contentWidthLimits(
    bool allowHResizing, bool usesLegacyWidth, std::optional<float> maxContentWidth, int standardWidth);

} // namespace tessary
