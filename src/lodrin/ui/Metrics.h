#pragma once
// Measures of the desktop's user interface that the application's layout follows.
//
// Main thread.
namespace lodrin::ui {

// The factor by which a localization widens the user interface (its texts run longer). Our
// localizations fit the standard widths: 1.0.
double localizedWidthFactor();

// The size of the rows of sidebars: their icons are 16, 24 or 32 points. The desktop's choice is
// medium.
enum class SidebarRowSize { small, medium, large };
SidebarRowSize sidebarRowSize();

// Whether the primary screen draws two device pixels per point exactly, or there is no screen.
bool isHighResolutionScreen();

} // namespace lodrin::ui
