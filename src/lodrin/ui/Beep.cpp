/*
 * Sends each beep to the desktop, unless a sound is set in the one static holder that the setter
 * and the beep share.
 */
#include "lodrin/ui/Beep.h"

#include <QApplication>

namespace lodrin::ui {

namespace {

std::function<void()>& testSound()
{
    static std::function<void()> sound;
    return sound;
}

} // namespace

void beep()
{
    if (testSound()) {
        testSound()();
        return;
    }
    QApplication::beep();
}

void setBeepSoundForTesting(std::function<void()> sound)
{
    testSound() = std::move(sound);
}

} // namespace lodrin::ui
