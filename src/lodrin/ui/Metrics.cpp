#include "lodrin/ui/Metrics.h"

#include <QGuiApplication>
#include <QScreen>

namespace lodrin::ui {

double localizedWidthFactor()
{
    return 1.0;
}

SidebarRowSize sidebarRowSize()
{
    return SidebarRowSize::medium;
}

bool isHighResolutionScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return !screen || screen->devicePixelRatio() == 2.0;
}

} // namespace lodrin::ui
