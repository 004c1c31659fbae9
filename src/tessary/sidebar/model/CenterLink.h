#pragma once
// Everything the sidebar model reads of and asks from the pane center, in one place.
//
// Main thread.
#include "tessary/center/PPCenter.h"
#include "tessary/panes/PaneListChange.h"

#include "lodrin/core/reactive/Reactive.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

class SidebarServices;

class CenterLink {
public:
    using Source = PPCenter::openURLSource;

    explicit CenterLink(PPCenter& center)
        : m_center(center)
    {
    }

    PPCenter& center() const { return m_center; }

    // The offered panes now, and each change of them as row ranges.
    QList<SettingsBundleRef> availablePanes() const;
    lodrin::reactive::Publisher<PaneListChange> availablePanesChanges() const;
    // The pane shown in the detail area: the current one at subscription, then each change.
    lodrin::reactive::Publisher<SettingsBundleRef> currentBundleFinal() const;
    // Panes reached through the history, once loaded.
    lodrin::reactive::Publisher<QString> historyNavigationEvents() const;
    // Whether start-up is complete (PPCenter::startUpIsComplete()): now, and at subscription and when it
    // becomes so.
    bool startUpIsComplete() const;
    lodrin::reactive::Publisher<bool> startUpCompletion() const;

    SettingsBundleRef currentBundle() const;
    // The pane the center was last asked to select.
    std::optional<QString> selectedBundleID() const;
    QString initialBundleID() const;
    std::optional<QString> containerBundleID(const QString& forEmbedded) const;
    // A pane shown inside a container pane; null when none.
    SettingsBundleRef embeddedPane(const QString& identifier) const;
    // A registered pane; null when none.
    SettingsBundleRef registeredPane(const QString& identifier) const;
    // Every pane shown inside a container pane, and every registered pane, by identifier.
    QHash<QString, SettingsBundleRef> embeddedPanes() const;
    QHash<QString, SettingsBundleRef> registeredPanes() const;

    // Selects a pane; false when the center did not take the request.
    bool select(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments) const;
    // `answer` hears how the request ended (none when it was carried out, else why not).
    void openURL(const QString& url, Source source, const PPCenter::TrustedKEReply& answer = {}) const;
    void navigationStackDidChange(const SettingsBundleRef& bundle) const;

    // Installs the sidebar as the pane model's SidebarServices, and takes it back.
    static void install(SidebarServices* sidebar);
    static void uninstall(const SidebarServices* sidebar);

private:
    PPCenter& m_center;
};

} // namespace tessary
