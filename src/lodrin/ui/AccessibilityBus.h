#pragma once
// What a screen reader asks of combo boxes and sliders on the accessibility bus, where Qt's bridge to
// assistive technology on this platform has no answer. Made for the bridge of Qt 6.4, whose connection to
// the bus ("a11y") and object for the application's elements it relies on; where accessibility is active
// and that object is not found (another Qt version), the log says so once.
//
//   the bus's Selection interface, for an element whose interface is also an AccessibleSelection: a
//       reader that hears of a combo box's changed selection asks it for the selected element and says
//       it, the new choice chosen with the arrow keys while the list is closed;
//   a slider's value text (its text(QAccessible::Value): the name of a stop, a percentage) as its
//       "valuetext" attribute, which a reader says instead of the bare number, on focus and on each move.
//
// Everything else stays the bridge's own: the object that the bridge registers for the application's
// elements on its bus connection is wrapped, and what the wrapper does not answer goes on to it, once
// checked. The wrapper sees every call first, for the application (its root path) and every path below:
//
//   a call that would end the application in the bridge, which reads arguments by their position without
//       looking, is answered with an error (InvalidArgs): arguments missing or of other types than the
//       method takes, a cell of a table that is not there. Every property of an element at once
//       (Properties.GetAll), which the bridge cannot answer, is answered here, and a child past the last
//       is none (the bridge's scroll areas take any index), and so is the offset at a point in the
//       window of an element that is in no window (the bridge reads the window it does not get);
//   a call whose numbers the bridge loops over or allocates by (an offset, a span or a length of text,
//       which it takes as it comes) is answered within what the element holds: offsets and lengths are
//       taken within its text, an index that names no row, column or cell of a table is refused
//       (InvalidArgs), and so is a value that is not a finite number sent as a number; a unit of text (a
//       character, word, sentence or line) looked up at, before or after an offset is answered here, within
//       the text, as a GTK 3 entry answers it (the toolkit's look-ups answer offsets outside the text, -1,
//       for one inside it, walk past its ends, and at a word's or a sentence's end there never stop);
//   a call that the bridge leaves without an answer, its caller waiting, is answered: the application's
//       Id set (a number only), text ranges by area (refused: the bridge cannot send them);
//   a call that changes what a control holds or shows (a value, an action, a selection, text, the focus)
//       or copies its text to the clipboard is refused while the user could not do that
//       (acceptsUserChange() in Accessibility.h: disabled, not shown, or behind a modal dialog), with
//       false or, for a value, an error (AccessDenied); text is changed only where it is editable.
//
// And two changes that the bridge does not tell readers as they can use them, told on its connection:
// an element's new parent, a window's new name and an element's new description (tellParentChanged(),
// tellNameChanged(), tellDescriptionChanged()).
// Main thread.
class QAccessibleInterface;
class QObject;

namespace lodrin::ui {

// An accessible interface's selection as the bus carries it (read only).
class AccessibleSelection {
public:
    virtual ~AccessibleSelection() = default;
    // The selected element, or none.
    virtual QAccessibleInterface* selectedElement() const = 0;
};

// Wraps the bridge's object as soon as the bridge is active, and whenever it becomes active again, for
// the application object and any made after it; called before the first exists, from its construction
// on. On a platform without the bridge, or a bridge elsewhere, it only says so (above). Idempotent.
void extendAccessibilityBus();

// Tells readers that `moved` has another parent now. The bridge does not: a reader that met the
// element before keeps the parent it knew and, once that is gone, says nothing of where the element is
// (the pane that a control it moves to belongs to). Does nothing while no bridge is active.
void tellParentChanged(QObject* moved);

// Tells readers the new name of `renamed`, which a reader says of the active window (its title). The
// bridge tells nothing of a window's new title, and tells a new name as an element a reader cannot say.
// Does nothing while no bridge is active.
void tellNameChanged(QObject* renamed);

// Tells readers the new description of `described`, which a reader says while it has the focus (what a
// search found, told by its field). The bridge tells a new description as an element a reader cannot
// say. Does nothing while no bridge is active.
void tellDescriptionChanged(QObject* described);

} // namespace lodrin::ui
