#pragma once
// Return and Enter on the push buttons of an area (the page of a pane): they press the focused push
// button or tool button as Space does, down while the key is down and clicked as it comes up, once
// however long the key is held. Qt presses a push button with Return only when it is a dialog's
// (autoDefault): such a button takes the key itself, at once, and the area leaves it alone, as it leaves
// Return to a text field, a check box or any other control that has the focus. A key with a modifier
// other than the keypad's is left alone too. Space, which the button takes itself, keeps it down for as
// long as it is held too: a repeat that the toolkit leaves unmarked (on X) is not taken for the key
// coming up.
//
// Main thread.

class QWidget;

namespace lodrin::ui {

// Installs the keys above for the buttons in `area`, made now or later; they go with the area.
void pressButtonsWithReturn(QWidget* area);

} // namespace lodrin::ui
