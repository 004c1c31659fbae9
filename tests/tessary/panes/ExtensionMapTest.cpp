/*
 * Checks how a file's extension and path lead to the identifier of the pane that opens it, and how
 * legacy panes are registered. The map takes its entries from a dictionary or a property list
 * file; an openOnly entry answers at once, the others test the path against their local, shared
 * and system folders in that order. extensionID() then applies a redirect that depends on a
 * feature switch, while configuration() gives the entry as stored. Legacy registrations are kept
 * apart from the entries and may come from several threads at once.
 */
#include "tessary/panes/ExtensionMap.h"

#include "TempDir.h"
#include "lodrin/core/system/Trust.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tessary::ExtensionConfiguration;
using tessary::ExtensionMap;

namespace {

// This identifier has a redirect, to the one on the next line, so an entry that carries it shows
// whether the switch was on when the map was asked.
const QString network = "com.kelvane.preference.network";
const QString networkExtension = "com.kelvane.Network-Settings.extension";

QVariantMap fixtureDict()
{
    // The local folder is missing in "nolocal", a number in "badlocal" and an empty string in
    // "emptylocal". The first two end the folder test, while the third matches every path.
    return {
        { "openonly", QVariantMap { { "bundleid", "com.test.OpenOnly" }, { "openOnly", true } } },
        { "numberopen", QVariantMap { { "bundleid", "com.test.Number" }, { "openOnly", qint64(1) } } },
        { "stringopen", QVariantMap { { "bundleid", "com.test.String" }, { "openOnly", "true" } } },
        { "net",
            QVariantMap { { "bundleid", network }, { "openOnly", false }, { "localInstallPath", "~/Library/Panes" },
                { "sharedInstallPath", "/Library/Panes" }, { "systemInstallPath", "/System/Library/Panes" },
                { "moduleName", "Net" } } },
        { "nolocal",
            QVariantMap { { "bundleid", "com.test.NoLocal" }, { "sharedInstallPath", "/Library/X" },
                { "systemInstallPath", "/System/Library/X" } } },
        { "badlocal",
            QVariantMap { { "bundleid", "com.test.BadLocal" }, { "localInstallPath", qint64(5) },
                { "sharedInstallPath", "/Library/X" } } },
        { "emptylocal", QVariantMap { { "bundleid", "com.test.Empty" }, { "localInstallPath", "" } } },
        { "nobundle", QVariantMap { { "openOnly", true }, { "localInstallPath", "~/Library/Panes" } } },
        { "notadict", "com.test.Nothing" },
    };
}

// Turns the olvarin switch on in the test's root (switch files must be owned by the trusted owner).
class OlvarinSwitch {
public:
    explicit OlvarinSwitch(const testsupport::TempRoot& root)
    {
        // The switch file below is written by the test and so belongs to the user running it; that
        // user has to count as the trusted owner for the file to be accepted.
        lodrin::system::setTrustedOwnerUidForTesting(geteuid());
        const QString path = root.writeFile("/System/Library/FeatureFlags/Domain/PravellApp.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>Olvarin</key><dict><key>Enabled</key><true/></dict></dict></plist>");
        // Sets the mode whatever the umask is, so that only the owner can write to the file.
        chmod(QFile::encodeName(path).constData(), 0644);
    }
    // The override outlives this object unless it is taken back, and would carry over into later
    // tests.
    ~OlvarinSwitch() { lodrin::system::setTrustedOwnerUidForTesting(std::nullopt); }
};

} // namespace

