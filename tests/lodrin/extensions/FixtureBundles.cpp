/*
 * Builds extension bundles on disk for the tests. writeBundle() turns a recipe into a folder with
 * a manifest, an executable and a settings file; it writes the manifest through writePlist() and
 * copies the program that testExtensionPath() names.
 */
#include "FixtureBundles.h"

#include "lodrin/core/plist/Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fixtures {

QString testExtensionPath()
{
    // The path is compiled in through a macro that the build has to define.
    return QStringLiteral(LODRIN_TEST_EXTENSION_PATH);
}

void writePlist(const QString& path, const QVariant& value)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(lodrin::plist::writeXml(value));
}

QString writeBundle(const BundleRecipe& bundleRecipe)
{
    const QString path = bundleRecipe.folder + QLatin1Char('/') + bundleRecipe.name + QStringLiteral(".extension");
    QDir().mkpath(path + QStringLiteral("/Resources"));
    QVariantMap attributes;
    // An empty map leaves the key out altogether, which lets a test cover a bundle without
    // settings attributes.
    if (!bundleRecipe.settingsAttributes.isEmpty())
        attributes.insert(QStringLiteral("SettingsExtensionAttributes"), bundleRecipe.settingsAttributes);
    const QVariantMap manifest {
        { QStringLiteral("LDBundleIdentifier"), bundleRecipe.identifier },
        { QStringLiteral("LDBundleName"), bundleRecipe.name },
        { QStringLiteral("LDBundleExecutable"), bundleRecipe.executable },
        { QStringLiteral("LDExtension"),
            QVariantMap { { QStringLiteral("LDExtensionPointIdentifier"), bundleRecipe.extensionPoint },
                { QStringLiteral("LDExtensionAttributes"), attributes } } },
    };
    writePlist(path + QStringLiteral("/Info.plist"), manifest);
    const QString exe = path + QLatin1Char('/') + bundleRecipe.executable;
    // A recipe may name an absolute path or one with ".." to test its refusal. Copying then could
    // write outside the bundle, for instance over the executable of a neighbour, so only the
    // manifest mentions it.
    if (!bundleRecipe.executable.startsWith(QLatin1Char('/'))
        && !bundleRecipe.executable.contains(QStringLiteral(".."))) {
        QDir().mkpath(QFileInfo(exe).path());
        // QFile::copy() does not overwrite, and tests write the same bundle more than once.
        QFile::remove(exe);
        QFile::copy(testExtensionPath(), exe);
    }
    QFile conf(path + QStringLiteral("/Resources/fixture.conf"));
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        conf.write(
            (QStringLiteral("mode=") + bundleRecipe.mode + QLatin1Char('\n') + bundleRecipe.extraConfig).toUtf8());
    return path;
}

} // namespace fixtures
