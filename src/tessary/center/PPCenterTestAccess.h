#pragma once
// PPCenterTestAccess: the inside of a pane center, for the center's own tests. A test reads here where
// start-up and the waiting slots stand, and takes the few steps that other code reaches only through
// discovery, an open event or a hosted pane. The application never includes this header; tests of
// other folders stage a center through tests/tessary/support/CenterStage.h.
#include "PPCenter.h"

#include "tessary/panes/PPExtensionBundle.h"

namespace tessary {

class PPCenterTestAccess {
public:
    using SettingsExtension = PPCenter::SettingsExtension;

    explicit PPCenterTestAccess(PPCenter& center)
        : m_center(center)
    {
    }

    // What the delayed start-up will ask for personality panes and availability.
    const std::optional<QList<SettingsExtension>>& initPersonalityExtensions() const
    {
        return m_center.m_initPersonalityExtensions;
    }
    const std::optional<QList<SettingsExtension>>& initConditionalExtensions() const
    {
        return m_center.m_initConditionalExtensions;
    }
    // The waiting slots.
    const std::optional<PPCenter::PendingTrustedKE>& pendingTrustedKE() const { return m_center.m_pendingTrustedKE; }
    const std::optional<PPCenter::PendingOpenURL>& pendingOpenURL() const { return m_center.m_pendingOpenURL; }
    const std::optional<bool>& showWindowWhenSidebarIsReady() const { return m_center.m_showWindowWhenSidebarIsReady; }
    // Open arguments kept for panes that wait for a sign-in.
    const QHash<QString, OpenBundleArgumentsRef>& openArgumentStash() const { return m_center.m_openArgumentStash; }
    const std::shared_ptr<PPExtensionBundle>& initialBundle() const { return m_center.m_initialBundle; }

    // The delayed start-up will not ask the personality extensions discovery found (the test answers
    // for them itself).
    void forgetPersonalityExtensions() { m_center.m_initPersonalityExtensions.reset(); }
    // Asks a personality host for its items, or a conditional extension for its availability, as the
    // delayed start-up does.
    void addPersonalityExtension(const SettingsExtension& extension) { m_center.addPersonalityExtension(extension); }
    void addConditionalExtension(const SettingsExtension& extension) { m_center.addConditionalExtension(extension); }
    // A trusted open event waits in its slot, as if it came before the sidebar was ready.
    void waitInTrustedKESlot(const QString& identifier, const OpenBundleArgumentsRef& arguments)
    {
        m_center.m_pendingTrustedKE = PPCenter::PendingTrustedKE { identifier, arguments };
    }
    // What an early open event does when it builds the initial pane before discovery reaches it.
    void adoptInitialBundle(const std::shared_ptr<PPExtensionBundle>& pane) { m_center.m_initialBundle = pane; }
    // What discovery does for an extension whose pane belongs to a container pane.
    void addEmbeddedBundle(const std::shared_ptr<PPExtensionBundle>& pane)
    {
        m_center.m_embeddedBundles.insert(pane->identifier, pane);
    }
    // What discovery does for an extension's "url_alias".
    void addURLAlias(const QString& alias, const QString& identifier)
    {
        m_center.m_urlAliases.insert(alias, identifier);
    }
    // Steps and answers that only the center itself uses.
    bool delayedInitStarted() const { return m_center.m_delayedInitStarted; }
    void delayedInit(std::optional<QList<SettingsExtension>> personalityExtensions,
        std::optional<QList<SettingsExtension>> conditionalExtensions)
    {
        m_center.delayedInit(std::move(personalityExtensions), std::move(conditionalExtensions));
    }
    void loadLegacy(std::function<void()> completion) { m_center.loadLegacy(std::move(completion)); }
    void reloadAvailablePanesForMDM() { m_center.reloadAvailablePanesForMDM(); }
    bool isDisabledByMDM(const QString& identifier) const { return m_center.isDisabledByMDM(identifier); }
    const QHash<QString, QString>& urlAliases() const { return m_center.m_urlAliases; }
    const QStringList& failedPrefPanes() const { return m_center.m_failedPrefPanes; }
    void prefPaneAvailabilityChanged(const QString& identifier, bool available)
    {
        m_center.prefPaneAvailabilityChanged(identifier, available);
    }

    // A deep link is being opened (until the window clears the mark).
    void markOpeningDeepLink() { m_center.m_openingDeepLink = true; }
    // The pane shown, as the end of a load makes it.
    void setCurrentBundleFinal(const SettingsBundleRef& bundle) { m_center.setCurrentBundleFinal(bundle); }

private:
    PPCenter& m_center;
};

} // namespace tessary
