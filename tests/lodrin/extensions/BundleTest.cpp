// Bundles, discovery and records.
#include "FixtureBundles.h"
#include "TempDir.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtension.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace lodrin::extensions;
using fixtures::BundleRecipe;

namespace {

// Paths as the library names them. TempRoot::mkdir() gives the real folder for each one, while
// lodrinPath() is compared below with these unmapped forms.
const QString systemFolder = QStringLiteral("/System/Library/Morvex/Extensions");
const QString libraryFolder = QStringLiteral("/Library/Morvex/Extensions");
const QString userFolder = QStringLiteral("~/Library/Morvex/Extensions");

// Keeps order and duplicates, so one list comparison checks the content, the order and the number
// of identities together.
QStringList identifiers(const QList<ExtensionIdentity>& identities)
{
    QStringList ids;
    for (const ExtensionIdentity& identity : identities)
        ids << identity.bundleIdentifier();
    return ids;
}

} // namespace

// Zeta is written before Alpha, so the expected order cannot come from the order of creation. Each
// bad bundle has a single defect and sits beside good ones, which shows that a refusal does not
// stop the search.
TEST(ExtensionDiscovery, FindsGoodBundlesInOrderAndSkipsBadOnes)
{
    testsupport::TempRoot root;
    // The capture has to exist before the query runs: the lines logged for skipped bundles are
    // checked at the end.
    lodrin::log::LogCapture capture;
    const QString system = root.mkdir(systemFolder);
    const QString library = root.mkdir(libraryFolder);
    const QString user = root.mkdir(userFolder);

    fixtures::writeBundle({ system, QStringLiteral("Zeta"), QStringLiteral("com.test.zeta") });
    fixtures::writeBundle({ system, QStringLiteral("Alpha"), QStringLiteral("com.test.alpha") });
    fixtures::writeBundle({ library, QStringLiteral("Lib"), QStringLiteral("com.test.lib") });
    fixtures::writeBundle({ user, QStringLiteral("Mine"), QStringLiteral("com.test.user") });
    // The same identifier again, later: the system's copy wins.
    fixtures::writeBundle({ user, QStringLiteral("Again"), QStringLiteral("com.test.alpha") });

    // Neighbours that must be skipped, each for its own reason.
    QDir().mkpath(system + QStringLiteral("/NoManifest.extension"));
    QDir().mkpath(system + QStringLiteral("/Corrupt.extension"));
    // The text breaks off inside a key element, so the manifest exists but cannot be parsed. That
    // is a different case from the folder above with no manifest at all.
    QFile corrupt(system + QStringLiteral("/Corrupt.extension/Info.plist"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("<?xml version=\"1.0\"?><plist><dict><key>oops");
    // Closing flushes QFile's buffer, so the query finds the broken text on disk and not an empty
    // file.
    corrupt.close();
    // A readable property list that has an executable but no LDBundleIdentifier.
    fixtures::writePlist(system + QStringLiteral("/NoIdentifier.extension/Info.plist"),
        QVariantMap { { QStringLiteral("LDBundleExecutable"), QStringLiteral("x") } });
    BundleRecipe absolute { system, QStringLiteral("Absolute"), QStringLiteral("com.test.absolute") };
    // A program that does exist on a Unix system, so the bundle is refused for its absolute path
    // and not for a file that is not there.
    absolute.executable = QStringLiteral("/bin/sh");
    fixtures::writeBundle(absolute);
    BundleRecipe dotdot { system, QStringLiteral("DotDot"), QStringLiteral("com.test.dotdot") };
    // Leads to the executable of the Alpha bundle written above. The target exists, so only the
    // climb out of the bundle can be the reason for skipping it.
    dotdot.executable = QStringLiteral("../Alpha.extension/bin/test-extension");
    fixtures::writeBundle(dotdot);
    BundleRecipe link { system, QStringLiteral("Link"), QStringLiteral("com.test.link") };
    link.executable = QStringLiteral("run");
    const QString linkPath = fixtures::writeBundle(link);
    // writeBundle() has put a real copy at "run". It must go first, because QFile::link() does not
    // replace an existing file. The link then leads to the same program outside the bundle.
    QFile::remove(linkPath + QStringLiteral("/run"));
    ASSERT_TRUE(QFile::link(fixtures::testExtensionPath(), linkPath + QStringLiteral("/run")));
    BundleRecipe other { system, QStringLiteral("Other"), QStringLiteral("com.test.other") };
    // A sound bundle for a different extension point: the query leaves it out, but as a mismatch
    // and not as a defect.
    other.extensionPoint = QStringLiteral("com.kelvane.other");
    fixtures::writeBundle(other);

    const QList<ExtensionIdentity> found
        = ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)).run();
    // The system folder comes first, then the library, then the user's. Within the system folder
    // Alpha precedes Zeta. com.test.alpha appears once although two bundles carry it.
    EXPECT_EQ(identifiers(found),
        (QStringList { QStringLiteral("com.test.alpha"), QStringLiteral("com.test.zeta"),
            QStringLiteral("com.test.lib"), QStringLiteral("com.test.user") }));
    // The identifier alone would not tell which copy of com.test.alpha won; the path shows that it
    // is the system's and not the user's Again.extension.
    EXPECT_EQ(found[0].bundle()->lodrinPath(), systemFolder + QStringLiteral("/Alpha.extension"));
    EXPECT_EQ(found[3].bundle()->lodrinPath(), userFolder + QStringLiteral("/Mine.extension"));

    // Every skipped bundle has to be named in the log, the duplicate "Again" included, so that a
    // person can find out why an extension does not appear.
    for (const char* skipped : { "NoManifest", "Corrupt", "NoIdentifier", "Absolute", "DotDot", "Link", "Again" })
        EXPECT_TRUE(capture.contains(std::string(skipped) + ".extension")) << skipped;
    // Belonging to another extension point is no fault, so nothing is logged about it.
    EXPECT_FALSE(capture.contains("Other.extension"));
}

