#pragma once
// Writes settings-extension bundles for the pane-model tests: a manifest with settings attributes, a
// stand-in executable, a string table, an icon and a named image. Bundles under "/System/..." get the
// modes the trust check asks for.
#include "TempDir.h"

#include "lodrin/extensions/SettingsExtension.h"

#include <QString>
#include <QVariantMap>

namespace panefixtures {

struct ExtensionRecipe {
    QString identifier;
    QVariantMap settingsAttributes;
    // Lodrin folder that receives "<name>.extension".
    QString folder = QStringLiteral("/System/Library/Morvex/Extensions");
    // Entries of the bundle's "en" Localizable table.
    QVariantMap strings;
};

// Writes the bundle and answers its real path.
QString writeExtension(const testsupport::TempRoot& root, const ExtensionRecipe& bundleRecipe);
// Writes the bundle and opens its record (fails the test when it cannot be opened).
lodrin::extensions::SettingsExtension makeExtension(
    const testsupport::TempRoot& root, const ExtensionRecipe& bundleRecipe);

} // namespace panefixtures
