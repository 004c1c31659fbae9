#pragma once
// What the window system says of a key now, beside what its events said.
//
// Main thread.

class QKeyEvent;

namespace lodrin::ui {

// Whether the X server holds the key of `event` down now. A key held down repeats as a release and a
// press at one time, which the toolkit does not always mark as repeats (it looks for the press when it
// reads the release, which may not have come yet): a release while the server still holds the key was
// a repeat's, and the press that follows it is the repeat's too. False on other platforms (offscreen,
// Wayland), where what the event says holds.
bool isHeldDown(const QKeyEvent& event);

} // namespace lodrin::ui
