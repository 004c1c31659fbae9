/*
 * Answers the sidebar's questions about a pane by finding out which concrete class it is.
 * Personality items and hosts come straight from SettingsBundle's own queries; the other functions
 * cast to the personality, legacy or extension class and give none, false or a null icon when the
 * cast fails, so callers may pass a pane of another kind. The functions keep no state. Only
 * requestSidebarSections() answers through a callback, and only setEmbeddedIntoSidebar() changes a
 * pane.
 */
#include "PaneKinds.h"

#include "tessary/panes/ExtensionAttributes.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PPLegacyBundle.h"

#include "lodrin/prefpanes/LDPrefPaneBundle.h"
#include "tessary/panes/PersonalityBundle.h"
#include "tessary/panes/shared/AppLog.h"

#include <memory>

namespace tessary::panekinds {

using lodrin::extensions::SidebarItem;
using lodrin::extensions::SidebarSection;

std::optional<SidebarItem> personalityItem(const SettingsBundle& pane)
{
    return pane.representedSidebarItem();
}

SettingsBundleRef personalityHost(const SettingsBundle& pane)
{
    return pane.personalityHost();
}

std::optional<lodrin::reactive::Publisher<SidebarItem>> personalityItems(const SettingsBundle& pane)
{
    if (const auto* personality = dynamic_cast<const PersonalityBundle*>(&pane))
        return personality->representingItemToPublisher.publisher();
    return std::nullopt;
}

bool isLegacy(const SettingsBundle& pane)
{
    return dynamic_cast<const PPLegacyBundle*>(&pane) != nullptr;
}

std::optional<QString> legacyBundlePath(const SettingsBundle& pane)
{
    const auto* legacy = dynamic_cast<const PPLegacyBundle*>(&pane);
    // A legacy pane can exist without a bundle, and then it has no path to report either.
    if (!legacy || !legacy->ppBundle->bundle()) return std::nullopt;
    return legacy->ppBundle->path();
}

std::optional<QIcon> legacyIcon(const SettingsBundle& pane, IconStyle style)
{
    if (const auto* legacy = dynamic_cast<const PPLegacyBundle*>(&pane)) return legacy->icon(style);
    return std::nullopt;
}

std::optional<QStringList> hostedBundles(const SettingsBundle& pane)
{
    const auto* extension = dynamic_cast<const PPExtensionBundle*>(&pane);
    if (!extension) return std::nullopt;
    // None and an empty list differ: makeViewMenuItems() gives a pane with none its own entry, but
    // an empty list yields no entries.
    return attributeValue<QStringList>(
        extension->extension().settingsAttributes(), QString::fromLatin1(attributeKeys::hostedBundles));
}

bool providesOwnSidebarItems(const SettingsBundle& pane)
{
    // The flag alone is not enough, because requestSidebarSections() can ask extension panes only.
    return pane.providesSidebarItems && dynamic_cast<const PPExtensionBundle*>(&pane) != nullptr;
}

void requestSidebarSections(const SettingsBundleRef& pane, std::function<void(const QList<SidebarSection>&)> answer)
{
    const auto extension = std::dynamic_pointer_cast<PPExtensionBundle>(pane);
    // For another kind of pane the answer is never called, so a caller must not wait for it.
    if (!extension) return;
    // The callback holds its own copies of the answer and the identifier, so it needs neither the
    // caller's frame nor the pane when the result arrives.
    extension->service().getSidebarSections([answer = std::move(answer), id = extension->identifier](
                                                lodrin::extensions::Result<QList<SidebarSection>> result) {
        if (!result) {
            AppLog::shared().error(
                QStringLiteral("No sidebar sections from ") + id + QStringLiteral(": ") + result.error().description());
            // A failure is answered with an empty list, so the caller cannot tell it from an
            // extension without sections; only the log does.
            answer({});
            return;
        }
        answer(result.value());
    });
}

void setEmbeddedIntoSidebar(SettingsBundle& pane)
{
    if (auto* extension = dynamic_cast<PPExtensionBundle*>(&pane)) extension->isEmbeddedIntoSidebar = true;
}

QIcon overrideIcon(const SettingsBundle& pane)
{
    if (const auto* extension = dynamic_cast<const PPExtensionBundle*>(&pane)) return extension->overrideIcon;
    return QIcon();
}

} // namespace tessary::panekinds
