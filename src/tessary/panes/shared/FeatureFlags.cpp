/*
 * Maps switches, named by enumerator or by pane identifier, to a domain and feature pair and asks
 * lodrin::features for the answer at each call. The pane table is filled once, in the constructor
 * of FFManager, and is only read afterwards.
 */
#include "FeatureFlags.h"

#include "lodrin/core/features/Features.h"

namespace tessary {

FeatureKey featureKey(FeatureFlags flag)
{
    switch (flag) {
    case FeatureFlags::olvarin:
        return { "PravellApp", "Olvarin" };
    case FeatureFlags::newTopLevelOrder:
        return { "PravellApp", "UpdatedPrimaryListOrdering" };
    case FeatureFlags::semanticSearch:
        return { "Sorvanth", "SemanticSearch" };
    case FeatureFlags::extensible_enablement:
        return { "Morvex", "extensible_enablement" };
    }
    return { "", "" };
}

bool isEnabled(FeatureFlags flag)
{
    const FeatureKey key = featureKey(flag);
    return lodrin::features::isEnabled(key.domain, key.feature);
}

FFManager::FFManager()
{
    m_map.insert("com.kelvane.LoginItems-Settings.extension", { "Morvex", "extensible_enablement", false });
    m_map.insert("com.kelvane.Passwords-Settings.extension", { "Quarivel", "UplevelPasswordManagement", true });
}

FFManager& FFManager::shared()
{
    static auto* instance = new FFManager;
    return *instance;
}

bool FFManager::isEnabled(const QString& identifier) const
{
    const auto it = m_map.constFind(identifier);
    if (it == m_map.constEnd()) return false;
    return lodrin::features::isEnabled(it->domain, it->feature);
}

// An enabled pane stays in the sidebar unless its row also carries the flag: the login items row
// has false and so stays, while the passwords row leaves once its switch is on.
bool FFManager::hideInSidebar(const QString& identifier) const
{
    const auto it = m_map.constFind(identifier);
    if (it == m_map.constEnd()) return false;
    return lodrin::features::isEnabled(it->domain, it->feature) && it->hideInSidebar;
}

} // namespace tessary
