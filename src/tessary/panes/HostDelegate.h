#pragma once
// PPExtensionBundle::HostDelegate: what a hosted settings extension talks back to. An extension
// pane creates one for each hosting of its extension (the shared host view controller) and one for
// each subpane it opens (a host view controller of its own); the controller keeps it while it hosts.
//
// The delegate turns the extension's messages into changes of the pane's published values, history
// entries, requests to the pane center, undo actions of the window's undo manager, the application
// alert (a failed hosting of the pane goes to the pane center, which tells the user),
// quit-transaction clean-up and analytics reports. Changes run in main-queue turns of their own, in
// the order the messages came.
//
// A subpane's delegate acts on the pane that shows the subpane (titles, subtitle, title bar, history
// questions), with these differences: its navigation changes are only logged (the pane keeps its own
// token, so leaving the subpane records the pane's page); its undo actions target the subpane and
// undo in the subpane's extension; "remove all undo actions" and the end of its hosting remove the
// subpane's undo actions only; the end of its hosting leaves the pane's quit transactions alone.
// Likewise a pane's "remove all undo actions" removes that pane's actions only.
#include "PPExtensionBundle.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/extensions/SettingsHostDelegate.h"

#include <memory>
#include <optional>

namespace tessary {

class PPExtensionBundle::HostDelegate final : public lodrin::extensions::SettingsHostDelegate {
public:
    // The delegate of the pane's own hosting, opened for `instantiatedPersonality` (none without one).
    HostDelegate(std::shared_ptr<PPExtensionBundle> bundle, std::optional<QString> instantiatedPersonality);
    // The delegate of a subpane that `controller` hosts inside `bundle`.
    HostDelegate(std::shared_ptr<PPExtensionBundle> bundle,
        const std::shared_ptr<lodrin::extensions::SettingsExtensionHostViewController>& controller);
    // A delegate of the pane's own hosting counts as a hosting of the pane until the hosting ends (or
    // the delegate goes without having heard it end).
    ~HostDelegate() override;

    const std::shared_ptr<PPExtensionBundle> bundle;
    const std::optional<QString> instantiatedPersonality;

    bool isSubpane() const { return m_subpaneTarget != nullptr; }
    // What this delegate's undo actions are registered for: the pane, or the subpane's controller.
    const void* undoTarget() const;

    // SettingsHostProtocol
    void updateAccessoryView(
        const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data) override;
    void updateTitlebar(const lodrin::extensions::TitlebarConfiguration& config) override;
    void switchTo(const QString& target, const std::optional<QString>& arguments) override;
    void displayScene(const QString& sceneName, const QString& extensionIdentifier, const std::optional<QString>& title,
        std::function<void(bool)> completion) override;
    void signal(const QString& milestone) override;

    // SettingsPrivateHostProtocol
    void navigationStackDidChange(const lodrin::extensions::NavigationToken& token) override;
    void navigationTitleDidChange(const std::optional<QString>& title) override;
    void navigationSubtitleDidChange(const std::optional<QString>& subtitle) override;
    void signal(const QString& extensionID, const QString& milestone) override;
    void didBeginHosting() override;
    void didEndHosting(const std::optional<lodrin::extensions::ExtensionError>& error) override;

    // SettingsUndoHostProtocol
    void registerUndoAction(const QString& label, const QString& uuid, const QString& urlString) override;
    void removeAllUndoActions() override;

    // SettingsHostNavigationProtocol
    void requestNavigationPathsFromHistory(
        std::function<void(QList<lodrin::extensions::SettingsNavigationPath>)> reply) override;
    void removeNavigation(const QList<lodrin::extensions::SettingsNavigationPath>& paths) override;

private:
    // The subpane's controller (weak: the controller owns this delegate) and its address, the undo
    // target of the subpane; both none for the pane's own hosting.
    std::weak_ptr<lodrin::extensions::SettingsExtensionHostViewController> m_subpane;
    const void* m_subpaneTarget = nullptr;
    // The pane's own hosting has not ended yet.
    bool m_hosting = false;

    void endPaneHosting();
};

} // namespace tessary
