// The sidebar cache file: its encoding and strict reading, the stamp of the running system, and the
// handling of the file and its folder (private, atomic, never through a link).
#include "tessary/sidebar/model/CacheFile.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/System.h"

#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
namespace sc = tessary::sidebarcache;

namespace {

// The two entries cover both ends: the first sets each value it is given, the second has only a
// label, so one sample exercises keys that are present and keys that are absent. The tests below
// alter copies of it and use the two item names as paths.
FullCache sample()
{
    FullCache cache;
    cache.stamp = { "7.4", "12-8", "de", { { "a:b/c", true }, { "d:e/f", false } } };
    CachedSidebarItem full { "Family", "Sub", "public.folder", "com.x", "uuid-1", QByteArray("\x89PNG", 4), true, 3 };
    CachedSidebarItem bare;
    bare.label = "Plain";
    cache.items.insert("com.x*uuid-1", full);
    cache.items.insert("com.plain", bare);
    cache.listing = "abc";
    return cache;
}

// Uses lstat, so a link reports its own mode and not that of its target. If the call fails the
// zeroed structure gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so an unexpected special bit fails the comparison too.
    return st.st_mode & 07777;
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SidebarCacheFile, RoundTripKeepsEveryFieldAndWritesNoKeyForAbsentOnes)
{
    const FullCache cache = sample();
    const auto decoded = sc::decode(sc::encode(cache));
    ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
    // Points into the decoded result, so it may be used only while that result lives.
    const FullCache* back = &decoded.value();
    EXPECT_EQ(*back, cache);
    EXPECT_EQ(back->items.value("com.x*uuid-1"), cache.items.value("com.x*uuid-1"));
    // Equality of two caches leaves the listing out, as the next test shows, so the check of the
    // whole cache above would not notice a lost listing.
    EXPECT_EQ(back->listing, cache.listing);

    // Looks at the raw property list, since decoding alone could not tell a key left out from one
    // written with an empty value. A QVariantMap gives its keys sorted, hence the alphabetical
    // order expected.
    const QVariantMap plain = lodrin::plist::read(sc::encode(cache))->toMap()["items"].toMap()["com.plain"].toMap();
    EXPECT_EQ(plain.keys(), QStringList({ "flexibleWidth", "index", "label" }));
}

TEST(SidebarCacheFile, EntriesDifferingOnlyInPositionOrWidthAreNotEqual)
{
    CachedSidebarItem a;
    a.label = "A";
    CachedSidebarItem b = a;
    b.index = 1;
    EXPECT_FALSE(a == b);
    // Starts again from the first entry, so that the width is the only difference and the index
    // set above plays no part.
    b = a;
    b.flexibleWidth = true;
    EXPECT_FALSE(a == b);
    FullCache x = sample();
    FullCache y = sample();
    // A difference in position must also reach the comparison of whole caches, because that is how
    // a mere reordering of rows can be noticed.
    y.items["com.plain"].index = 9;
    EXPECT_FALSE(x == y);
    // The listing describes the folders, not what is cached.
    y = sample();
    y.listing = "other";
    EXPECT_TRUE(x == y);
}

