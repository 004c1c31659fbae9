/*
 * Marks the application's launch in the log: one extended-launch interval, begun in the
 * constructor and ended when the pane center's finished flag turns true, and events for the mapped
 * window, the sidebar with rows and the pane with content. The window's signals and the center's
 * publisher drive it. Flags hold the end of the interval and the two drawing events to one
 * occurrence.
 */
#include "LaunchSignposts.h"

#include "PreferencePaneView.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/ui/Window.h"

namespace tessary {

namespace {

void writeExtendedLaunch(lodrin::log::SignpostKind kind, const char* message)
{
    const lodrin::log::Signposter& signposter = AppLog::shared().signposter();
    if (!signposter.isEnabled()) return;
    signposter.write(kind, LaunchSignposts::extendedLaunchName, lodrin::log::Signposter::exclusiveID, "%{public}s",
        { std::string(message) });
}

} // namespace

LaunchSignposts::LaunchSignposts(lodrin::ui::Window& window, PPCenter& center, const PreferencePaneView& paneView,
    std::function<bool()> sidebarHasRows)
    : QObject(&window)
    , m_paneView(paneView)
    , m_sidebarHasRows(std::move(sidebarHasRows))
{
    writeExtendedLaunch(lodrin::log::SignpostKind::Begin, "launch");
    connect(&window, &lodrin::ui::Window::mapped, this,
        [] { AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("window mapped")); });
    connect(&window, &lodrin::ui::Window::drawn, this, &LaunchSignposts::windowDrawn);
    center.finishedExtendedAppLaunch()
        .publisher()
        .sink([this](bool finished) {
            if (finished) finishExtendedLaunch();
        })
        .store(m_subscriptions);
}

LaunchSignposts::~LaunchSignposts() = default;

void LaunchSignposts::finishExtendedLaunch()
{
    // The publisher may deliver true again; the flag keeps one End for the Begin written in the
    // constructor.
    if (m_launchFinished) return;
    m_launchFinished = true;
    writeExtendedLaunch(lodrin::log::SignpostKind::End, "finished");
}

void LaunchSignposts::windowDrawn()
{
    // Asked again on later draws until rows exist; an empty m_sidebarHasRows means the event is
    // not written.
    if (!m_sidebarDrawn && m_sidebarHasRows && m_sidebarHasRows()) {
        m_sidebarDrawn = true;
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("sidebar populated"));
    }
    if (!m_paneDrawn && m_paneView.showsPaneContent()) {
        m_paneDrawn = true;
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("pane drawn"));
    }
}

} // namespace tessary