TEST(ExtensionMap, FolderTestsAndOpenOnly)
{
    // No switch file is written into this root, so the network identifier comes back without a
    // redirect.
    testsupport::TempRoot root;
    const ExtensionMap map(fixtureDict());
    struct Case {
        const char* key;
        const char* path;
        std::optional<QString> expected;
    };
    // For "net", "/System/Library/Panes/A.net" fails the local and shared folders and matches the
    // third. For "nolocal" the path given would match the system folder, but the missing local
    // folder ends the test before that one is tried.
    const Case cases[] = {
        // openOnly answers for any path, without folders
        { "openonly", "/anywhere/file.openonly", "com.test.OpenOnly" },
        { "numberopen", "/anywhere/x", "com.test.Number" },
        // a string is not a number: the folder tests apply, and there is no local folder
        { "stringopen", "/anywhere/x", std::nullopt },
        // local folder below the current user's home; another user's home does not count
        { "net", "~/Library/Panes/A.net", network }, { "net", "/Users/other/Library/Panes/A.net", std::nullopt },
        { "net", "/Library/Panes/A.net", network }, { "net", "/System/Library/Panes/A.net", network },
        { "net", "/Downloads/A.net", std::nullopt },
        // the prefix test is a plain string test
        { "net", "/Library/PanesExtra/A.net", network },
        // a missing or mistyped earlier folder ends the test
        { "nolocal", "/System/Library/X/a", std::nullopt }, { "badlocal", "/Library/X/a", std::nullopt },
        // an empty folder matches every path
        { "emptylocal", "/anything", "com.test.Empty" }, { "nobundle", "~/Library/Panes/a", std::nullopt },
        { "notadict", "/a", std::nullopt }, { "unknown", "/a", std::nullopt },
        { "NET", "/Library/Panes/A.net", std::nullopt }, // keys are looked up as given (lower case)
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.extensionID(c.key, c.path), c.expected) << c.key << " " << c.path;
}

TEST(ExtensionMap, RedirectFollowsTheSwitch)
{
    testsupport::TempRoot root;
    const ExtensionMap map(fixtureDict());
    EXPECT_EQ(map.extensionID("net", "/Library/Panes/A"), network);
    EXPECT_EQ(ExtensionMap::redirectedBundleID("com.kelvane.preference.desktopscreeneffect"),
        "com.kelvane.preference.desktopscreeneffect");

    // The switch is on from here to the end of the test. It is declared after the root and is
    // therefore destroyed before it.
    OlvarinSwitch on(root);
    EXPECT_EQ(map.extensionID("net", "/Library/Panes/A"), networkExtension); // asked afresh at every call
    EXPECT_EQ(map.extensionID("openonly", "/a"), "com.test.OpenOnly"); // no row: unchanged
    EXPECT_EQ(ExtensionMap::redirectedBundleID("com.kelvane.preference.desktopscreeneffect"),
        "com.kelvane.Wallpaper-Settings.extension");
    EXPECT_EQ(ExtensionMap::redirectedBundleID("com.kelvane.preferences.configurationprofiles"),
        "com.kelvane.Profiles-Settings.extension");
    // configuration() never redirects
    EXPECT_EQ(map.configuration("net")->bundleID, network);
}

TEST(ExtensionMap, ConfigurationIsATypedCopy)
{
    testsupport::TempRoot root;
    const ExtensionMap map(fixtureDict());
    // openOnly is left at its default, which has to equal the false in the entry for the
    // comparison of the whole structure to hold.
    ExtensionConfiguration net;
    net.bundleID = network;
    net.localInstallPath = "~/Library/Panes"; // not expanded
    net.sharedInstallPath = "/Library/Panes";
    net.systemInstallPath = "/System/Library/Panes";
    net.moduleName = "Net";
    EXPECT_EQ(map.configuration("net"), net);

    const auto bad = map.configuration("badlocal");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->localInstallPath); // mistyped field: none
    EXPECT_EQ(bad->sharedInstallPath, "/Library/X");
    EXPECT_FALSE(bad->openOnly);
    // The same rule as in the folder test: the number 1 counts as true, the string "true" does
    // not.
    EXPECT_TRUE(map.configuration("numberopen")->openOnly);
    EXPECT_FALSE(map.configuration("stringopen")->openOnly);
    EXPECT_FALSE(map.configuration("notadict"));
    EXPECT_FALSE(map.configuration("unknown"));
}

