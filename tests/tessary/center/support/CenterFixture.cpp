/*
 * Builds the surroundings in which a test runs a center: a root folder with managed preferences,
 * feature flags and extensions, and process-wide settings that point at it. Tests write their
 * extensions and preferences first, then call makeCenter() and discover(), or discover() alone,
 * which makes the center if needed. The destructor puts the process-wide settings back, so that
 * one test does not affect the next. The remaining helpers turn the center's panes and the log
 * into plain string lists for comparison.
 */
#include "CenterFixture.h"

#include "FixtureBundles.h"
#include "PaneFixtures.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Trust.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace centertest {

namespace {

// Changes the mode of the given path only and does not descend, so callers pass each folder in
// turn.
void chmodTree(const QString& path, mode_t dirMode)
{
    ::chmod(QFile::encodeName(path).constData(), dirMode);
}

} // namespace

CenterTest::CenterTest()
{
    // Files written by the test belong to the user running it, so that user has to count as the
    // trusted owner.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    ::umask(022);
    const QString managed = root.mkdir(QStringLiteral("/Library/Managed Preferences"));
    chmodTree(managed, 0755);
    lodrin::prefs::setManagedFolder(managed);
    // Values cached from an earlier folder would otherwise still be served after the switch.
    lodrin::prefs::Domain::clearCache();
    root.mkdir(QStringLiteral("/System/Library/Morvex/Extensions"));
    root.mkdir(QStringLiteral("/Library/Morvex/Extensions"));
    loader = std::make_unique<lodrin::prefpanes::LDPrefPanesCenter>();
}

CenterTest::~CenterTest()
{
    // The center holds a plain pointer to the loader, so it goes first, and queued work is run
    // while the loader still exists.
    center.reset();
    drain();
    loader.reset();
    lodrin::prefs::setManagedFolder(QString());
    lodrin::prefs::Domain::clearCache();
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}

QString CenterTest::addExtension(const ExtensionRecipe& bundleRecipe)
{
    fixtures::BundleRecipe bundle;
    bundle.folder = root.real(bundleRecipe.folder);
    bundle.name = bundleRecipe.name.isEmpty() ? bundleRecipe.identifier : bundleRecipe.name;
    bundle.identifier = bundleRecipe.identifier;
    bundle.settingsAttributes = bundleRecipe.settingsAttributes;
    bundle.extraConfig = bundleRecipe.config;
    const QString path = fixtures::writeBundle(bundle);
    // The trust check wants the system's bundles writable by their owner only.
    for (const QString& sub : { QString(), QStringLiteral("/Resources"), QStringLiteral("/bin") })
        chmodTree(path + sub, 0755);
    return path;
}

void CenterTest::addLegacyPane(const QString& lodrinFolder, const QString& name, const QString& identifier)
{
    ppfixtures::makePane(root, lodrinFolder, name, QString(), { { QStringLiteral("LDBundleIdentifier"), identifier } });
}

void CenterTest::setManagedPreferences(const QVariantMap& values)
{
    const QString path = root.writeFile(
        QStringLiteral("/Library/Managed Preferences/com.kelvane.pravell.plist"), lodrin::plist::writeXml(values));
    ::chmod(QFile::encodeName(path).constData(), 0644);
    // Makes the domain take up the file just written, so a test can change preferences after they
    // have been read.
    lodrin::prefs::Domain(QStringLiteral("com.kelvane.pravell")).synchronize();
}

void CenterTest::setFeature(const QString& domain, const QString& feature, bool on)
{
    const QString lodrinPath
        = QStringLiteral("/System/Library/FeatureFlags/Domain/") + domain + QStringLiteral(".plist");
    const QString path = root.writeFile(lodrinPath, lodrin::plist::writeXml(QVariantMap { { feature, on } }));
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

WatchedCenter& CenterTest::makeCenter(std::optional<bool> allowDevelopment)
{
    tessary::PPCenter::Options options;
    // Discovery starts only through discover(), which leaves time to act on a center that has
    // found nothing yet.
    options.startDiscovery = false;
    options.extensionSearchLocations = QStringList { root.real(QStringLiteral("/System/Library/Morvex/Extensions")),
        root.real(QStringLiteral("/Library/Morvex/Extensions")) };
    options.prefPanesCenter = loader.get();
    options.extensionMap = &extensionMap;
    options.allowDevelopment = allowDevelopment;
    center = std::make_unique<WatchedCenter>(options);
    return *center;
}

void CenterTest::discover()
{
    if (!center) makeCenter();
    bool done = false;
    center->discoverExtensions([&done] { done = true; });
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    drain();
}

QStringList CenterTest::available() const
{
    QStringList ids;
    for (const auto& pane : center->availablePanes().get())
        ids.append(pane->identifier);
    return ids;
}

QStringList CenterTest::messages() const
{
    QStringList result;
    for (const auto& entry : log.entries())
        result.append(QString::fromStdString(entry.message));
    return result;
}

QStringList CenterTest::readinessCalls() const
{
    QStringList calls;
    for (const QString& message : messages()) {
        // A readiness call is recognised by a log message that is exactly "true" or "false", with
        // "true" for the final one.
        if (message == QLatin1String("true") || message == QLatin1String("false")) calls.append(message);
    }
    return calls;
}

} // namespace centertest
