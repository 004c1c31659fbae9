#pragma once
// A focus that people see on text fields. The application's style draws a focused text field (a line
// edit, the field of a spin box or a time field) with a ring 2 pixels wide over its edge, in the
// palette's highlight colour made as much darker or lighter as it takes to stand out 3:1 from the
// window around the field, from the field's inside and from the edge the ring covers. The style's own
// mark is a 1-pixel edge in a shade of the highlight, which people hardly tell from the plain edge.
//
// Main thread.
#include <QColor>

class QPalette;

namespace lodrin::ui {

// Makes the application's style draw the ring, over the style it has. Call it once the application
// object exists, before the widgets are made.
void installFocusRings();

// The colour of the ring in `palette`.
QColor focusRingColor(const QPalette& palette);

// The contrast ratio of two opaque colours (WCAG 2: by their relative luminance), from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

} // namespace lodrin::ui
