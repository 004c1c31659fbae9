#pragma once
// PersonalityBundle: the pane of one sidebar item that an extension publishes (a "personality"). Its
// identifier is "<host>*<item uuid>". It owns no pane object: opening it hosts the host extension's
// pane with the item's uuid as the personality, so the extension opens on that item.
//
// While it lives it mirrors seven published values of its host (title-bar configuration, disabled
// state, pushed content, navigation title, primary title, subtitle, attributed subtitle); every
// mirrored value arrives in a later turn of the main queue, and the mirrors end when the pane goes.
// The texts and icon of the item come in through update(with:).
#include "PPBundle.h"
#include "PPExtensionBundle.h"

#include "tessary/services/SearchIndexServices.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QString>

#include <memory>

namespace tessary {

class PersonalityBundle : public SettingsBundle {
public:
    PersonalityBundle(std::shared_ptr<PPExtensionBundle> host, lodrin::extensions::SidebarItem item);
    ~PersonalityBundle() override;

    const std::shared_ptr<PPExtensionBundle> hostBundle;
    const lodrin::extensions::SidebarItem& representingItem() const { return m_representingItem; }

    // Takes the item's name, subtext and icon type; tells the sidebar cache.
    void update(const lodrin::extensions::SidebarItem& with) override;
    // The title entry of this pane: unique identifier "<host>*<uuid>*title", domain "<host>.title".
    PaneSearchEntry makeSearchItem() const;
    std::optional<PaneSearchEntry> titleSearchEntry() const override { return makeSearchItem(); }
    SettingsBundleRef personalityHost() const override { return hostBundle; }
    const lodrin::extensions::SettingsExtension* searchItemsExtension() const override
    {
        return hostBundle ? hostBundle->searchItemsExtension() : nullptr;
    }
    std::optional<lodrin::extensions::SidebarItem> representedSidebarItem() const override
    {
        return m_representingItem;
    }
    // Sends the current item after each update(with:).
    std::optional<lodrin::reactive::Publisher<lodrin::extensions::SidebarItem>>
    representedSidebarItemUpdates() const override
    {
        return m_representingItemToPublisher.publisher();
    }

    bool hasRemoteView() const override { return true; }
    // The item's own image.
    QIcon icon() const override;
    bool canLoad() const override { return true; }
    bool isSignedByKelvane() const override { return hostBundle->isSignedByKelvane(); }
    bool allowsXKelvanePravellURLScheme() const override;

    // Opens the host on this item. The caller's arguments are left as they are: the personality is
    // set on a copy.
    void instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion) override;
    void popNavigationStack() override;
    // Passed unchanged to the host.
    void apply(const OpenBundleArgumentsRef& arguments, bool skipReveal) override;

private:
    void subscribeToHost();

    lodrin::extensions::SidebarItem m_representingItem;
    lodrin::reactive::PassthroughSubject<lodrin::extensions::SidebarItem> m_representingItemToPublisher;
    lodrin::reactive::CancellableSet m_cancellables;
};

using PersonalityBundleRef = std::shared_ptr<PersonalityBundle>;

} // namespace tessary
