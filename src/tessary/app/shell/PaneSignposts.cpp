/*
 * Writes a signpost when the window draws a pane's own content and when a hosted pane reveals an
 * anchor. The pane's event waits for a drawn frame, so it marks the drawing and not the choice of
 * the pane.
 */
#include "PaneSignposts.h"

#include "PreferencePaneView.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Window.h"

namespace tessary {

namespace {

void writeEvent(const char* name, const QString& message)
{
    const lodrin::log::Signposter& signposter = AppLog::shared().signposter();
    if (!signposter.isEnabled()) return;
    signposter.write(lodrin::log::SignpostKind::Event, name, lodrin::log::Signposter::exclusiveID, "%{public}s",
        { message.toStdString() });
}

} // namespace

PaneSignposts::PaneSignposts(lodrin::ui::Window& window, const PreferencePaneView& paneView)
    : QObject(&window)
    , m_paneView(paneView)
{
    // Decided once, at construction: if signposts are off now, nothing is connected and this
    // object stays silent.
    if (!AppLog::shared().signposter().isEnabled()) return;
    connect(&window, &lodrin::ui::Window::drawn, this, &PaneSignposts::windowDrawn);
    connect(lodrin::extensions::SettingsExtensionHostViewController::shared().get(),
        &lodrin::extensions::SettingsExtensionHostViewController::anchorRevealed, this,
        [](const QString& page, const QString& row) { writeEvent(anchorRevealedName, page + QLatin1Char(' ') + row); });
}

PaneSignposts::~PaneSignposts() = default;

void PaneSignposts::windowDrawn()
{
    const SettingsBundleRef& shown = m_paneView.bundle();
    // Frames without a pane's own content leave m_lastDrawn as it is. Pane A, a frame without
    // content, then A again gives one event; A, B, A gives three.
    if (!shown || !m_paneView.showsPaneContent() || shown->identifier == m_lastDrawn) return;
    m_lastDrawn = shown->identifier;
    writeEvent(paneShownName, m_lastDrawn);
}

} // namespace tessary
