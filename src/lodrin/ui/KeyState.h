#pragma once
// What the window system says of a key now, beside what its events said.
//
// Main thread.
#include <QSet>

class QKeyEvent;

namespace lodrin::ui {

// Tells the events of a key held down that are its repeats, whether the toolkit marked them or not. A
// key held down repeats as a release and a press at one time, which the toolkit does not always mark
// as repeats (it looks for the press when it reads the release, which may not have come yet): a release
// while the X server still holds the key down was a repeat's, and the press that follows it is the
// repeat's too. (On other platforms, offscreen or Wayland, what the event says holds.) One for each
// stream of key events (a window's, a control's).
class KeyRepeats {
public:
    // Whether `event`, a key press or release, is a repeat's. Each event of the stream is given once,
    // in order (a release that is a repeat's marks the press to come).
    bool isRepeat(const QKeyEvent& event);
    // Forgets what was marked: the events go to another stream now.
    void clear() { m_repeating.clear(); }

private:
    // The keys whose last release was a repeat's.
    QSet<int> m_repeating;
};

} // namespace lodrin::ui
