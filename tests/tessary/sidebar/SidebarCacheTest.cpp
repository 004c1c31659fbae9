// The sidebar cache: what it takes from the rows, when it writes, what it answers from the file read at
// start, and what it does with a file it cannot use.
#include "SidebarFixture.h"

#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/sidebar/model/Sidebar.h"

#include "lodrin/core/plist/Plist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace sidebartest;
using namespace tessary;
using namespace std::chrono_literals;
namespace sc = tessary::sidebarcache;

namespace {

PPSiderbarSectionRef sectionOf(const QList<PPSiderbarItemRef>& rows)
{
    auto section = PPSiderbarSection::make();
    section->setContent(rows);
    return section;
}

// The row takes the pane's identifier as its id, and the tests look up cached entries under that
// id.
PPSiderbarItemRef rowOf(const SettingsBundleRef& pane)
{
    return PPSiderbarItem::make(pane->identifier, pane);
}

class SidebarCacheTest : public SidebarTest {
protected:
    // Stands for a new start: the old cache is destroyed before the next one is built on the same
    // folder. References returned earlier are dangling after this call.
    SidebarCache& makeCache()
    {
        cache.reset();
        SidebarCache::Options options;
        options.folder = cacheFolder();
        options.bundleFolders = QStringList { extensionFolder };
        cache = std::make_unique<SidebarCache>(options);
        return *cache;
    }
    QString file() const { return cacheFolder() + "/com.kelvane.tessary.usercache"; }
    // Gives no value when the file is missing, cannot be opened or does not decode, so a test can
    // assert on the result before looking inside.
    std::optional<FullCache> onDisk() const
    {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const auto decoded = sc::decode(f.readAll());
        if (!decoded) return std::nullopt;
        return decoded.value();
    }
    // Puts bytes in place without going through the cache, to prepare what a start will find. It
    // returns void because ASSERT_TRUE needs that, and a failure leaves only this helper, not the
    // calling test.
    void writeFile(const QByteArray& data)
    {
        QDir().mkpath(cacheFolder());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    // The stamp is that of the running system, so a start accepts the content. There is no
    // listing.
    FullCache fileWith(const QHash<QString, CachedSidebarItem>& items)
    {
        return FullCache { sc::currentStamp(), items, std::nullopt };
    }
    static CachedSidebarItem entry(const QString& label, qint64 index, std::optional<QString> uuid = {})
    {
        CachedSidebarItem item;
        item.label = label;
        item.index = index;
        item.uuid = std::move(uuid);
        return item;
    }
};

} // namespace

TEST_F(SidebarCacheTest, AChangeIsWrittenTwoSecondsAfterTheLastOneAndOnlyWhenSomethingChanged)
{
    SidebarCache& c = makeCache();
    const auto a = pane("com.a", "A");
    const QList<PPSiderbarSectionRef> list { sectionOf({ rowOf(a) }) };

    // Five changes, at 0, 200, 400, 600 and 800 ms. Each one starts the delay afresh, so only the
    // last label, A4, reaches the file.
    for (int i = 0; i < 5; ++i) {
        SettingsBundleTestAccess::setIconLabel(*a, QStringLiteral("A%1").arg(i));
        c.updateCacheIfNeeded(list);
        advance(200ms);
    }
    // The loop ended 200 ms after the last change, so this makes 1999 ms, and the single
    // millisecond below completes the 2000.
    advance(1799ms);
    EXPECT_FALSE(QFileInfo::exists(file())) << "written before 2.0 s had passed since the last change";
    advance(1ms);
    ASSERT_TRUE(onDisk());
    EXPECT_EQ(onDisk()->items.value("com.a").label, "A4");

    // The same content again: nothing scheduled, and a pending write is not pushed back either.
    c.updateCacheIfNeeded(list);
    EXPECT_FALSE(c.hasPendingWrite());
    SettingsBundleTestAccess::setIconLabel(*a, "B");
    c.updateCacheIfNeeded(list);
    advance(1500ms);
    // Comes 1500 ms after the change to B with nothing new. If it restarted the delay, the write
    // would be due 3500 ms after the change and the check after the next 500 ms would fail.
    c.updateCacheIfNeeded(list);
    advance(500ms);
    EXPECT_EQ(onDisk()->items.value("com.a").label, "B");

    // The quit path writes a pending change at once.
    SettingsBundleTestAccess::setIconLabel(*a, "C");
    c.updateCacheIfNeeded(list);
    c.flushPendingWrite();
    EXPECT_EQ(onDisk()->items.value("com.a").label, "C");
    // The flush also takes back the scheduled write, so the same content is not written a second
    // time.
    EXPECT_FALSE(c.hasPendingWrite());
}

TEST_F(SidebarCacheTest, EntriesComeFromTheRowsThatHaveTheirPanes)
{
    SidebarCache& c = makeCache();
    const auto plain = pane("com.plain", "Plain");
    SettingsBundleTestAccess::setIconSubLabel(*plain, QStringLiteral("sub"));
    auto typed = rowOf(pane("com.typed", "Typed"));
    typed->iconTypeIdentifier = "public.folder";
    auto waiting = PPSiderbarItem::make("com.waiting");
    // A cached entry does not stand in for a pane: this row has one but no pane, and is left out
    // of the new cache.
    waiting->_cachedItem = entry("Waiting", 0);
    const auto host = extensionPane("com.host");
    const auto withImage = personality(host, "u1", "Image", QByteArray("\x89PNG", 4));
    const auto withoutImage = personality(host, "u2", "NoImage");
    const auto twice = pane("com.twice", "Twice");
    // The one row of a section that stands for its pane keeps its cached entry when the pane comes.
    auto single = PPSiderbarItem::make("com.single");
    single->_cachedItem = entry("Single then", 0);
    single->_cachedItem->subLabel = "cached sub";
    single->_cachedItem->flexibleWidth = true;
    const auto singleSection = sectionOf({ single });
    // The pane joins the row that is already there, which is how that row comes to have both a
    // pane and an older cached entry.
    ASSERT_TRUE(singleSection->add(pane("com.single", "Single")));

    c.updateCacheIfNeeded({ sectionOf({ rowOf(plain), PPSiderbarItem::make("com.nopane"), waiting, typed }),
        sectionOf({ rowOf(withImage), rowOf(withoutImage), rowOf(pane("com.kelvane.HeadphoneSettings.x")),
            rowOf(pane("com.kelvane.ScreenSaver-Settings.extension", "Saver")), rowOf(twice) }),
        sectionOf({ rowOf(twice) }), singleSection });
    const auto cached = c.currentCache();
    ASSERT_TRUE(cached);
    // Ten different ids are offered. The row without a pane, the waiting one, the headphone pane
    // and the screen saver pane are left out, which leaves six.
    EXPECT_EQ(QStringList(cached->items.keys()).size(), 6);
    const auto one = cached->items.value("com.single");
    // The label is taken from the pane, while the sublabel and the width, which this pane does not
    // set, survive from the cached entry.
    EXPECT_EQ(one.label, "Single");
    EXPECT_EQ(one.subLabel, "cached sub");
    EXPECT_TRUE(one.flexibleWidth);
    const auto p = cached->items.value("com.plain");
    EXPECT_EQ(p.label, "Plain");
    EXPECT_EQ(p.subLabel, "sub");
    EXPECT_EQ(p.bundleIdentifier, "com.plain");
    EXPECT_EQ(p.index, 0);
    const auto t = cached->items.value("com.typed");
    EXPECT_EQ(t.iconTypeIdentifier, "public.folder");
    // A row with a type identifier for its icon gets no bundle identifier, unlike the plain row
    // above.
    EXPECT_FALSE(t.bundleIdentifier);
    const auto i = cached->items.value("com.host*u1");
    EXPECT_EQ(i.uuid, "u1");
    EXPECT_EQ(i.iconData, QByteArray("\x89PNG", 4));
    // For a personality this is the combined id, with the uuid after the star, and it is set
    // whether or not there is image data.
    EXPECT_EQ(i.bundleIdentifier, "com.host*u1");
    EXPECT_EQ(cached->items.value("com.host*u2").bundleIdentifier, "com.host*u2");
    // One entry for two rows of one pane, the later one's: positions keep counting.
    EXPECT_EQ(cached->items.value("com.twice").index, 5);
}

// What the cache holds is what its file gives back: a text the file cannot hold (a NUL inside) is
// neither cached nor read, so the next start finds nothing changed.
TEST_F(SidebarCacheTest, TextsTheFileCannotHoldAreLeftOutSoThatTheCacheReadsBackAsItWasMade)
{
    // Built from a QChar because a plain string literal would end at the NUL.
    const QString withNul = QString(QChar(0)) + QString::fromUtf8("é");
    const auto odd = pane("com.odd", "Odd");
    SettingsBundleTestAccess::setIconSubLabel(*odd, withNul);
    const QList<PPSiderbarSectionRef> list { sectionOf(
        { rowOf(odd), rowOf(pane("com.plain", "Plain")), rowOf(pane("com.nul", QString("N") + QChar(0))) }) };
    makeCache().updateCacheIfNeeded(list);
    ASSERT_TRUE(cache->hasPendingWrite());
    cache->flushPendingWrite();

    SidebarCache& next = makeCache();
    ASSERT_TRUE(next.cachedItem("com.odd"));
    // An optional text that cannot be stored is dropped and its entry stays. A label is required,
    // so the entry whose label has a NUL goes altogether, as the next check shows.
    EXPECT_FALSE(next.cachedItem("com.odd")->subLabel);
    EXPECT_FALSE(next.cachedItem("com.nul"));
    // The same rows are offered to a cache that has read the file. Had the first cache kept the
    // odd sublabel in memory only, each start would differ from its file and write again.
    next.updateCacheIfNeeded(list);
    EXPECT_FALSE(next.hasPendingWrite()) << "the start after sees no change";
}

TEST_F(SidebarCacheTest, TheFileReadAtStartAnswersLookupsPersonalitiesInPositionOrder)
{
    // The personalities have positions that run against their uuids' order in this list, and a
    // hash keeps no order anyway, so the order of the answer can come only from the index.
    QHash<QString, CachedSidebarItem> items {
        { "com.a", entry("A", 0) },
        { "com.host*u7", entry("Seven", 2, "u7") },
        { "com.host*u3", entry("Three", 1, "u3") },
        { "com.host*nouuid", entry("None", 3) },
        { "com.kelvane.ScreenSaver-Settings.extension", entry("Saver", 4) },
        { "com.kelvane.ScreenSaver-Settings.extension.more", entry("More", 5) },
    };
    writeFile(sc::encode(fileWith(items)));
    SidebarCache& c = makeCache();
    EXPECT_EQ(c.cachedItem("com.a")->label, "A");
    EXPECT_FALSE(c.cachedItem("com.b"));
    // Both entries are in the file, so the missing answers come from the exclusion, which also
    // covers an identifier that continues the excluded one.
    EXPECT_FALSE(c.cachedItem("com.kelvane.ScreenSaver-Settings.extension"));
    EXPECT_FALSE(c.cachedItem("com.kelvane.ScreenSaver-Settings.extension.more"));

    const auto personalities = c.cachedSidebarItems("com.host");
    ASSERT_TRUE(personalities);
    // The file has three entries for this host, but the one without a uuid cannot be offered as a
    // personality.
    ASSERT_EQ(personalities->size(), 2);
    EXPECT_EQ(personalities->at(0).uuid, "u3");
    EXPECT_EQ(personalities->at(1).uuid, "u7");
    EXPECT_EQ(personalities->at(1).name, "Seven");
    // A pane with no entries gives an empty list, while a disabled one below gives no value at
    // all. Callers have to keep the two apart.
    EXPECT_EQ(c.cachedSidebarItems("com.other"), QList<lodrin::extensions::SidebarItem>());

    // Disabling twice must be harmless. It covers the pane's personalities as well, so the lookup
    // of a combined id fails afterwards too.
    c.disable("com.host");
    c.disable("com.host");
    EXPECT_FALSE(c.cachedSidebarItems("com.host"));
    EXPECT_FALSE(c.cachedItem("com.host*u3"));
}

TEST_F(SidebarCacheTest, AFileItCannotUseIsLoggedAndReplacedAtTheNextWrite)
{
    // Has the same item as the good file and differs only in its stamp, so the refusal rests on
    // the version alone.
    FullCache stale = fileWith({ { "com.a", entry("A", 0) } });
    stale.stamp.version = "7.3";
    const QByteArray good = sc::encode(fileWith({ { "com.a", entry("A", 0) } }));
    // A case that names no mode gets 0600. Only the last one sets another, which lets others
    // write, and its content is valid, so the mode alone is what turns it away.
    const struct {
        const char* what;
        QByteArray data;
        const char* logged;
        mode_t mode = 0600;
    } cases[] = {
        { "garbage", QByteArray("\x00\x01garbage", 9), "Cache is unreadable" },
        { "truncated", good.left(20), "Cache is unreadable" },
        { "foreign", lodrin::plist::writeXml(QVariantMap { { "hello", 1 } }), "Cache is unreadable" },
        { "another format version", sc::encode(stale), "Cache is invalid" },
        // Not the user's: kept aside, not overwritten.
        { "others may write it", good, "others may write to it", 0646 },
    };
    for (const auto& c : cases) {
        // Without this a message logged for an earlier case could satisfy the check of a later
        // one.
        log.clear();
        writeFile(c.data);
        ::chmod(QFile::encodeName(file()).constData(), c.mode);
        SidebarCache& cacheNow = makeCache();
        EXPECT_FALSE(cacheNow.cachedItem("com.a")) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        cacheNow.updateCacheIfNeeded({ sectionOf({ rowOf(pane("com.b", "B")) }) });
        advance(SidebarCache::writeDelay);
        const auto replaced = onDisk();
        ASSERT_TRUE(replaced) << c.what;
        // Just the new row is there: nothing from the refused file is merged into the replacement.
        EXPECT_EQ(QStringList(replaced->items.keys()), QStringList { "com.b" }) << c.what;
        QFile aside(file() + ".refused-1");
        // Unusable files with mode 0600 are simply overwritten. The one others could write to is
        // moved to a numbered name, with its bytes unchanged.
        EXPECT_EQ(aside.exists(), c.mode != 0600) << c.what;
        if (aside.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(aside.readAll(), c.data) << c.what;
            EXPECT_TRUE(log.contains("Sidebar cache not taken")) << c.what;
        }
    }
}

TEST_F(SidebarCacheTest, TheListingSaysWhetherTheFileWasWrittenForTheInstalledBundles)
{
    addExtension("com.a");
    makeCache().updateCacheIfNeeded({ sectionOf({ rowOf(pane("com.a", "A")) }) });
    cache->flushPendingWrite();
    // Each makeCache() reads the file anew, so this compares the listing stored by the flush with
    // the folder as it is now.
    EXPECT_TRUE(makeCache().listingIsCurrent());
    addExtension("com.b");
    EXPECT_FALSE(makeCache().listingIsCurrent());
    // This is the cache made in the line above. An outdated listing does not discard the entries,
    // unlike an outdated stamp.
    EXPECT_TRUE(cache->cachedItem("com.a")) << "the content is still used";
}

TEST_F(SidebarCacheTest, WithoutAPrivateFolderNothingIsReadOrWritten)
{
    // The cache home's folder is someone else's link: the cache stays in memory only.
    QDir().mkpath(root.home() + "/.cache");
    QDir().mkpath(root.home() + "/shared");
    // The link takes the very place of the cache folder, so its creation needs the parent folder
    // made above, and the cache must not create a folder of its own there.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(root.home() + "/shared").constData(), QFile::encodeName(cacheFolder()).constData()),
        0);
    SidebarCache& c = makeCache();
    EXPECT_TRUE(c.cacheURL().isEmpty());
    EXPECT_TRUE(log.contains("No folder for the sidebar cache"));
    c.updateCacheIfNeeded({ sectionOf({ rowOf(pane("com.a", "A")) }) });
    c.flushPendingWrite();
    // A write that followed the link would leave a file here.
    EXPECT_TRUE(QDir(root.home() + "/shared").isEmpty());
    EXPECT_EQ(c.currentCache()->items.size(), 1);
}

