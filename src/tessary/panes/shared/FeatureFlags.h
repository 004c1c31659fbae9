#pragma once
// The application's feature switches. Answers come from the platform at every check; nothing is
// cached here, so a switch turned on or off is seen by the next check.
#include <QHash>
#include <QString>

namespace tessary {

enum class FeatureFlags { olvarin, newTopLevelOrder, semanticSearch, extensible_enablement };

struct FeatureKey {
    const char* domain;
    const char* feature;
};

FeatureKey featureKey(FeatureFlags flag);
bool isEnabled(FeatureFlags flag);

// Ties a few pane identifiers to a switch of their own.
class FFManager {
public:
    struct FFKey {
        const char* domain;
        const char* feature;
        bool hideInSidebar;
    };

    static FFManager& shared();

    // Whether the switch of the pane is on; false for a pane without a switch.
    bool isEnabled(const QString& identifier) const;
    // Whether the pane leaves the sidebar: its switch is on and its row says so.
    bool hideInSidebar(const QString& identifier) const;

    const QHash<QString, FFKey>& map() const { return m_map; }

private:
    FFManager();
    QHash<QString, FFKey> m_map;
};

} // namespace tessary
