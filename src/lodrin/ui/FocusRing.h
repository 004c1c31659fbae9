#pragma once
// A focus that people see, one mark for every kind of control. The application's style draws a ring 2
// pixels wide over the edge of what has the keyboard focus, in the palette's highlight colour made as
// much darker or lighter as it takes to stand out 3:1 from the window around it and from the insides
// and edges of the controls it covers:
//   - a text field (a line edit, the field of a spin box or a time field), a push button (a flat one
//     too), a tool button and a combo box: over the control's edge;
//   - a check box and a radio button: over the edge of its box (round for a radio button), whether the
//     control shows a text of its own (the style would frame the text instead) or stands beside a label;
//   - a slider: over the edge of its handle, with a pixel of the window's colour around the ring that
//     parts it from the groove.
// It is drawn while the control has the focus, however the focus came (the style's own marks, which
// give way to it, are 1-pixel edges in a shade of the highlight that people hardly tell from the plain
// edge, and frames as faint, shown only after the keyboard moved the focus).
//
// Main thread.
#include <QColor>

class QPainter;
class QPalette;
class QRect;

namespace lodrin::ui {

// Makes the application's style draw the ring, over the style it has. Call it once the application
// object exists, before the widgets are made.
void installFocusRings();

// The colour of the ring in `palette`.
QColor focusRingColor(const QPalette& palette);

// Draws the ring over the two outermost pixels of `rect`: for a widget that draws its focus itself.
void drawFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette);

// The contrast ratio of two opaque colours (WCAG 2: by their relative luminance), from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

} // namespace lodrin::ui
