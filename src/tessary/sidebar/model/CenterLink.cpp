/*
 * Forwards what the sidebar model reads and asks to the pane center, and keeps no state beyond the
 * reference to it. Start-up completion and the list of panes are offered both as a value read now
 * and as a publisher, so a caller can take the first and then listen to the second. Lookups of one
 * pane go through the center's maps. Installing the sidebar's services goes round the center
 * altogether.
 */
#include "CenterLink.h"

#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/services/Services.h"

namespace tessary {

QList<SettingsBundleRef> CenterLink::availablePanes() const
{
    return m_center.availablePanes().get();
}

lodrin::reactive::Publisher<PaneListChange> CenterLink::availablePanesChanges() const
{
    return m_center.availablePanesChanges();
}

lodrin::reactive::Publisher<SettingsBundleRef> CenterLink::currentBundleFinal() const
{
    return m_center.currentBundleFinal().publisher();
}

lodrin::reactive::Publisher<QString> CenterLink::historyNavigationEvents() const
{
    return m_center.historyNavigationEvents();
}

bool CenterLink::startUpIsComplete() const
{
    return m_center.startUpIsComplete().get();
}

lodrin::reactive::Publisher<bool> CenterLink::startUpCompletion() const
{
    return m_center.startUpIsComplete().publisher();
}

SettingsBundleRef CenterLink::currentBundle() const
{
    return m_center.currentBundle();
}

std::optional<QString> CenterLink::selectedBundleID() const
{
    return m_center.selectedBundleID();
}

QString CenterLink::initialBundleID() const
{
    return m_center.initialBundleID();
}

std::optional<QString> CenterLink::containerBundleID(const QString& forEmbedded) const
{
    return m_center.containerBundleID(forEmbedded);
}

// An unknown identifier gives the map's default value, a null reference, so the caller has to test
// the result before using it.
SettingsBundleRef CenterLink::embeddedPane(const QString& identifier) const
{
    return m_center.embeddedBundles().value(identifier);
}

SettingsBundleRef CenterLink::registeredPane(const QString& identifier) const
{
    return m_center.ppBundleMap().value(identifier);
}

QHash<QString, SettingsBundleRef> CenterLink::embeddedPanes() const
{
    // The result is a separate copy, so a caller can go through it while the center's own map
    // changes.
    QHash<QString, SettingsBundleRef> panes;
    const auto& embedded = m_center.embeddedBundles();
    for (auto it = embedded.cbegin(); it != embedded.cend(); ++it)
        panes.insert(it.key(), it.value());
    return panes;
}

QHash<QString, SettingsBundleRef> CenterLink::registeredPanes() const
{
    return m_center.ppBundleMap();
}

bool CenterLink::select(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments) const
{
    return m_center.selectBundle(bundleID, arguments);
}

void CenterLink::openURL(const QString& url, Source source, const PPCenter::TrustedKEReply& answer) const
{
    // The sidebar has no value for the second argument and passes it empty.
    m_center.openURL(url, std::nullopt, source, answer);
}

void CenterLink::navigationStackDidChange(const SettingsBundleRef& bundle) const
{
    m_center.navigationStackDidChange(bundle);
}

void CenterLink::install(SidebarServices* sidebar)
{
    // Static like uninstall(): no center is touched, so neither call needs a CenterLink object.
    setSidebarServices(sidebar);
}

void CenterLink::uninstall(const SidebarServices* sidebar)
{
    uninstallSidebarServices(sidebar);
}

} // namespace tessary