// The callback must not run inside execute(), must run on the application's thread, and must run
// once with the complete list.
TEST(ExtensionDiscovery, ControllerDeliversOnceLaterOnTheMainThread)
{
    testsupport::TempRoot root;
    fixtures::writeBundle({ root.mkdir(systemFolder), QStringLiteral("One"), QStringLiteral("com.test.one") });
    // The callback captures these by reference, so the test has to wait for it before they go out
    // of scope.
    int calls = 0;
    bool returned = false;
    bool deliveredAfterReturn = false;
    QStringList ids;
    ExtensionQueryController::execute(
        ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)),
        [&](QList<ExtensionIdentity> identities) {
            ++calls;
            // Still false if the callback runs inside execute(); true only when it comes after the
            // assignment below.
            deliveredAfterReturn = returned;
            ids = identifiers(identities);
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
        });
    // Set before the event loop gets its next turn, so a delivery through the loop sees true.
    returned = true;
    // qWaitFor() runs the event loop, which a delivery queued for this thread needs in order to
    // arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 10000));
    // A second call would come from the query's thread; nothing marks its absence but a moment's wait.
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(deliveredAfterReturn);
    EXPECT_EQ(ids, QStringList { QStringLiteral("com.test.one") });
}

// run() gives the reference list. The batches of the progressive query, joined together, must
// equal it, whatever the size of each batch and whichever thread opened a bundle first.
TEST(ExtensionDiscovery, ProgressiveQueryHandsOverEveryIdentityOnceInOrder)
{
    testsupport::TempRoot root;
    lodrin::log::LogCapture capture;
    const QString system = root.mkdir(systemFolder);
    const QString library = root.mkdir(libraryFolder);
    // Enough bundles for the query to open them on more than one thread.
    for (int i = 0; i < 24; ++i) {
        // Padding to two digits makes the order of names equal the order of numbers: 5 gives
        // "Pane05", which sorts before "Pane10". Unpadded, "Pane5" would sort after "Pane10".
        const QString name = QStringLiteral("Pane%1").arg(i, 2, 10, QLatin1Char('0'));
        fixtures::writeBundle({ system, name, QStringLiteral("com.test.") + name });
    }
    // A folder without a manifest that sorts between Pane10 and Pane11, so a bundle drops out in
    // the middle of the list and the order around it must hold.
    QDir().mkpath(system + QStringLiteral("/Pane10b.extension"));
    fixtures::writeBundle({ library, QStringLiteral("Outside"), QStringLiteral("com.test.outside") });
    // Repeats the identifier of the system's Pane05 from a later folder, so it must not be handed
    // over a second time.
    fixtures::writeBundle({ library, QStringLiteral("Again"), QStringLiteral("com.test.Pane05") });
    const QString writable
        = fixtures::writeBundle({ system, QStringLiteral("Writable"), QStringLiteral("com.test.writable") });
    // Write permission for others on the bundle's own folder makes the trust check fail. The
    // bundle is still found, as the count below shows.
    ASSERT_TRUE(QFile::setPermissions(writable, QFile::permissions(writable) | QFileDevice::WriteOther));

    const ExtensionQuery query(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier));
    const QStringList expected = identifiers(query.run());
    // 24 panes, Writable and Outside make 26; Pane10b and Again do not count. Checking this first
    // keeps the comparison below from passing on two equally short lists.
    ASSERT_EQ(expected.size(), 26);

    QStringList handedOver;
    int completions = 0;
    bool returned = false;
    bool early = false;
    QList<ExtensionIdentity> identities;
    ExtensionQueryController::executeProgressively(query, [&](QList<ExtensionIdentity> next, bool complete) {
        // Once true it stays true. It catches a call made before executeProgressively() returned
        // and a call made after the one marked complete.
        early = early || !returned || completions > 0;
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        // Batches are appended as they come, so a repeated, lost or misplaced identity shows up
        // when the whole is compared with run().
        handedOver << identifiers(next);
        identities << next;
        if (complete) ++completions;
    });
    returned = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 10000));
    EXPECT_FALSE(early);
    EXPECT_EQ(handedOver, expected);

    // System bundles carry the query's trust check; bundles elsewhere carry none.
    for (const ExtensionIdentity& identity : std::as_const(identities)) {
        const QString id = identity.bundleIdentifier();
        SCOPED_TRACE(id.toStdString());
        if (id == QStringLiteral("com.test.outside")) {
            // Empty means that no check was recorded, which differs from a check that failed.
            EXPECT_FALSE(identity.trust());
            continue;
        }
        ASSERT_TRUE(identity.trust());
        // Writable has a trust record whose flag is false: being listed and passing the check are
        // separate results, and a caller has to look at the flag.
        EXPECT_EQ(identity.trust()->trusted, id != QStringLiteral("com.test.writable"));
    }
}

