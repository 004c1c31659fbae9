#include "LaunchSignposts.h"

#include "PreferencePaneView.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/ui/Window.h"

#include <QAbstractItemModel>

#include <utility>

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
    std::function<bool()> sidebarHasRows, const QAbstractItemModel& sidebarRows)
    : QObject(&window)
    , m_paneView(paneView)
    , m_sidebarHasRows(std::move(sidebarHasRows))
{
    writeExtendedLaunch(lodrin::log::SignpostKind::Begin, "launch");
    connect(&window, &lodrin::ui::Window::mapped, this,
        [] { AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("window mapped")); });
    connect(&window, &lodrin::ui::Window::drawn, this, &LaunchSignposts::windowDrawn);
    if (AppLog::shared().signposter().isEnabled()) {
        const auto changed = [this] { m_sidebarChanged = true; };
        connect(&sidebarRows, &QAbstractItemModel::rowsInserted, this, changed);
        connect(&sidebarRows, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(&sidebarRows, &QAbstractItemModel::rowsMoved, this, changed);
        connect(&sidebarRows, &QAbstractItemModel::layoutChanged, this, changed);
        connect(&sidebarRows, &QAbstractItemModel::modelReset, this, changed);
    }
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
    if (m_launchFinished) return;
    m_launchFinished = true;
    writeExtendedLaunch(lodrin::log::SignpostKind::End, "finished");
}

void LaunchSignposts::windowDrawn()
{
    if (!m_sidebarDrawn && m_sidebarHasRows && m_sidebarHasRows()) {
        m_sidebarDrawn = true;
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("sidebar populated"));
    }
    if (std::exchange(m_sidebarChanged, false))
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("sidebar changed"));
    if (!m_paneDrawn && m_paneView.showsPaneContent()) {
        m_paneDrawn = true;
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("pane drawn"));
    }
}

} // namespace tessary
