#pragma once
// The system beep: what the desktop plays when it refuses an input.
//
// Main thread.
#include <functional>

namespace lodrin::ui {

void beep();

// Plays `sound` instead of the desktop's beep while set (none restores it). For tests, which count
// beeps without a display.
void setBeepSoundForTesting(std::function<void()> sound);

} // namespace lodrin::ui