// Until start-up is complete rows still wait for the panes of its later steps: the cache is neither
// rebuilt (a pane that changes its item asks) nor written, and a start that ends then leaves the file of
// the last complete start. The next complete start writes what it found, without a pane it found missing.
TEST_F(SidebarCacheTest, NothingIsRebuiltOrWrittenBeforeStartUpIsComplete)
{
    setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.a", "com.b", "com.gone" } } } });
    // Reads the file afresh at each call and sorts the names, because a hash gives them in no
    // fixed order. A missing file gives an empty list.
    const auto keys = [&] {
        const auto file = onDisk();
        QStringList list = file ? QStringList(file->items.keys()) : QStringList();
        list.sort();
        return list;
    };
    makeModel();
    offer({ pane("com.a", "A"), pane("com.b", "B"), pane("com.gone", "Gone") });
    discover();
    finishStartUp();
    // No time is advanced before this, so the check below shows that dropping the model writes the
    // pending change without waiting for the delay.
    dropModel();
    ASSERT_EQ(keys(), QStringList({ "com.a", "com.b", "com.gone" }));

    // Ended before start-up was complete, with one pane found.
    makeModel();
    offer({ pane("com.a", "A2") });
    // The offered pane has a new label, so after start-up this call would schedule a write. Here
    // it has to be ignored.
    model->updateCacheIfNeeded();
    EXPECT_FALSE(cache->hasPendingWrite());
    EXPECT_EQ(cache->cachedItem("com.a")->label, "A") << "lookups answer from the file";
    // Waits out the whole delay, in case a write was scheduled all the same, and then ends the
    // start, which must not write either.
    advance(SidebarCache::writeDelay);
    dropModel();
    EXPECT_EQ(keys(), QStringList({ "com.a", "com.b", "com.gone" }));
    EXPECT_EQ(onDisk()->items.value("com.a").label, "A");

    makeModel();
    // The third pane is still in the layout and in the file, but is not offered this time.
    offer({ pane("com.a", "A2"), pane("com.b", "B") });
    discover();
    finishStartUp();
    // Completing start-up is enough to schedule the write; the test makes no update call of its
    // own.
    EXPECT_TRUE(cache->hasPendingWrite());
    dropModel();
    EXPECT_EQ(keys(), QStringList({ "com.a", "com.b" }));
    EXPECT_EQ(onDisk()->items.value("com.a").label, "A2");
}
