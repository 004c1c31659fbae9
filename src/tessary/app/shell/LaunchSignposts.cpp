/*
 * Turns signals of the main window, the sidebar's model and the pane center into the signposts
 * that time a launch. The constructor begins the interval and connects the signals; the model's
 * signals just note what changed, and the next drawn frame writes the events, when the rows have
 * their places. Those notes are cleared by the frame that reports them, while the flags behind the
 * events written once are never reset. The interval ends when the center publishes that the
 * extended launch is finished.
 */
#include "LaunchSignposts.h"

#include "PreferencePaneView.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/ui/Window.h"

#include <QAbstractItemView>

#include <utility>

namespace tessary {

namespace {

// Begin and End carry the same name and ID, so that the two can be matched as one interval.
void writeExtendedLaunch(lodrin::log::SignpostKind kind, const char* message)
{
    const lodrin::log::Signposter& signposter = AppLog::shared().signposter();
    if (!signposter.isEnabled()) return;
    signposter.write(kind, LaunchSignposts::extendedLaunchName, lodrin::log::Signposter::exclusiveID, "%{public}s",
        { std::string(message) });
}

} // namespace

LaunchSignposts::LaunchSignposts(lodrin::ui::Window& window, PPCenter& center, const PreferencePaneView& paneView,
    std::function<bool()> sidebarHasRows, const QAbstractItemView& sidebarList)
    : QObject(&window)
    , m_paneView(paneView)
    , m_sidebarList(sidebarList)
    , m_sidebarHasRows(std::move(sidebarHasRows))
{
    writeExtendedLaunch(lodrin::log::SignpostKind::Begin, "launch");
    connect(&window, &lodrin::ui::Window::mapped, this,
        [] { AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("window mapped")); });
    connect(&window, &lodrin::ui::Window::drawn, this, &LaunchSignposts::windowDrawn);
    // With signposts off the model is not followed: m_sidebarChanged stays false, and drawing a
    // frame costs no look-up of places.
    if (AppLog::shared().signposter().isEnabled() && sidebarList.model()) {
        const QAbstractItemModel& rows = *sidebarList.model();
        // The last row is left out, as the first one marks the topmost spot of the change, which
        // is what decides whether it lay in view.
        const auto placed = [this](const QModelIndex& parent, int first, int) { rowsChanged(parent, first); };
        const auto everywhere = [this] {
            m_sidebarChanged = true;
            m_changedEverywhere = true;
        };
        connect(&rows, &QAbstractItemModel::rowsInserted, this, placed);
        connect(&rows, &QAbstractItemModel::rowsRemoved, this, placed);
        connect(&rows, &QAbstractItemModel::rowsMoved, this, everywhere);
        connect(&rows, &QAbstractItemModel::layoutChanged, this, everywhere);
        connect(&rows, &QAbstractItemModel::modelReset, this, everywhere);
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
    // A second true from the center must not write a second End for the one Begin.
    if (m_launchFinished) return;
    m_launchFinished = true;
    writeExtendedLaunch(lodrin::log::SignpostKind::End, "finished");
}

void LaunchSignposts::windowDrawn()
{
    // The flag is tested first, so the callback is no longer asked once the sidebar was drawn with
    // rows.
    if (!m_sidebarDrawn && m_sidebarHasRows && m_sidebarHasRows()) {
        m_sidebarDrawn = true;
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("sidebar populated"));
    }
    if (std::exchange(m_sidebarChanged, false)) {
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("sidebar changed"));
        if (changedInView()) AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("sidebar changed in view"));
        m_changedPlaces.clear();
        m_changedEverywhere = false;
    }
    if (!m_paneDrawn && m_paneView.showsPaneContent()) {
        m_paneDrawn = true;
        AppLog::shared().event(SignpostType::appLaunch, QStringLiteral("pane drawn"));
    }
}

void LaunchSignposts::rowsChanged(const QModelIndex& parent, int first)
{
    m_sidebarChanged = true;
    const QAbstractItemModel& rows = *m_sidebarList.model();
    // After an insertion this is the first new row, after a removal the row that moved up into the
    // gap. If the last of rows 0 to 4 is removed, row 4 no longer exists and row 3 is kept with
    // `below` set; if a section loses its sole row, the section itself is kept. At the top level
    // that parent is invalid, which changedInView() counts as seen.
    if (const QModelIndex at = rows.index(first, 0, parent); at.isValid()) {
        m_changedPlaces.append({ at, false });
    } else if (first > 0) {
        m_changedPlaces.append({ rows.index(first - 1, 0, parent), true });
    } else {
        m_changedPlaces.append({ parent, true });
    }
}

// Asked once the frame is drawn, when the list has laid out its rows: a spot at or above the bottom of
// the viewport was seen to change (a spot no longer in the list counts as seen).
bool LaunchSignposts::changedInView() const
{
    if (m_changedEverywhere) return true;
    const int bottom = m_sidebarList.viewport()->height();
    for (const ChangedPlace& changed : m_changedPlaces) {
        if (!changed.place.isValid()) return true;
        const QRect shown = m_sidebarList.visualRect(changed.place);
        // With a viewport 400 high, a change at 380 counts and one at 400 does not. Negative
        // positions count too, since a change above the viewport can shift the rows in it. A row
        // without a valid rectangle counts as seen.
        if (!shown.isValid() || (changed.below ? shown.bottom() : shown.top()) < bottom) return true;
    }
    return false;
}

} // namespace tessary
