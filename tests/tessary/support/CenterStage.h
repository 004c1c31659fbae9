#pragma once
// CenterStage: puts a real pane center into the states that the tests of its readers (sidebar, window,
// history, search) start from, where the application gets there only through discovery, an open event
// or a hosted pane. It takes only those steps; the center's own tests see its inside through
// PPCenterTestAccess, which no other folder's test uses.
#include "tessary/center/PPCenter.h"
#include "tessary/center/PPCenterTestAccess.h"
#include "tessary/panes/PPExtensionBundle.h"

#include <memory>
#include <optional>

namespace testfakes {

class CenterStage {
public:
    explicit CenterStage(tessary::PPCenter& center)
        : m_center(center)
    {
    }

    // The pane is shown, as the end of its load makes it.
    void show(const tessary::SettingsBundleRef& pane) { access().setCurrentBundleFinal(pane); }
    // The pane belongs to a container pane, as discovery records an extension's "hosted_bundles".
    void addEmbeddedPane(const std::shared_ptr<tessary::PPExtensionBundle>& pane) { access().addEmbeddedBundle(pane); }
    // A deep link is being opened (until the window clears the mark).
    void markOpeningDeepLink() { access().markOpeningDeepLink(); }
    // The open request that waits for the sidebar to be ready, if any.
    std::optional<tessary::PPCenter::PendingOpenURL> waitingOpenURL() const
    {
        return tessary::PPCenterTestAccess(m_center).pendingOpenURL();
    }

private:
    tessary::PPCenterTestAccess access() const { return tessary::PPCenterTestAccess(m_center); }
    tessary::PPCenter& m_center;
};

} // namespace testfakes