TEST(SidebarCacheFile, ReadingRefusesAnythingButTheWholeFormat)
{
    // The tree of a valid file. Both helpers copy it and change one thing, so a refusal can be put
    // down to that one change.
    const QVariantMap good = lodrin::plist::read(sc::encode(sample()))->toMap();
    // Removes one key of one entry. Each toMap() gives a copy, so the changed entry has to be put
    // back into the items, and the items into the root, before writing.
    const auto without = [&](const QString& item, const QString& key) {
        QVariantMap root = good;
        QVariantMap items = root["items"].toMap();
        QVariantMap entry = items[item].toMap();
        entry.remove(key);
        items[item] = entry;
        root["items"] = items;
        return lodrin::plist::writeBinary(root);
    };
    // Sets the value at a path of one to three parts: "items" replaces a key of the root,
    // "stamp/version" one inside the stamp, and "items/com.plain/index" one inside an entry. Parts
    // are split at slashes, so a key that contains a slash cannot be reached this way.
    const auto with = [&](const QString& path, const QVariant& value) {
        QVariantMap root = good;
        const QStringList parts = path.split('/');
        if (parts.size() == 1) {
            root[parts[0]] = value;
        } else {
            QVariantMap inner = root[parts[0]].toMap();
            // Used only for a path of three parts. For "stamp/version" the value is a string, so
            // this map is simply empty.
            QVariantMap entry = inner[parts[1]].toMap();
            if (parts.size() == 2) {
                inner[parts[1]] = value;
            } else {
                entry[parts[2]] = value;
                inner[parts[1]] = entry;
            }
            root[parts[0]] = inner;
        }
        return lodrin::plist::writeBinary(root);
    };
    const QByteArray whole = sc::encode(sample());
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        { "garbage", QByteArray("not a property list at all") },
        { "empty", QByteArray() },
        { "truncated", whole.left(whole.size() / 2) },
        { "foreign root", lodrin::plist::writeXml(QVariantList { 1, 2 }) },
        { "no items", with("items", QVariant()) },
        { "stamp not a dictionary", with("stamp", "7.4") },
        { "version a number", with("stamp/version", 7) },
        { "flags not Booleans", with("stamp/featureflags", QVariantMap { { "x", "yes" } }) },
        { "entry without index", without("com.plain", "index") },
        { "entry without flexibleWidth", without("com.plain", "flexibleWidth") },
        { "entry without label", without("com.plain", "label") },
        { "index a string", with("items/com.plain/index", "3") },
        { "icon data a string", with("items/com.plain/iconData", "png") },
        { "entry not a dictionary", with("items/com.plain", "Plain") },
    };
    for (const auto& c : cases) {
        const auto decoded = sc::decode(c.data);
        EXPECT_FALSE(decoded) << c.what;
        if (!decoded) {
            // The error is asked for only when there is no value, and it must carry a message for
            // the log.
            EXPECT_FALSE(decoded.error().message().isEmpty()) << c.what;
        }
    }
    // Keys the format does not know are ignored.
    const auto decoded = sc::decode(with("extra", 5));
    EXPECT_TRUE(decoded) << (decoded ? std::string() : decoded.error().description().toStdString());
}

TEST(SidebarCacheFile, StampNamesTheSystemTheLanguageAndTheFeatureSwitches)
{
    testsupport::TempRoot root;
    // Preferences are held in memory, so they are cleared before the first read, after each
    // rewrite of the file, and at the end, so that no later test sees this root's values.
    lodrin::prefs::Domain::clearCache();
    const QString globals = root.real("~/Library/Preferences/.GlobalPreferences.plist");
    // Rewrites the global preferences and returns the language of a fresh stamp. An invalid value
    // writes a dictionary without the key, which differs from the key holding an empty list.
    const auto language = [&](const QVariant& value) {
        QDir().mkpath(QFileInfo(globals).path());
        QFile file(globals);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(
            lodrin::plist::writeXml(value.isValid() ? QVariantMap { { "KelvaneLanguages", value } } : QVariantMap()));
        // Closing flushes the buffered text, which has to be on disk before the stamp reads the
        // preferences again.
        file.close();
        lodrin::prefs::Domain::clearCache();
        return sc::currentStamp().language;
    };
    EXPECT_EQ(language(QVariant()), "en_US");
    EXPECT_EQ(language(QVariantList()), "en_US");
    EXPECT_EQ(language(QVariantList { "de", "en" }), "de");
    // A bare string is not taken as a list of one, so the fallback applies.
    EXPECT_EQ(language("de"), "en_US");

    const CacheStamp stamp = sc::currentStamp();
    EXPECT_EQ(stamp.version, "7.4");
    const QStringList version = lodrin::system::productVersion().split('.');
    // Only the first two parts count: a product version of 12.8.1 would give "12-8".
    EXPECT_EQ(stamp.osVersion, version[0] + "-" + version[1]);
    // Checks which switches are recorded, not how they are set.
    EXPECT_EQ(stamp.featureflags.keys(),
        QStringList({ "com.kelvane.LoginItems-Settings.extension:Morvex/extensible_enablement",
            "com.kelvane.Passwords-Settings.extension:Quarivel/UplevelPasswordManagement" }));
    lodrin::prefs::Domain::clearCache();
}

