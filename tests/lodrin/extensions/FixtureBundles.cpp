#include "FixtureBundles.h"

#include "lodrin/core/plist/Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace fixtures {

QString testExtensionPath()
{
    return QStringLiteral(LODRIN_TEST_EXTENSION_PATH);
}

void writePlist(const QString& path, const QVariant& value)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(lodrin::plist::writeXml(value));
}

QString writeBundle(const BundleSpec& bundleSpec)
{
    const QString path = bundleSpec.folder + QLatin1Char('/') + bundleSpec.name + QStringLiteral(".extension");
    QDir().mkpath(path + QStringLiteral("/Resources"));
    QVariantMap attributes;
    if (!bundleSpec.settingsAttributes.isEmpty())
        attributes.insert(QStringLiteral("SettingsExtensionAttributes"), bundleSpec.settingsAttributes);
    const QVariantMap manifest {
        { QStringLiteral("LDBundleIdentifier"), bundleSpec.identifier },
        { QStringLiteral("LDBundleName"), bundleSpec.name },
        { QStringLiteral("LDBundleExecutable"), bundleSpec.executable },
        { QStringLiteral("LDExtension"),
            QVariantMap { { QStringLiteral("LDExtensionPointIdentifier"), bundleSpec.extensionPoint },
                { QStringLiteral("LDExtensionAttributes"), attributes } } },
    };
    writePlist(path + QStringLiteral("/Info.plist"), manifest);
    const QString exe = path + QLatin1Char('/') + bundleSpec.executable;
    if (!bundleSpec.executable.startsWith(QLatin1Char('/')) && !bundleSpec.executable.contains(QStringLiteral(".."))) {
        QDir().mkpath(QFileInfo(exe).path());
        QFile::remove(exe);
        QFile::copy(testExtensionPath(), exe);
    }
    QFile conf(path + QStringLiteral("/Resources/fixture.conf"));
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        conf.write((QStringLiteral("mode=") + bundleSpec.mode + QLatin1Char('\n') + bundleSpec.extraConfig).toUtf8());
    return path;
}

} // namespace fixtures
