/*
 * Builds on disk what the search tests read: settings extension bundles and a small sysfs tree
 * that reports a battery or mains power. Search terms made with element go into a fixture,
 * writeExtension turns the fixture into a bundle folder, and record loads the bundle from the
 * returned path.
 */
#include "SearchFixtures.h"

#include "ScopedEnv.h"

#include "lodrin/core/plist/Plist.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace searchtest {

namespace {

// Returns nothing because ASSERT_TRUE needs a void function. A failed open ends only this
// function; the caller carries on with the failure recorded.
void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

} // namespace

QVariantMap element(const Term& term)
{
    QVariantMap out { { "title", term.title }, { "index", term.keywords } };
    // The flags are written only when set, so a plain term has no such keys at all.
    if (term.portableOnly) out.insert("portableOnly", true);
    if (term.desktopOnly) out.insert("desktopOnly", true);
    return out;
}

QString writeExtension(const QString& folder, const ExtensionFixture& fixture)
{
    const QString bundle = folder + "/" + fixture.identifier + ".extension";
    QVariantMap attributes = fixture.settingsAttributes;
    if (fixture.termsFile) attributes.insert("searchTermsFileName", *fixture.termsFile);
    const QVariantMap manifest {
        { "LDBundleIdentifier", fixture.identifier },
        { "LDBundleName", fixture.identifier.section('.', -1) },
        { "LDBundleExecutable", "bin/extension" },
        { "LDExtension",
            QVariantMap { { "LDExtensionPointIdentifier", "com.kelvane.Settings.extension.ui" },
                { "LDExtensionAttributes", QVariantMap { { "SettingsExtensionAttributes", attributes } } } } },
    };
    write(bundle + "/Info.plist", lodrin::plist::writeXml(manifest));
    write(bundle + "/bin/extension", "#!/bin/sh\n");
    // A newly written file is not executable, so the right is added for the file that the manifest
    // names.
    QFile::setPermissions(bundle + "/bin/extension", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (auto it = fixture.displayNames.cbegin(); it != fixture.displayNames.cend(); ++it) {
        write(bundle + "/Resources/" + it.key() + ".lproj/InfoPlist.strings",
            lodrin::plist::writeXml(QVariantMap { { "LDBundleDisplayName", it.value() } }));
    }
    // Without a termsFile the manifest has no attribute, but the file is still written, under the
    // name "Terms".
    for (auto it = fixture.terms.cbegin(); it != fixture.terms.cend(); ++it) {
        QVariantMap file;
        for (auto anchor = it.value().cbegin(); anchor != it.value().cend(); ++anchor)
            file.insert(anchor.key(), QVariantMap { { "localizableStrings", anchor.value() } });
        write(bundle + "/Resources/" + it.key() + ".lproj/" + fixture.termsFile.value_or("Terms") + ".searchTerms",
            lodrin::plist::writeXml(file));
    }
    // Has to come after the writing, as the canonical path of a missing file is empty.
    return QFileInfo(bundle).canonicalFilePath();
}

lodrin::extensions::SettingsExtension record(const QString& bundlePath)
{
    QString error;
    auto made = lodrin::extensions::SettingsExtension::fromBundlePath(bundlePath, &error);
    EXPECT_TRUE(made) << error.toStdString();
    return *made;
}

FakeMachine::FakeMachine(bool battery)
{
    const QString supply = m_sysfs.path() + (battery ? "/class/power_supply/BAT0" : "/class/power_supply/AC");
    QDir().mkpath(supply);
    write(supply + "/type", battery ? "Battery\n" : "Mains\n");
    m_env = std::make_unique<ScopedEnv>("LODRIN_SYSFS", m_sysfs.path());
}

// Defined here because the header only declares ScopedEnv, and deleting it through unique_ptr
// needs the full type.
FakeMachine::~FakeMachine() = default;

} // namespace searchtest
