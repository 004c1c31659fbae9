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

QString writeBundle(const BundleSpec& spec)
{
    const QString path = spec.folder + QLatin1Char('/') + spec.name + QStringLiteral(".extension");
    QDir().mkpath(path + QStringLiteral("/Resources"));
    QVariantMap attributes;
    if (!spec.settingsAttributes.isEmpty())
        attributes.insert(QStringLiteral("SettingsExtensionAttributes"), spec.settingsAttributes);
    const QVariantMap manifest {
        { QStringLiteral("LDBundleIdentifier"), spec.identifier },
        { QStringLiteral("LDBundleName"), spec.name },
        { QStringLiteral("LDBundleExecutable"), spec.executable },
        { QStringLiteral("LDExtension"),
            QVariantMap { { QStringLiteral("LDExtensionPointIdentifier"), spec.extensionPoint },
                { QStringLiteral("LDExtensionAttributes"), attributes } } },
    };
    writePlist(path + QStringLiteral("/Info.plist"), manifest);
    const QString exe = path + QLatin1Char('/') + spec.executable;
    if (!spec.executable.startsWith(QLatin1Char('/')) && !spec.executable.contains(QStringLiteral(".."))) {
        QDir().mkpath(QFileInfo(exe).path());
        QFile::remove(exe);
        QFile::copy(testExtensionPath(), exe);
    }
    QFile conf(path + QStringLiteral("/Resources/fixture.conf"));
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        conf.write((QStringLiteral("mode=") + spec.mode + QLatin1Char('\n') + spec.extraConfig).toUtf8());
    return path;
}

} // namespace fixtures
