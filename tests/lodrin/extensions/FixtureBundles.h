#pragma once
// Writes extension bundles for tests: a manifest, the test extension's executable and its settings.
#include <QString>
#include <QVariantMap>

namespace fixtures {

struct BundleRecipe {
    QString folder; // real path of the folder that receives "<name>.extension"
    QString name;
    QString identifier;
    QString mode = QStringLiteral("normal");
    QString extraConfig; // more "key=value" lines of Resources/fixture.conf
    QVariantMap settingsAttributes;
    QString executable = QStringLiteral("bin/test-extension");
    QString extensionPoint = QStringLiteral("com.kelvane.Settings.extension.ui");
};

// The bundle's real path. The executable is a copy of the test extension.
QString writeBundle(const BundleRecipe& bundleRecipe);
// Writes a property list (XML) to a file, creating its folders.
void writePlist(const QString& path, const QVariant& value);
// The test extension executable built with the tests.
QString testExtensionPath();

} // namespace fixtures