TEST(ExtensionMap, UnreadableResourceAnswersNone)
{
    testsupport::TempRoot root;
    const QString notDict = root.writeFile(
        "/res/list.xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    const QString garbage = root.writeFile("/res/garbage.xml", "<plist><dict><key>a");
    // A list in place of a dictionary, XML that breaks off and a missing file all end alike: there
    // is no map, and each lookup answers none instead of failing.
    for (const QString& path : { notDict, garbage, root.real("/res/missing.xml") }) {
        const ExtensionMap map(path);
        EXPECT_FALSE(map.extensionDictMap()) << path.toStdString();
        EXPECT_FALSE(map.extensionID("prefpane", "/Library/PreferencePanes/a.prefPane"));
        EXPECT_FALSE(map.configuration("prefpane"));
    }
}

TEST(ExtensionMap, ShippedResourceReadsAndNamesLegacyPanes)
{
    // The source tree: TESSARY_SOURCE_DIR when set, else three folders above this file.
    const char* env = std::getenv("TESSARY_SOURCE_DIR");
    const QString source = env ? QString::fromLocal8Bit(env) : QFileInfo(__FILE__).absoluteDir().filePath("../../..");
    const QString resource = source + "/resources/app/Resources/ExtensionDict.xml";
    // Skipped, not failed, so that the test program can also run where the source tree is not at
    // hand.
    if (!QFileInfo::exists(resource)) GTEST_SKIP() << "source tree not found";
    testsupport::TempRoot root;
    const ExtensionMap map(resource);
    ASSERT_TRUE(map.extensionDictMap());
    EXPECT_EQ(map.extensionID("prefpane", "~/Library/PreferencePanes/Other.prefPane"), "com.kelvane.preference");
    EXPECT_EQ(map.extensionID("prefpane", "/Library/PreferencePanes/Other.prefPane"), "com.kelvane.preference");
    // The entry has folders to match, so a pane lying in Downloads gets no answer although its
    // extension is known.
    EXPECT_FALSE(map.extensionID("prefpane", "~/Downloads/Other.prefPane"));
    const auto pane = map.configuration("prefpane");
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->moduleName);
    // Every entry is a dictionary with a pane identifier.
    for (auto it = map.extensionDictMap()->cbegin(); it != map.extensionDictMap()->cend(); ++it) {
        // Lookups are case-sensitive and callers pass lower case, so an entry whose key had a
        // capital letter would not be found.
        EXPECT_EQ(it.key(), it.key().toLower());
        const auto c = map.configuration(it.key());
        ASSERT_TRUE(c) << it.key().toStdString();
        EXPECT_TRUE(c->bundleID) << it.key().toStdString();
    }
}

TEST(ExtensionMap, FirstLegacyRegistrationStaysUnderConcurrency)
{
    ExtensionMap map(std::nullopt);
    // Eight threads each try all 200 keys in both tables, which makes 3200 attempts, of which 400
    // may succeed.
    constexpr int threads = 8;
    constexpr int keys = 200;
    // Atomic because all workers add to it; a plain counter could lose increments and spoil the
    // count.
    std::atomic<int> accepted { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int k = 0; k < keys; ++k) {
                // Each thread offers its own identifier for the same keys, so eight different
                // values compete for "legacy.7". The lookup after the two registrations makes
                // reads overlap with the writes of other threads.
                const QString ext = QString("com.test.ext%1").arg(t);
                if (map.registerLegacyBundleID(QString("legacy.%1").arg(k), ext)) ++accepted;
                if (map.registerLegacyBundleName(QString("Pane%1.prefPane").arg(k), ext)) ++accepted;
                (void)map.extensionIDForLegacyBundleID(QString("legacy.%1").arg(k));
            }
        });
    }
    // All threads are joined before the counter and the tables are read, so the numbers are final.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(accepted.load(), 2 * keys); // exactly one registration per key won
    EXPECT_EQ(map.legacyBundleIDMap().size(), keys);
    EXPECT_EQ(map.legacyBundleNameMap().size(), keys);

    EXPECT_TRUE(map.registerLegacyBundleID("com.kelvane.preference.sound", "com.test.First"));
    // A refused registration leaves the first value in place, as the next line confirms.
    EXPECT_FALSE(map.registerLegacyBundleID("com.kelvane.preference.sound", "com.test.Second"));
    EXPECT_EQ(map.extensionIDForLegacyBundleID("com.kelvane.preference.sound"), "com.test.First");
    // Identifiers and bundle names are separate tables: registering the sound pane by its
    // identifier does not make it known by its file name.
    EXPECT_FALSE(map.extensionIDForLegacyBundleName("Sound.prefPane"));
}
