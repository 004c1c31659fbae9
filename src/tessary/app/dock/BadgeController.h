#pragma once
// BadgeController: the attention badges of sidebar rows.
//
// Another program keeps "AttentionPrefBundleIDs" in the application's preference domain
// "com.kelvane.pravell": a dictionary from pane identifier to count (Tessary only reads it). update()
// sets each count as the badge of the first row of the full sidebar with that identifier; a pane
// embedded in a container pane adds its count to the container's row (the total replaces what the
// container's own identifier set); a legacy pane identifier counts for the extension that replaced
// it (ExtensionMap's legacy identifiers), or for that extension's container. An identifier seen once
// stays known with the count 0 when it leaves the dictionary, so that its badge is cleared. A missing
// value, or one that is not such a dictionary, is logged ("attentionBundleIDs is missing.") and
// changes no badge.
//
// The controller is made by the pane center's final readiness call (through AppServices'
// updateBadge()), which runs the first update. From then on the distributed notification
// "com.kelvane.pravell.refreshdocktile" of this user's processes (the dock-menu cache posts it after
// each write) refreshes it: the domain is synchronised with its files and the badges updated again.
// The notification carries nothing that is used; a burst of them is one refresh, made refreshDelay
// (dispatch clock) after the first. An update runs whole in one turn of the main thread, so two never
// interleave and the newest value read is the one shown.
//
// Main thread.
#include "tessary/sidebar/model/Sidebar.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/notify/Notify.h"

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tessary {

class ExtensionMap;

class BadgeController {
public:
    // What the controller reads.
    struct Sources {
        // The full sidebar, sections in order.
        std::function<QList<PPSiderbarSectionRef>()> sidebarList;
        // The container pane of an embedded pane, or none.
        std::function<std::optional<QString>(const QString&)> containerBundleID;
        // Legacy pane identifiers and their extensions. Not owned.
        ExtensionMap* extensionMap = nullptr;
        QString domain = QStringLiteral("com.kelvane.pravell");
    };

    static constexpr const char* attentionKey = "AttentionPrefBundleIDs";
    static constexpr auto refreshDelay = std::chrono::milliseconds(100);

    // The process-wide controller over the shared sidebar, pane center and legacy map, made on first
    // use and kept for the process.
    static BadgeController& shared();

    explicit BadgeController(Sources sources);
    BadgeController(const BadgeController&) = delete;
    BadgeController& operator=(const BadgeController&) = delete;

    // Every identifier seen since the controller was made, with its latest count, in identifier order
    // (the order in which update() applies them).
    const QMap<QString, qint64>& attentionBundleIDs() const { return m_attentionBundleIDs; }

    // Reads the preference as it is known now and sets the badges.
    void update();
    // Synchronises the domain with its files, then updates; requests that come while one waits join it.
    void refresh();

private:
    // The value of the preference; none when it is missing or malformed.
    std::optional<QMap<QString, qint64>> readAttention() const;

    Sources m_sources;
    QMap<QString, qint64> m_attentionBundleIDs;
    lodrin::dispatch::Timer m_refreshTimer;
    lodrin::notify::Observation m_observation;
};

} // namespace tessary
