#pragma once
// PaneCenterServices: what the pane model (the kinds of SettingsBundle, the host delegate, the
// install assistant) asks of the pane center. PPCenter implements it and installs itself when it is
// made (tessary/center/PPCenter.h); no other subsystem implements it.
//
// The other subsystems talk to PPCenter directly, not through this interface:
//   - read-only published values: availablePanes() (the sidebar's rows) with availablePanesChanges()
//     (the same list's changes as row ranges, PaneListChange.h), currentBundleFinal() (the pane shown),
//     selectedBundleID(), ppDisabledBundleMap(), finishedExtendedAppLaunch(), sidebarIsReady(),
//     usesLegacyWidth(), pendingURLOpenedBundleID(), navigationStackChanges(), historyNavigationEvents();
//   - operations: select(), openURL(), isSelectable(), setSidebarReady(), setUndoManager(),
//     resetPendingURLOpenedBundleID(), installAssistant(), updateSidebar(forRemoved).
// Services.h says how implementations are installed and checked at start-up.
//
// Main thread.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "NullService.h"

namespace lodrin::extensions {
struct SidebarItem;
}
namespace lodrin::ui {
class UndoManager;
}

namespace tessary {

class SettingsBundle;
using SettingsBundleRef = std::shared_ptr<SettingsBundle>;
class OpenBundleArguments;
using OpenBundleArgumentsRef = std::shared_ptr<OpenBundleArguments>;

class PaneCenterServices {
public:
    virtual ~PaneCenterServices() = default;

    // Hosting. A pane's hosting began: it is shown.
    virtual void bundleDidBeginHosting(const SettingsBundleRef& bundle) = 0;
    // A pane's instantiation ended without showing the pane (it could not be loaded, its pane object
    // failed to select or did not answer in time). Exactly one of this and the completion handed to
    // instantiate() comes for each instantiation.
    virtual void bundleDidFailToInstantiate(const SettingsBundleRef& bundle, const QString& reason) = 0;
    // The hosting of a pane ended with an error (its extension crashed, did not start or did not show
    // its page in time), before or after it began; `message` is what the user is to be told.
    virtual void bundleHostingDidFail(const SettingsBundleRef& bundle, const QString& message) = 0;
    virtual void navigationStackDidChange(const SettingsBundleRef& bundle) = 0;

    // Lookups and selection.
    virtual SettingsBundleRef bundle(const std::optional<QString>& identifier, bool prefixMatch) = 0;
    virtual void select(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef& arguments) = 0;
    virtual QString initialBundleID() const = 0;

    // The panes an extension reports: its sidebar items, its availability.
    virtual void updateSidebar(
        const QList<lodrin::extensions::SidebarItem>& items, const QString& identifier, bool updateSX)
        = 0;
    virtual void setPane(const SettingsBundleRef& bundle, bool available) = 0;
    // A device-management request handed over by a trusted extension.
    virtual void process(const QVariantMap& request) = 0;

    // The window's undo manager; none while there is no window.
    virtual lodrin::ui::UndoManager* undoManager() const = 0;

    // Installing legacy panes (real paths): an install ended with the bundle at `path`; a bundle that
    // is already installed at `path` is to be opened.
    virtual void installDidFinish(const QString& bundleID, const QString& path) = 0;
    virtual void openInstalledPane(const QString& bundleID, const QString& path) = 0;
};

// Answers while no pane center exists: no panes, nothing selected, "com.kelvane.Appearance-Settings.extension"
// as the initial pane, no undo manager; every report is dropped.
class NullPaneCenterServices final : public PaneCenterServices, private NullService {
public:
    NullPaneCenterServices()
        : NullService("PaneCenterServices")
    {
    }
    void bundleDidBeginHosting(const SettingsBundleRef&) override { reportMissing(); }
    void bundleDidFailToInstantiate(const SettingsBundleRef&, const QString&) override { reportMissing(); }
    void bundleHostingDidFail(const SettingsBundleRef&, const QString&) override { reportMissing(); }
    void navigationStackDidChange(const SettingsBundleRef&) override { reportMissing(); }
    SettingsBundleRef bundle(const std::optional<QString>&, bool) override;
    void select(const std::optional<QString>&, const OpenBundleArgumentsRef&) override { reportMissing(); }
    QString initialBundleID() const override;
    void updateSidebar(const QList<lodrin::extensions::SidebarItem>&, const QString&, bool) override
    {
        reportMissing();
    }
    void setPane(const SettingsBundleRef&, bool) override { reportMissing(); }
    void process(const QVariantMap&) override { reportMissing(); }
    lodrin::ui::UndoManager* undoManager() const override;
    void installDidFinish(const QString&, const QString&) override { reportMissing(); }
    void openInstalledPane(const QString&, const QString&) override { reportMissing(); }
};

} // namespace tessary
