#pragma once
// SettingsPane: the pane object of an extension pane. It wraps the settings object that a hosted
// extension hands over when its hosting begins, and turns the pane-object operations the rest of the
// application calls into the settings object's optional messages.
//
// Every message is sent only after the settings object says it answers it (asked anew at each call);
// one it does not answer is skipped silently. The selection handshakes do not reach the extension:
// an extension pane can always be left, and its view is ready once its hosting began. Main thread.
#include "PreferencePane.h"

#include "lodrin/extensions/SettingsObject.h"

#include <memory>

namespace tessary {

class SettingsPane final : public PreferencePane {
public:
    explicit SettingsPane(std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol> settingsObject);

    const std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol> settingsObject;

    // Trace entry, then popNavigationStack when answered.
    void popNavigationStack() override;
    // Entry with the path, then setNavigationWithPath: when answered.
    void setNavigation(const lodrin::extensions::SettingsNavigationPath& path) override;
    // Trace entry, then undoLast when answered.
    void undoLast() override;

    // Nothing: the extension hears of it from its hosting.
    void willResignActive() override { }
    void willUnselect() override { }
    void didUnselect() override { }
    // Legacy panes only: never answered here.
    void reloadMainView(std::function<void(std::optional<QString>)>) override { }
    void willSelect(std::function<void(bool)>) override { }
    // Always true, before returning.
    void shouldUnselect(std::function<void(bool)> reply) override;

    void revealElement(const QString& key) override;
    void handleOpenParameter(const lodrin::extensions::KEDescCodable& parameter) override;
    void openDocument(const QUrl& url) override;
};

} // namespace tessary