// A typed lookup gives an optional that is empty both for an absent key and for a value of the
// wrong type. EXPECT_FALSE on such a result therefore checks that there is no value, not that the
// value is false.
TEST(SettingsExtensionRecord, AttributeLookups)
{
    testsupport::TempRoot root;
    BundleRecipe bundleRecipe { root.mkdir(systemFolder), QStringLiteral("Attrs"), QStringLiteral("com.test.attrs") };
    // Holds values of the right type beside values of the wrong one, so each conversion is tried
    // in both directions.
    bundleRecipe.settingsAttributes = {
        { QStringLiteral("hasPersonalities"), false },
        { QStringLiteral("providesAvailabilityCheck"), true },
        { QStringLiteral("providesSidebarItems"), qint64(1) },
        { QStringLiteral("urlSchemes"), QVariantList { QStringLiteral("x-a"), QStringLiteral("x-b") } },
        { QStringLiteral("allowsXKelvanePravellURLScheme"), QStringLiteral("yes") },
        { QStringLiteral("searchTermsFileName"), QStringLiteral("Attrs") },
        { QStringLiteral("legacyBundleIdentifier"), QVariantList { QStringLiteral("com.old"), qint64(3) } },
        { QStringLiteral("scenes"),
            QVariantMap {
                { QStringLiteral("s1"), QVariantMap { { QStringLiteral("label"), QStringLiteral("L") } } } } },
        { QStringLiteral("badScenes"),
            QVariantMap { { QStringLiteral("s1"), QVariantMap { { QStringLiteral("label"), qint64(2) } } } } },
    };
    const QString path = fixtures::writeBundle(bundleRecipe);
    QString error;
    const std::optional<SettingsExtension> ext = SettingsExtension::fromBundlePath(path, &error);
    ASSERT_TRUE(ext) << error.toStdString();
    using A = SettingsExtension::Attribute;
    EXPECT_EQ(ext->id(), QStringLiteral("com.test.attrs"));
    // An empty optional does not equal false, so this passes only if the key was found and holds
    // false. Compare the bare bundle below, where the same lookup is empty.
    EXPECT_EQ(ext->attribute<bool>(A::hasPersonalities), false);
    EXPECT_EQ(ext->attribute<bool>(A::providesAvailabilityCheck), true);
    EXPECT_EQ(ext->attribute<bool>(A::providesSidebarItems), true); // a number used as a Boolean
    // The conversion also works the other way: a stored true reads as 1.
    EXPECT_EQ(ext->attribute<qint64>(A::providesAvailabilityCheck), 1);
    EXPECT_EQ(
        ext->attribute<QStringList>(A::urlSchemes), (QStringList { QStringLiteral("x-a"), QStringLiteral("x-b") }));
    EXPECT_FALSE(ext->attribute<bool>(A::allowsXKelvanePravellURLScheme)); // a string is not a Boolean
    EXPECT_EQ(ext->attribute<QString>(A::searchTermsFileName), QStringLiteral("Attrs"));
    // A list asked for as text is refused, not joined or cut to its first element.
    EXPECT_FALSE(ext->attribute<QString>(A::urlSchemes));
    EXPECT_FALSE(ext->attribute<QStringList>(QStringLiteral("legacyBundleIdentifier"))); // one element is a number
    // The same value is readable as an untyped list, so the refusal above comes from its number
    // element and not from the key.
    EXPECT_TRUE(ext->attribute<QVariantList>(QStringLiteral("legacyBundleIdentifier")));
    EXPECT_FALSE(ext->attribute<QString>(QStringLiteral("missing")));
    // Two levels of dictionary: the scene's identifier, then a key, then text.
    const std::optional<SceneDescriptions> scenes = ext->attribute<SceneDescriptions>(QStringLiteral("scenes"));
    ASSERT_TRUE(scenes);
    EXPECT_EQ(scenes->value(QStringLiteral("s1")).value(QStringLiteral("label")), QStringLiteral("L"));
    // One label is the number 2, and that one leaf makes the whole value unreadable as scene
    // descriptions; no partial result comes back.
    EXPECT_FALSE(ext->attribute<SceneDescriptions>(QStringLiteral("badScenes")));

    // Without the settings attributes dictionary every lookup is empty.
    const QString plain = fixtures::writeBundle(
        { root.mkdir(systemFolder), QStringLiteral("Plain"), QStringLiteral("com.test.plain") });
    // The recipe has no settings attributes, so writeBundle() leaves the
    // SettingsExtensionAttributes key out of the manifest. The bundle still opens.
    const std::optional<SettingsExtension> bare = SettingsExtension::fromBundlePath(plain);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->settingsAttributes().isEmpty());
    EXPECT_FALSE(bare->attribute<bool>(A::hasPersonalities));
    EXPECT_EQ(bare->name(), QStringLiteral("Plain"));

    BundleRecipe other { root.mkdir(systemFolder), QStringLiteral("Other"), QStringLiteral("com.test.o") };
    other.extensionPoint = QStringLiteral("com.kelvane.other");
    // The bundle itself is sound, but a settings record is made only for the settings extension
    // point.
    EXPECT_FALSE(SettingsExtension::fromBundlePath(fixtures::writeBundle(other), &error));
}

