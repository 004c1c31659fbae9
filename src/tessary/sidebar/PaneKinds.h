#pragma once
// What the sidebar asks of a pane beyond SettingsBundle's common queries: a personality pane's item
// and host, an extension pane's hosted panes and own sidebar sections, a legacy pane's sized icon.
// The questions are answered here, in one place, from the pane's kind.
//
// Main thread.
#include "tessary/panes/IconStyle.h"
#include "tessary/panes/PPBundle.h"

#include "lodrin/extensions/SidebarItem.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary::panekinds {

// The sidebar item a personality pane stands for; none for other panes.
std::optional<lodrin::extensions::SidebarItem> personalityItem(const SettingsBundle& pane);
// The extension pane that hosts a personality pane; none for other panes.
SettingsBundleRef personalityHost(const SettingsBundle& pane);
// Publishes each new item of a personality pane (on the main thread); none for other panes.
std::optional<lodrin::reactive::Publisher<lodrin::extensions::SidebarItem>> personalityItems(
    const SettingsBundle& pane);

bool isLegacy(const SettingsBundle& pane);
// The real path of a legacy pane's bundle folder, when its loader record has a bundle; none for other
// panes.
std::optional<QString> legacyBundlePath(const SettingsBundle& pane);
// A legacy pane's icon at the size of a style; none for other panes or without icon.
std::optional<QIcon> legacyIcon(const SettingsBundle& pane, IconStyle style);

// The identifiers an extension pane lists under "hosted_bundles"; none when it is no extension pane or
// the attribute is absent or not a list of strings.
std::optional<QStringList> hostedBundles(const SettingsBundle& pane);

// Whether the pane is an extension that publishes sidebar items of its own.
bool providesOwnSidebarItems(const SettingsBundle& pane);
// Asks such an extension for its sidebar sections; the answer (empty on failure) arrives on the main
// thread in a later turn. Nothing happens for another pane.
void requestSidebarSections(
    const SettingsBundleRef& pane, std::function<void(const QList<lodrin::extensions::SidebarSection>&)> answer);
void setEmbeddedIntoSidebar(SettingsBundle& pane);

// The image an extension pane shows in place of its own icon (null when none or another kind).
QIcon overrideIcon(const SettingsBundle& pane);

} // namespace tessary::panekinds
