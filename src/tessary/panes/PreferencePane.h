#pragma once
// The interface through which Tessary talks to the pane object of a loaded pane, whatever its kind:
// LegacyPreferencePane adapts a legacy pane plug-in's object, SettingsPane a hosted extension's
// settings object. Every operation must be provided (some may do nothing).
#include "lodrin/extensions/KEDescCodable.h"
#include "lodrin/extensions/NavigationToken.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessary {

class PreferencePane {
public:
    virtual ~PreferencePane() = default;

    virtual void willResignActive() = 0;
    virtual void willUnselect() = 0;
    virtual void didUnselect() = 0;
    // Rebuild the main view before it is shown again; the callback reports the outcome (an error
    // text, or none).
    virtual void reloadMainView(std::function<void(std::optional<QString> error)> completion) = 0;
    virtual void popNavigationStack() = 0;
    // The pane is about to be shown; the callback says it is ready.
    virtual void willSelect(std::function<void(bool)> completion) = 0;
    // May the pane be left? The answer may come later.
    virtual void shouldUnselect(std::function<void(bool)> reply) = 0;
    virtual void revealElement(const QString& key) = 0;
    virtual void handleOpenParameter(const lodrin::extensions::KEDescCodable& parameter) = 0;
    virtual void openDocument(const QUrl& url) = 0;
    virtual void setNavigation(const lodrin::extensions::SettingsNavigationPath& path) = 0;
    virtual void undoLast() = 0;
};

} // namespace tessary
