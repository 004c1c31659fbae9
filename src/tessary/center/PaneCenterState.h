#pragma once
// PaneCenterState: the pane center as its readers see it. Search, diagnostics and the sidebar follow
// the offered panes, the shown pane and the selection through it; they change the center only through
// its operations (PPCenter.h), and a reader that only reads depends on this interface alone.
//
// PPCenter implements it. Published values notify the center's objectWillChange first.
//
// Main thread.
#include "tessary/panes/PPBundle.h"
#include "tessary/panes/PaneListChange.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/SettingsExtension.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

class PaneCenterState {
public:
    virtual ~PaneCenterState() = default;

    // The panes the sidebar offers, in the order they were added (one entry per identifier). It is
    // published after every change, also one that left it as it was; availablePanesChanges() says
    // which rows changed.
    virtual const lodrin::reactive::Published<QList<SettingsBundleRef>>& availablePanes() const = 0;
    // Each change of availablePanes() as row ranges, sent after the list is published.
    virtual lodrin::reactive::Publisher<PaneListChange> availablePanesChanges() const = 0;
    // The pane shown in the detail area.
    virtual const lodrin::reactive::Published<SettingsBundleRef>& currentBundleFinal() const = 0;
    // The pane the center was last asked to select.
    virtual const std::optional<QString>& selectedBundleID() const = 0;
    // Panes disabled by policy or by a device-management request, by identifier.
    virtual const QHash<QString, SettingsBundleRef>& ppDisabledBundleMap() const = 0;
    // The extensions that discovery admitted (their path and trust checks passed), in the order found;
    // none until discovery has examined them all.
    virtual const lodrin::reactive::Published<std::optional<QList<lodrin::extensions::SettingsExtension>>>&
    admittedExtensions() const = 0;
};

} // namespace tessary
