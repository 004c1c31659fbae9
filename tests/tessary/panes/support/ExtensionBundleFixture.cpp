/*
 * Builds a complete extension bundle on disk from a recipe and, on request, opens it as a record.
 * writeExtension derives the folder name from the identifier, writes manifest, executable, strings
 * and images through the two file helpers, and sets folder modes last, once all the folders exist.
 * makeExtension runs it first and then reads the result back, so the record reflects what was
 * written.
 */
#include "ExtensionBundleFixture.h"

#include "lodrin/core/plist/Plist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

namespace panefixtures {

namespace {

// A failed ASSERT leaves only this helper, which must return void for that. The caller carries on,
// with the failure recorded against the running test.
void writeFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644);
}

// Writes an 8 by 8 image of one colour, so tests can tell the blue icon from the red asset by any
// pixel.
void writeImage(const QString& path, Qt::GlobalColor color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(image.save(path, "PNG"));
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

} // namespace

QString writeExtension(const testsupport::TempRoot& root, const ExtensionRecipe& bundleRecipe)
{
    // "com.x.Wifi" -> "Wifi", "com.x.Login-Settings.extension" -> "Login-Settings".
    QString name = bundleRecipe.identifier.section(QLatin1Char('.'), -1);
    if (name == QLatin1String("extension")) name = bundleRecipe.identifier.section(QLatin1Char('.'), -2, -2);
    const QString path = root.real(bundleRecipe.folder) + QLatin1Char('/') + name + QStringLiteral(".extension");
    QVariantMap attributes;
    attributes.insert(QStringLiteral("SettingsExtensionAttributes"), bundleRecipe.settingsAttributes);
    // The executable path is relative to the bundle and the icon name to its Resources folder;
    // both must agree with the files written below.
    const QVariantMap manifest {
        { QStringLiteral("LDBundleIdentifier"), bundleRecipe.identifier },
        { QStringLiteral("LDBundleName"), name },
        { QStringLiteral("LDBundleExecutable"), QStringLiteral("bin/extension") },
        { QStringLiteral("LDBundleIconFile"), QStringLiteral("icon.png") },
        { QStringLiteral("LDExtension"),
            QVariantMap { { QStringLiteral("LDExtensionPointIdentifier"),
                              QString::fromLatin1(lodrin::extensions::SettingsExtension::UIExtensionPointIdentifier) },
                { QStringLiteral("LDExtensionAttributes"), attributes } } },
    };
    writeFile(path + QStringLiteral("/Info.plist"), lodrin::plist::writeXml(manifest));
    writeFile(path + QStringLiteral("/bin/extension"), "#!/bin/sh\nexit 0\n", true);
    writeFile(path + QStringLiteral("/Resources/en.lproj/Localizable.strings"),
        lodrin::plist::writeXml(bundleRecipe.strings));
    writeImage(path + QStringLiteral("/Resources/icon.png"), Qt::blue);
    writeImage(path + QStringLiteral("/Resources/Asset.png"), Qt::red);

    // Folders from the bundle up to the top of the Lodrin path: owner-writable only.
    for (QString dir = path; dir.startsWith(root.root() + QLatin1Char('/')); dir = QFileInfo(dir).path())
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    // The iterator yields the folders inside the bundle but not the bundle itself, which the loop
    // above has covered. Modes are set explicitly because those given by mkpath depend on the
    // umask.
    QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::chmod(QFile::encodeName(it.next()).constData(), 0755);
    return path;
}

lodrin::extensions::SettingsExtension makeExtension(
    const testsupport::TempRoot& root, const ExtensionRecipe& bundleRecipe)
{
    QString error;
    auto ext = lodrin::extensions::SettingsExtension::fromBundlePath(writeExtension(root, bundleRecipe), &error);
    // ASSERT cannot be used in a function that returns a value, so an exception ends the test and
    // carries the reader's error text.
    if (!ext) throw std::runtime_error("fixture extension not opened: " + error.toStdString());
    return *ext;
}

} // namespace panefixtures
