#pragma once
// Measures of the desktop's user interface that the application's layout follows.
//
// Main thread.
#include <QObject>

#include <memory>

namespace lodrin::prefs {
class Domain;
}

namespace lodrin::ui {

// The factor by which a localization widens the user interface (its texts run longer). Our
// localizations fit the standard widths: 1.0.
double localizedWidthFactor();

// The size of the rows of sidebars: their icons are 16, 24 or 32 points. It is the desktop's setting
// sidebarRowSizeKey in the global preferences (which the Appearance pane sets): 1 small, 2 medium,
// 3 large; medium when it is not set or holds anything else.
enum class SidebarRowSize { small, medium, large };
SidebarRowSize sidebarRowSize();
inline constexpr const char* sidebarRowSizeKey = "KelvaneSidebarIconSize";

// Whether the primary screen draws two device pixels per point exactly, or there is no screen.
bool isHighResolutionScreen();

// Follows the desktop's settings that other processes change: the global preferences are read again
// whenever a file of their folder changes. Needs the application object.
class DesktopMetrics : public QObject {
    Q_OBJECT
public:
    static DesktopMetrics& shared();
    ~DesktopMetrics() override;

    SidebarRowSize sidebarRowSize() const { return m_sidebarRowSize; }

signals:
    // The sidebar row size changed (not sent for the value read at creation).
    void sidebarRowSizeChanged();

private:
    DesktopMetrics();
    void read();

    std::unique_ptr<lodrin::prefs::Domain> m_global;
    SidebarRowSize m_sidebarRowSize = SidebarRowSize::medium;
};

} // namespace lodrin::ui
