/*
 * Reads the sidebar row size out of the global preferences and keeps it current in one shared
 * object. A change in the preferences folder synchronizes the domain; when the domain then reports
 * the key as changed, the value is read again, and the signal goes out only if the size differs.
 */
#include "lodrin/ui/Metrics.h"

#include "lodrin/core/prefs/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace lodrin::ui {

double localizedWidthFactor()
{
    return 1.0;
}

SidebarRowSize sidebarRowSize()
{
    return DesktopMetrics::shared().sidebarRowSize();
}

bool isHighResolutionScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return !screen || screen->devicePixelRatio() == 2.0;
}

DesktopMetrics& DesktopMetrics::shared()
{
    // Created at the first call and never deleted, so its watcher is not torn down during static
    // destruction, after the application object has gone.
    static auto* instance = new DesktopMetrics;
    return *instance;
}

DesktopMetrics::DesktopMetrics()
    : m_global(std::make_unique<lodrin::prefs::Domain>(lodrin::prefs::globalDomainName()))
{
    read();
    connect(m_global.get(), &lodrin::prefs::Domain::changed, this, [this](const QStringList& keys) {
        if (keys.contains(QLatin1String(sidebarRowSizeKey))) read();
    });
    // Other processes replace the file (written aside, then renamed): its folder tells. The folder is
    // made if it is not there yet, so that it can be watched from the start.
    const QString folder = QFileInfo(m_global->filePath(lodrin::prefs::Layer::User)).absolutePath();
    QDir().mkpath(folder);
    auto* watcher = new QFileSystemWatcher(this);
    watcher->addPath(folder);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_global->synchronize(); });
}

// Defined here because the header only declares Domain, and unique_ptr needs the full type to
// delete it.
DesktopMetrics::~DesktopMetrics() = default;

void DesktopMetrics::read()
{
    const QVariant value = m_global->value(QLatin1String(sidebarRowSizeKey));
    bool isNumber = false;
    const double number = value.toDouble(&isNumber);
    SidebarRowSize size = SidebarRowSize::medium;
    // Numbers are rounded first: 1.4 gives small and 2.6 large, while 0 or 4 leaves medium.
    if (isNumber && std::lround(number) == 1) size = SidebarRowSize::small;
    if (isNumber && std::lround(number) == 3) size = SidebarRowSize::large;
    if (size == m_sidebarRowSize) return;
    m_sidebarRowSize = size;
    emit sidebarRowSizeChanged();
}

} // namespace lodrin::ui
