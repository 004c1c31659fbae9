// Trusted open events: an inter-application open event that names a pane by identifier.
#include "PPCenter.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

namespace tessary {

namespace {
const QString kFollowUpExtension = QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension");
} // namespace

bool PPCenter::handleTrustedKE(const QString& open, const OpenBundleArgumentsRef& arguments)
{
    auto& log = AppLog::shared();
    log.info(QString());
    if (!m_sidebarIsReady) {
        m_pendingTrustedKE = PendingTrustedKE { open, arguments };
        return false;
    }
    log.log(QStringLiteral("requested BundleID ") + open);

    // The pane that stands for the identifier: the registered pane as the list of available panes
    // shows it; failing that (only for identifiers nobody registered) the pane whose identifier begins
    // it, then the host of a personality identifier.
    SettingsBundleRef found;
    if (const SettingsBundleRef registered = m_ppBundleMap.value(open)) {
        found = availablePane(registered);
    } else {
        if (hostIdentifier(open) == kFollowUpExtension) return false;
        found = availablePane(bundle(std::optional<QString>(open), true));
        if (!found) {
            if (const auto host = hostIdentifierIfComposite(open)) found = m_ppBundleMap.value(*host);
        }
    }

    if (found) {
        m_pendingTrustedKE.reset();
        if (!isSelectable(found->identifier)) return false;
        setPane(found, true);
        select(found->identifier, arguments);
        return true;
    }

    const auto container = containerBundleID(open);
    if (!container) return false;
    m_pendingTrustedKE.reset();
    if (!isSelectable(*container)) return false;
    if (const SettingsBundleRef pane = m_ppBundleMap.value(*container)) setPane(pane, true);
    select(open, arguments);
    return true;
}

} // namespace tessary