// The resources are laid out so that each language lacks something another has: de has the search
// terms and a readable InfoPlist table, en has a broken table, Base has no files.
TEST(ExtensionBundleResources, LocalizationsStringsImagesAndSearchTerms)
{
    testsupport::TempRoot root;
    const QString path
        = fixtures::writeBundle({ root.mkdir(systemFolder), QStringLiteral("Res"), QStringLiteral("com.test.res") });
    const QString res = path + QStringLiteral("/Resources");
    fixtures::writePlist(res + QStringLiteral("/de.lproj/Localizable.strings"),
        QVariantMap { { QStringLiteral("hello"), QStringLiteral("Hallo") } });
    fixtures::writePlist(res + QStringLiteral("/en.lproj/Localizable.strings"),
        QVariantMap { { QStringLiteral("hello"), QStringLiteral("Hello") },
            { QStringLiteral("only"), QStringLiteral("English") } });
    fixtures::writePlist(res + QStringLiteral("/de.lproj/InfoPlist.strings"),
        QVariantMap { { QStringLiteral("LDBundleDisplayName"), QStringLiteral("Ressourcen") } });
    // An empty property list will do, because only the path of this file is looked up.
    fixtures::writePlist(res + QStringLiteral("/de.lproj/Res.searchTerms"), QVariantMap {});
    QDir().mkpath(res + QStringLiteral("/Base.lproj"));
    // The en.lproj folder already exists through the writePlist() call above; opening a QFile does
    // not create folders.
    QFile broken(res + QStringLiteral("/en.lproj/InfoPlist.strings"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a property list");
    broken.close();
    QFile png(res + QStringLiteral("/gear.png"));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    // Not a real image: imagePath() is asked only where the file lies.
    png.write("PNG");
    png.close();

    const auto bundle = ExtensionBundle::open(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(
        bundle->localizations(), (QStringList { QStringLiteral("Base"), QStringLiteral("de"), QStringLiteral("en") }));
    // There is no de-CH folder, so the region is dropped and de matches. The other localizations
    // follow as fallbacks, with Base last.
    EXPECT_EQ(bundle->preferredLocalizations({ QStringLiteral("de-CH") }),
        (QStringList { QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("Base") }));
    // en has "Hello" for the same key, so the result shows that the requested language was used.
    EXPECT_EQ(bundle->localizedString(QStringLiteral("hello"), {}, {}, QStringLiteral("de")), QStringLiteral("Hallo"));
    EXPECT_EQ(bundle->localizedString(QStringLiteral("missing"), QStringLiteral("Fallback"), {}, QStringLiteral("de")),
        QStringLiteral("Fallback"));
    // With neither a translation nor a fallback text, the key itself comes back.
    EXPECT_EQ(bundle->localizedString(QStringLiteral("missing")), QStringLiteral("missing"));

    // Old-style folder names stand for their languages.
    const QString old
        = fixtures::writeBundle({ root.mkdir(systemFolder), QStringLiteral("Old"), QStringLiteral("com.test.old") });
    for (const QString& language : { QStringLiteral("English"), QStringLiteral("German") })
        QDir().mkpath(old + QStringLiteral("/Resources/") + language + QStringLiteral(".lproj"));
    const auto oldStyle = ExtensionBundle::open(old);
    ASSERT_TRUE(oldStyle);
    // The language is matched through the folder's old name, but the result keeps that name, since
    // it is the one that leads to the folder.
    EXPECT_EQ(oldStyle->preferredLocalizations({ QStringLiteral("de-CH") }),
        (QStringList { QStringLiteral("German"), QStringLiteral("English") }));

    const std::optional<QVariantMap> german = bundle->localizedInfoDictionary(QStringLiteral("de"));
    ASSERT_TRUE(german);
    EXPECT_EQ(german->value(QStringLiteral("LDBundleDisplayName")), QStringLiteral("Ressourcen"));
    // The German table holds only the display name. The identifier comes from the manifest, over
    // which the table is laid.
    EXPECT_EQ(german->value(QStringLiteral("LDBundleIdentifier")), QStringLiteral("com.test.res"));
    EXPECT_FALSE(bundle->localizedInfoDictionary(QStringLiteral("en"))); // unreadable table
    EXPECT_TRUE(bundle->localizedInfoDictionary(QStringLiteral("Base"))); // no table: the manifest

    EXPECT_TRUE(bundle->pathForResource(QStringLiteral("Res"), QStringLiteral("searchTerms"), QStringLiteral("de")));
    // The file exists in de only, and a request for one localization does not turn to another.
    EXPECT_FALSE(bundle->pathForResource(QStringLiteral("Res"), QStringLiteral("searchTerms"), QStringLiteral("en")));
    // From Resources this would lead to the bundle's own Info.plist, which exists; it is refused
    // for leaving the resources folder.
    EXPECT_FALSE(bundle->pathForResource(QStringLiteral("../Info"), QStringLiteral("plist")));
    // The name is given without its suffix. The expected path is canonical, so links in the path
    // of the test's root make no difference.
    EXPECT_EQ(
        bundle->imagePath(QStringLiteral("gear")), QFileInfo(res + QStringLiteral("/gear.png")).canonicalFilePath());
    EXPECT_FALSE(bundle->imagePath(QStringLiteral("cog")));
}
