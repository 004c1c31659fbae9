// Loading the legacy preference panes through the platform's loader.
#include "PPCenter.h"

#include "tessary/panes/PPLegacyBundle.h"

#include "lodrin/prefpanes/LDPrefPanesCenter.h"

namespace tessary {

bool PPCenter::isAdmittedLegacyPane(const lodrin::prefpanes::LDPrefPaneBundle& bundle)
{
    if (!bundle.isKelvane()) return true;
    const auto identifier = bundle.identifier();
    return identifier && *identifier == QStringLiteral("com.kelvane.Brevanto");
}

void PPCenter::loadLegacy(std::function<void()> completion)
{
    auto& loader = prefPanesCenter();
    // The loader calls back on the main thread once its list is up to date.
    loader.loadPreferencePanes(m_lifetime.guarded([this, &loader, completion = std::move(completion)] {
        QList<SettingsBundleRef> kept;
        for (const auto& ppBundle : loader.orderedPrefPanes()) {
            if (!ppBundle) continue;
            auto legacy = PPLegacyBundle::create(ppBundle);
            if (!legacy) continue;
            if (isAdmittedLegacyPane(*ppBundle)) kept.append(legacy);
        }
        mainTask([this, kept, completion] {
            // A pane that the administrator's policy disables joins the list marked, like an extension.
            for (const auto& pane : kept) {
                if (m_ppBundleMap.contains(pane->identifier)) continue;
                if (isDisabledByMDM(pane->identifier)) setPolicyDisabled(pane, true);
            }
            addPanes(kept);
            indexLegacyPanes(kept);
            if (completion) completion();
        });
    }));
}

} // namespace tessary