TEST(SidebarCacheFile, TheFolderIsPrivateAndTheFileNeverGoesThroughALink)
{
    testsupport::TempRoot root;
    const QString home = root.home() + "/cache";
    const QString folder = home + "/com.kelvane.pravell.cache";

    // Made 0700, with a missing cache home; an existing wider folder is narrowed.
    ASSERT_TRUE(lodrin::files::makePrivateFolder(folder));
    EXPECT_EQ(modeOf(home), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(lodrin::files::makePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700u);

    // A folder that is a link (to a folder others can write, say) is not used.
    const QString elsewhere = root.home() + "/elsewhere";
    // The target exists, so the refusal below comes from the link itself and not from a dangling
    // path.
    QDir().mkpath(elsewhere);
    const QString linked = home + "/linked";
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_FALSE(lodrin::files::makePrivateFolder(linked));

    // The file is written 0600 and replaced atomically; a link at its place is replaced, its target untouched.
    const QString path = folder + "/com.kelvane.tessary.usercache";
    const QString target = root.home() + "/target";
    // The temporary object creates an empty file and closes it at the end of the statement. As the
    // target stays empty, text written through the link would show in it.
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    // The link leads to an existing file, so this read fails because of the link.
    EXPECT_FALSE(lodrin::files::readFile(path, sc::maxFileSize));
    ASSERT_TRUE(lodrin::files::writeFileAtomically(path, "new"));
    // isFile() follows links and would be true for a link to a file as well, so the second check
    // is needed to show that the link is gone.
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    EXPECT_EQ(fileText(target), QByteArray());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(lodrin::files::readFile(path, sc::maxFileSize).valueOr({}), "new");
    // Hidden names are counted too, so a leftover temporary file starting with a dot would be
    // found. The one file expected is the cache file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
    const auto missing = lodrin::files::readFile(folder + "/missing", sc::maxFileSize);
    // The error keeps the system's code, so a file that is not there can be told from one that is
    // refused.
    EXPECT_TRUE(!missing && missing.error().code() == ENOENT);

    // A stray copy directly in the cache home goes; a folder of that name stays.
    QFile(home + "/com.kelvane.tessary.usercache").open(QIODevice::WriteOnly);
    sc::removeStrayCopy(home);
    EXPECT_FALSE(QFileInfo::exists(home + "/com.kelvane.tessary.usercache"));
    QDir().mkpath(home + "/com.kelvane.tessary.usercache");
    sc::removeStrayCopy(home);
    EXPECT_TRUE(QFileInfo(home + "/com.kelvane.tessary.usercache").isDir());
}

TEST(SidebarCacheFile, TheCacheHomeFollowsTheEnvironmentOnlyWhenAbsolute)
{
    testsupport::TempRoot root;
    {
        // A relative value is passed over in favour of .cache in the home folder. The block ends
        // this setting before the next one is made.
        ScopedEnv xdg("XDG_CACHE_HOME", "relative/cache");
        EXPECT_EQ(sc::defaultFolder(), root.home() + "/.cache/com.kelvane.pravell.cache");
    }
    ScopedEnv xdg("XDG_CACHE_HOME", root.home() + "/xdg");
    EXPECT_EQ(sc::defaultFolder(), root.home() + "/xdg/com.kelvane.pravell.cache");
}

TEST(SidebarCacheFile, TheListingDigestChangesWithTheBundlesOfTheFolders)
{
    testsupport::TempRoot root;
    const QString folder = root.mkdir("/System/Library/Morvex/Extensions");
    QDir().mkpath(folder + "/A.extension");
    const QString before = sc::listingDigest({ folder });
    // The digest has to be repeatable for unchanged folders, or a stored listing would never match
    // at a later start.
    EXPECT_EQ(sc::listingDigest({ folder }), before);
    QDir().mkpath(folder + "/B.extension");
    const QString added = sc::listingDigest({ folder });
    EXPECT_NE(added, before);
    // The same names, but one bundle replaced by another.
    QDir(folder + "/B.extension").removeRecursively();
    QDir().mkpath(folder + "/B.extension");
    // The names are the same as when the earlier digest was taken, so a digest made from names
    // alone would fail here.
    EXPECT_NE(sc::listingDigest({ folder }), added);
    EXPECT_NE(sc::listingDigest({ folder + "/missing" }), sc::listingDigest({ folder }));
}
