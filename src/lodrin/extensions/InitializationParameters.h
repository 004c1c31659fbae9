#pragma once
// What the application tells an extension when it begins hosting it.
#include "lodrin/extensions/NavigationToken.h"

#include <QCborMap>
#include <QString>

#include <optional>

namespace lodrin::extensions {

struct InitializationParameters {
    // The sidebar item (personality) the pane was opened for.
    std::optional<QString> itemIdentifier;
    // The element to reveal once the page is shown.
    std::optional<QString> anchor;
    // The page to show instead of the root page.
    std::optional<SettingsNavigationPath> navigationPath;
    // The width the application gives the page, in device-independent pixels; none: the host view's.
    std::optional<double> contentWidth;
    // The scene to host; none for the extension's main pane.
    std::optional<QString> role;

    bool operator==(const InitializationParameters&) const = default;

    QCborMap toCbor() const;
    static std::optional<InitializationParameters> fromCbor(const QCborValue& value);
};

} // namespace lodrin::extensions
