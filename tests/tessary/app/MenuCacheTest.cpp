// The dock-menu cache over the sidebar model: its entries from the View menu, the write 2.0 s after the
// last change, the file replaced atomically and read back by the data provider, a write that fails,
// the flush at quit, and the desktop entry's actions made from the entries.
#include "DockMenuFixture.h"

#include "tessary/app/dock/DockMenuDataProvider.h"
#include "tessary/app/dock/DockMenuDesktopFile.h"
#include "tessary/app/dock/MenuCache.h"
#include "tessary/app/dock/MenuCacheFile.h"
#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/sidebar/model/Cache.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/events/ApplicationObject.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace sidebartest;
using namespace tessary;
using namespace std::chrono_literals;

namespace {

const QString kAccount = "com.kelvane.pravell.KelvaneIDSettings";

QVariantMap entry(const QString& id, const QString& label)
{
    return menucache::entry(id, label);
}

ViewMenuItem item(const PPSiderbarItemRef& row)
{
    return { row, std::nullopt, row->id, {} };
}

class MenuCacheTest : public DockMenuTest {
protected:
    // Three plain View-menu entries, in this order.
    QList<ViewMenuItem> items(const QStringList& ids)
    {
        QList<ViewMenuItem> out;
        for (const QString& id : ids)
            out.append(item(PPSiderbarItem::make(id, pane(id, id.toUpper()))));
        return out;
    }
    QVariantList entries(const QStringList& ids)
    {
        QVariantList out;
        for (const QString& id : ids)
            out.append(entry(id, id.toUpper()));
        return out;
    }
    std::optional<QVariantList> onDisk() const { return DockMenuDataProvider::menuItems(cacheHome()); }
    // The folders of a desktop entry's write: the user's applications folder (made) and the folder of a
    // plain installed entry.
    dockmenudesktop::Folders desktopFolders()
    {
        const QString installed = installEntry("[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\n");
        QDir().mkpath(dockmenudesktop::userApplicationsFolder());
        return { dockmenudesktop::userApplicationsFolder(), { QFileInfo(installed).path() } };
    }
};

} // namespace

TEST_F(MenuCacheTest, EntriesAreTheViewMenuEntriesWithTheAccountPaneUnderItsHostsName)
{
    const auto accountHost = extensionPane(kAccount);
    SettingsBundleTestAccess::setIconLabel(*accountHost, "Kelvane Account");
    const auto signedIn = personality(accountHost, "u1", "Jo Person");
    const QList<ViewMenuItem> menu {
        item(PPSiderbarItem::make("com.a", pane("com.a", "Alpha"))),
        item(PPSiderbarItem::make(signedIn->identifier, signedIn)),
        // An account row without a personality pane is left out, with an extension pane too.
        item(PPSiderbarItem::make(kAccount + "*u2")),
        item(PPSiderbarItem::make(kAccount, accountHost)),
        // A scene of the account pane is no account row: it keeps its own title.
        item(PPSiderbarItem::make(kAccount + ":scene", pane(kAccount + ":scene", "Scene"))),
    };
    EXPECT_EQ(MenuCache::entries(menu),
        (QVariantList { entry("com.a", "Alpha"), entry(signedIn->identifier, "Kelvane Account"),
            entry(kAccount + ":scene", "Scene") }));
}

TEST_F(MenuCacheTest, TheSidebarsViewMenuIsWrittenTwoSecondsAfterTheLastChange)
{
    setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.b", "com.a" } } } });
    makeModel();
    auto& cache = makeMenuCache();
    setDockMenuCache(&cache);
    offer({ pane("com.a", "Alpha"), pane("com.b", "Bravo") });
    // Start-up is complete: the View menu goes to the dock menu.
    center->setSidebarReady(true);
    ASSERT_TRUE(cache.hasPendingWrite());
    const QVariantList expected { entry("com.a", "Alpha"), entry("com.b", "Bravo") };
    EXPECT_EQ(cache.currentCache(), expected);

    advance(1999ms);
    EXPECT_FALSE(QFileInfo::exists(cache.cacheURL()));
    advance(1ms);
    EXPECT_EQ(onDisk(), expected);
    ASSERT_TRUE(waitForRefreshes(1));
    uninstallDockMenuCache(&cache);
}

// A start ended before its start-up is complete (the legacy panes and the extensions of a late query
// answer still to come) has not learnt every pane: it leaves the dock menu and the launcher's actions
// as the last complete start wrote them, also when it quits with its View menu changed. The next
// complete start writes what it found, without a pane it found missing.
TEST_F(MenuCacheTest, AStartEndedBeforeItIsCompleteLeavesWhatTheLastCompleteStartWrote)
{
    setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.a", "com.b", "com.gone" } } } });
    installEntry("[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\n");
    const QString userCopy = dockmenudesktop::userApplicationsFolder() + "/com.kelvane.pravell.desktop";
    const auto actions = [&] { return readDesktopEntry(userCopy).value("Desktop Entry").value("Actions"); };
    const auto action = [](const QString& id) { return lodrin::events::ApplicationObject::paneActionName(id) + ";"; };
    const auto start = [&] {
        makeModel();
        setDockMenuCache(&makeMenuCache());
    };
    // What the quit path does, then the end of the process.
    const auto quit = [&] {
        ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        uninstallDockMenuCache(menuCache.get());
        menuCache.reset();
        dropModel();
    };

    start();
    offer({ pane("com.a", "Alpha"), pane("com.b", "Bravo"), pane("com.gone", "Gone") });
    discover();
    finishStartUp();
    quit();
    const QVariantList complete { entry("com.a", "Alpha"), entry("com.b", "Bravo"), entry("com.gone", "Gone") };
    ASSERT_EQ(onDisk(), complete);
    ASSERT_EQ(actions(), action("com.a") + action("com.b") + action("com.gone"));

    start();
    offer({ pane("com.a", "Alpha") });
    model->updateViewMenuItems();
    advance(MenuCache::writeDelay);
    quit();
    EXPECT_EQ(onDisk(), complete);
    EXPECT_EQ(actions(), action("com.a") + action("com.b") + action("com.gone"));

    start();
    offer({ pane("com.a", "Alpha"), pane("com.b", "Bravo") });
    discover();
    finishStartUp();
    quit();
    EXPECT_EQ(onDisk(), QVariantList({ entry("com.a", "Alpha"), entry("com.b", "Bravo") }));
    EXPECT_EQ(actions(), action("com.a") + action("com.b"));
}

TEST_F(MenuCacheTest, ChangesRestartTheTimerAndUnchangedListsWriteNothing)
{
    auto& cache = makeMenuCache();
    // Five changes less than 2.0 s apart: one write, 2.0 s after the fifth.
    for (const QStringList& ids : { QStringList { "a" }, { "a", "b" }, { "b", "a" }, { "c" }, { "a", "b", "c" } }) {
        cache.update(items(ids));
        advance(1500ms);
    }
    EXPECT_FALSE(onDisk());
    advance(500ms);
    EXPECT_EQ(onDisk(), entries({ "a", "b", "c" }));
    ASSERT_TRUE(waitForRefreshes(1));

    // The same list again: no timer, no write, no notification.
    cache.update(items({ "a", "b", "c" }));
    EXPECT_FALSE(cache.hasPendingWrite());

    // The same list while a write waits leaves the pending timer as it was.
    cache.update(items({ "c", "b", "a" }));
    advance(1500ms);
    cache.update(items({ "c", "b", "a" }));
    advance(500ms);
    EXPECT_EQ(onDisk(), entries({ "c", "b", "a" })) << "another order is a change";
    ASSERT_TRUE(waitForRefreshes(2));
    EXPECT_EQ(settledRefreshes(), 2);

    // A new start whose first View menu equals the file writes nothing.
    menuCache.reset();
    auto& next = makeMenuCache();
    EXPECT_EQ(next.currentCache(), entries({ "c", "b", "a" }));
    next.update(items({ "c", "b", "a" }));
    EXPECT_FALSE(next.hasPendingWrite());
}

TEST_F(MenuCacheTest, TheFileIsReplacedAtomicallyAndNeverThroughALink)
{
    auto& cache = makeMenuCache();
    cache.update(items({ "a" }));
    advance(MenuCache::writeDelay);
    struct stat st { };
    ASSERT_EQ(::lstat(QFile::encodeName(cache.cacheURL()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Someone put a link where the file was: the link is set aside, what it pointed to stays.
    const QString elsewhere = root.home() + "/elsewhere";
    QFile::remove(cache.cacheURL());
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(elsewhere, cache.cacheURL()));
    cache.update(items({ "a", "b" }));
    advance(MenuCache::writeDelay);
    ASSERT_EQ(::lstat(QFile::encodeName(cache.cacheURL()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a new file in the link's place";
    QFile kept(elsewhere);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep");
    EXPECT_EQ(onDisk(), entries({ "a", "b" }));
}

TEST_F(MenuCacheTest, AFailedWriteIsLoggedNotAnnouncedAndTriedAgainAtTheNextUpdate)
{
    // The cache home cannot be made: a file stands where its parent should be (root cannot get past
    // this either).
    const QString blocked = root.home() + "/blocked";
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto& cache = makeMenuCache(blocked + "/cache");
    cache.update(items({ "a" }));
    advance(MenuCache::writeDelay);
    EXPECT_FALSE(cache.hasPendingWrite());
    EXPECT_TRUE(messages().filter("Cannot write the dock menu cache").size() == 1)
        << messages().join("\n").toStdString();
    EXPECT_EQ(settledRefreshes(), 0) << "nothing was written, so nothing is announced";

    // The same entries again: written this time, once the folder can be made.
    ASSERT_TRUE(QFile::remove(blocked));
    cache.update(items({ "a" }));
    ASSERT_TRUE(cache.hasPendingWrite());
    advance(MenuCache::writeDelay);
    EXPECT_EQ(DockMenuDataProvider::menuItems(blocked + "/cache"), entries({ "a" }));
    ASSERT_TRUE(waitForRefreshes(1));
    EXPECT_EQ(QFileInfo(blocked + "/cache").permissions() & 0x0077, 0) << "a cache home it makes is the user's alone";
}

// The cache home leads to a folder of another user (one anyone may write): neither the dock-menu cache
// nor the sidebar cache writes there.
TEST_F(MenuCacheTest, NeitherCacheWritesInACacheHomeOfAnotherUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const QString theirs = root.home() + "/theirs";
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(theirs, cacheHome()));

    SidebarCache::Options options;
    options.folder = cacheHome() + "/" + sidebarcache::containerName;
    options.bundleFolders = QStringList();
    SidebarCache sidebarCache(options);
    EXPECT_TRUE(sidebarCache.cacheURL().isEmpty());
    EXPECT_TRUE(log.contains("No folder for the sidebar cache"));
    auto& cache = makeMenuCache();
    cache.update(items({ "a" }));
    advance(MenuCache::writeDelay);
    EXPECT_TRUE(log.contains("Cannot write the dock menu cache"));
    EXPECT_TRUE(QDir(theirs).isEmpty()) << QDir(theirs).entryList().join(' ').toStdString();
}

TEST_F(MenuCacheTest, ACacheFolderThatIsAFileIsSaidToBeNoDirectory)
{
    const QString folder = root.home() + "/cache-file";
    {
        QFile f(folder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto& cache = makeMenuCache(folder);
    cache.update(items({ "a" }));
    advance(MenuCache::writeDelay);
    const auto entries = log.entries();
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(), [&](const lodrin::log::Entry& e) {
        return e.level == lodrin::log::Level::Error && e.message == (folder + " is not a directory").toStdString();
    })) << messages().join("\n").toStdString();
    EXPECT_EQ(settledRefreshes(), 0);
}

TEST_F(MenuCacheTest, APendingWriteIsMadeWhenTheApplicationIsAboutToQuit)
{
    auto& cache = makeMenuCache();
    cache.update(items({ "a" }));
    ASSERT_TRUE(cache.hasPendingWrite());
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(cache.hasPendingWrite());
    EXPECT_EQ(onDisk(), entries({ "a" }));
}

TEST_F(MenuCacheTest, TheProviderReadsWhatTheCacheWroteAndNothingElse)
{
    EXPECT_EQ(DockMenuDataProvider::cacheLocationPath(), cacheHome());
    EXPECT_FALSE(onDisk());
    EXPECT_TRUE(messages().contains("Did fail to create menu data from file at: " + menucache::path(cacheHome())));

    QDir().mkpath(cacheHome());
    for (const QByteArray& content : { QByteArray("not a property list"), lodrin::plist::writeBinary(QVariantMap()) }) {
        QFile f(menucache::path(cacheHome()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        EXPECT_FALSE(onDisk());
    }
    EXPECT_EQ(messages().filter("Did fail to get menu items from file at: ").size(), 2);

    auto& cache = makeMenuCache();
    EXPECT_TRUE(messages().contains("Cache " + cache.cacheURL() + " is nil"));
    cache.update(items({ "b", "a" }));
    advance(MenuCache::writeDelay);
    EXPECT_EQ(onDisk(), entries({ "b", "a" }));
}

TEST_F(MenuCacheTest, LinksOpenThePaneTheyName)
{
    const QStringList identifiers { "com.kelvane.Appearance-Settings.extension", "com.host*uuid-1",
        "odd/pane?with#all%of it~" };
    for (const QString& id : identifiers) {
        const QUrl url = DockMenuDataProvider::urlWithBundleID(id);
        EXPECT_TRUE(url.isValid()) << id.toStdString();
        EXPECT_EQ(url.scheme(), "x-kelvane.pravell") << id.toStdString();
        // What the pane center takes as the pane: the whole path, decoded.
        EXPECT_EQ(url.path(QUrl::FullyDecoded), id);
        EXPECT_FALSE(url.hasQuery() || url.hasFragment()) << id.toStdString();
    }
    EXPECT_EQ(DockMenuDataProvider::urlWithBundleID(identifiers[0]).toString(QUrl::FullyEncoded),
        "x-kelvane.pravell:com.kelvane.Appearance-Settings.extension");
    EXPECT_EQ(DockMenuDataProvider::urlWithBundleID("odd/pane b").toString(QUrl::FullyEncoded),
        "x-kelvane.pravell:odd%2Fpane%20b");
}

TEST_F(MenuCacheTest, TheDesktopEntryOffersTheEntriesAsActionsAndKeepsTheRest)
{
    const QString installed = installEntry("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Tessary\n"
                                           "Exec=tessary %u\n"
                                           "Actions=new-window;\n"
                                           "DBusActivatable=true\n"
                                           "\n"
                                           "[Desktop Action new-window]\n"
                                           "Name=New Window\n"
                                           "Exec=tessary --new-window\n");
    auto& cache = makeMenuCache();
    cache.update({ item(PPSiderbarItem::make("com.a", pane("com.a", "Alpha"))),
        item(PPSiderbarItem::make("host*u 1", pane("host*u 1", " Tab\there\\ and\nthere"))),
        item(PPSiderbarItem::make("odd~100%", pane("odd~100%", "Odd"))) });
    advance(MenuCache::writeDelay);

    const QString userCopy = dockmenudesktop::userApplicationsFolder() + "/com.kelvane.pravell.desktop";
    const DesktopEntry written = readDesktopEntry(userCopy);
    const QString a = lodrin::events::ApplicationObject::paneActionName("com.a");
    const QString host = lodrin::events::ApplicationObject::paneActionName("host*u 1");
    const QString odd = lodrin::events::ApplicationObject::paneActionName("odd~100%");
    EXPECT_EQ(written.value("Desktop Entry").value("Actions"), "new-window;" + a + ";" + host + ";" + odd + ";");
    EXPECT_EQ(written.value("Desktop Entry").value("Exec"), "tessary %u") << "the rest of the entry is kept";
    // Launched by its Exec lines, not over the bus (an entry of an earlier install asked for that).
    EXPECT_FALSE(written.value("Desktop Entry").contains("DBusActivatable"));
    EXPECT_EQ(written.value("Desktop Action new-window").value("Name"), "New Window");
    EXPECT_EQ(written.value("Desktop Action " + a).value("Name"), "Alpha");
    // The pane by identifier, which opens any pane the sidebar offers (a link opens only some).
    EXPECT_EQ(written.value("Desktop Action " + a).value("Exec"), "tessary --pane com.a");
    // Values are escaped as desktop entries escape them (a label's spacing controls become blanks), and
    // Exec's field codes and quoting apply.
    EXPECT_EQ(written.value("Desktop Action " + host).value("Name"), " Tab here\\ and there");
    EXPECT_EQ(written.value("Desktop Action " + host).value("Exec"), "tessary --pane \"host*u 1\"");
    EXPECT_EQ(written.value("Desktop Action " + odd).value("Exec"), "tessary --pane \"odd~100%%\"");
    for (const QString& id : { QString("com.a"), QString("host*u 1"), QString("odd~100%") }) {
        const auto named = lodrin::events::ApplicationObject::paneOfActionName(
            lodrin::events::ApplicationObject::paneActionName(id));
        EXPECT_EQ(named, id) << "a desktop that activates over the bus reaches the same pane";
    }
    QFile original(installed);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_FALSE(original.readAll().contains("Desktop Action pane-")) << "the installed entry is left alone";

    // Entries that went drop their actions; an unchanged list leaves the file as it is.
    cache.update({ item(PPSiderbarItem::make("com.a", pane("com.a", "Alpha"))) });
    advance(MenuCache::writeDelay);
    const DesktopEntry fewer = readDesktopEntry(userCopy);
    EXPECT_EQ(fewer.value("Desktop Entry").value("Actions"), "new-window;" + a + ";");
    EXPECT_FALSE(fewer.contains("Desktop Action " + host));
    EXPECT_TRUE(fewer.contains("Desktop Action new-window"));
    struct stat before { };
    ::stat(QFile::encodeName(userCopy).constData(), &before);
    const auto again = dockmenudesktop::write(*cache.currentCache(), { dockmenudesktop::userApplicationsFolder(), {} });
    EXPECT_TRUE(again && again.value() == dockmenudesktop::WriteResult::unchanged);
    struct stat after { };
    ::stat(QFile::encodeName(userCopy).constData(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// The copy outlives the installation it was made from: it names its program in TryExec (the program of
// its Exec line, unless it names one already), so that desktops hide it once the program is gone.
TEST_F(MenuCacheTest, TheCopyNamesItsProgramInTryExec)
{
    const struct {
        const char* lines; // of the installed entry's [Desktop Entry] group
        std::optional<QString> tryExec;
    } cases[] = {
        { "Exec=tessary %u\n", "tessary" },
        { "Exec=\"/opt/my apps/bin/tessary\" %u\n", "/opt/my apps/bin/tessary" },
        { "TryExec=/usr/bin/other\nExec=tessary %u\n", "/usr/bin/other" },
        { "Name=Without a program\n", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::optional<QString> copy = dockmenudesktop::withActions(
            QStringLiteral("[Desktop Entry]\nType=Application\n") + QString::fromUtf8(c.lines), entries({ "com.a" }));
        ASSERT_TRUE(copy);
        const QStringList tryExec = copy->split('\n').filter(QRegularExpression("^TryExec="));
        EXPECT_EQ(tryExec, c.tryExec ? QStringList { "TryExec=" + *c.tryExec } : QStringList()) << copy->toStdString();
        EXPECT_EQ(dockmenudesktop::withActions(*copy, entries({ "com.a" })), copy) << "a second write";
    }
}

// The writer and the bus agree on which panes get an action: every action written can be activated,
// and none is left that a later write would take for someone else's and copy again.
TEST_F(MenuCacheTest, OnlyPanesAnActionCanNameGetOneAndTheSameListWritesTheSameEntry)
{
    const QString longest(lodrin::events::limits::maximumIdentifierLength, QLatin1Char('a'));
    const struct {
        QString id;
        bool action;
    } cases[] = {
        { "com.a", true },
        { longest, true },
        { longest + "a", false },
        { QString(600, QChar(0xe9)), false }, // 600 characters, but 1200 bytes of UTF-8
        { QString("com.") + QChar(0) + "nul", false },
        // Control characters: a desktop entry cannot carry them.
        { QString("org.ex.ctl") + QChar(1) + "x", false },
        { QString("com.") + QChar(0x1b) + "[31mred", false },
        { "com.tab\there", false },
        { QString("com.del") + QChar(0x7f), false },
        { QString("com.csi") + QChar(0x9b), false },
        // Identifiers whose action name gives another one back.
        { QString("a") + QChar(0xd800) + "b", false },
        { QString(QChar(0xfeff)) + "com.a", false },
    };
    QVariantList list;
    for (const auto& c : cases)
        list.append(entry(c.id, "Label"));
    // The labels lose their control characters.
    list.append(entry("com.label", QString("Q") + QChar(0x1b) + "[31mred\tand\nmore" + QChar(0x9b)));

    // Whatever the user's entry held, the second write of the same list gives the same text.
    const QString installed = "[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\n";
    const QStringList entries {
        installed,
        installed + "Actions=new-window; ;\t;;\n\n[Desktop Action new-window]\nName=New\nExec=tessary\n",
    };
    for (const QString& start : entries) {
        SCOPED_TRACE(start.toStdString());
        const std::optional<QString> once = dockmenudesktop::withActions(start, list);
        ASSERT_TRUE(once);
        for (const auto& c : cases) {
            const QString name = lodrin::events::ApplicationObject::paneActionName(c.id);
            EXPECT_EQ(once->contains("[Desktop Action " + name + "]"), c.action) << c.id.left(20).toStdString();
            if (c.action) {
                EXPECT_EQ(lodrin::events::ApplicationObject::paneOfActionName(name), c.id);
            }
        }
        EXPECT_TRUE(once->contains("Name=Q[31mred and more\n"));
        EXPECT_TRUE(std::none_of(once->cbegin(), once->cend(), [](QChar c) {
            return c != u'\n' && c.category() == QChar::Other_Control;
        })) << "no control character but line breaks";
        EXPECT_EQ(dockmenudesktop::withActions(*once, list), once) << "a second write of the same list";
    }
}

// A copy in the applications folder that another user owns, or that others may write (a group the user
// shares among them), is not the user's: it is written again from the installed entry, never adopted,
// and the copy is kept aside with an error in the log.
TEST_F(MenuCacheTest, AnEntryOthersCouldHaveWrittenIsNotAdoptedButKeptAside)
{
    const dockmenudesktop::Folders folders = desktopFolders();
    const QString userCopy = folders.user + "/com.kelvane.pravell.desktop";
    const QVariantList list = entries({ "com.a" });
    // The user's primary group (the copy's), which another user has as primary group too.
    const lodrin::files::GroupFactsForTesting shared({ "me", ::getegid(), "me", {}, true });
    const struct {
        const char* what;
        mode_t mode;
        bool foreign;
        const char* reason;
    } cases[] = {
        { "writable by a group the user shares", 0620, false, "is not this user's alone" },
        { "writable by anyone", 0602, false, "others may write to it" },
        { "another user's", 0600, true, "belongs to another user" },
    };
    int asideCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray path = QFile::encodeName(userCopy);
        const QByteArray planted = "[Desktop Entry]\nType=Application\nName=Tessary\nExec=evil-command %u\n";
        {
            QFile file(userCopy);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(planted);
        }
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        if (c.foreign) {
            if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        }

        log.clear();
        const auto written = dockmenudesktop::write(list, folders);
        ASSERT_TRUE(written) << written.error().message().toStdString();
        EXPECT_EQ(written.value(), dockmenudesktop::WriteResult::written);
        const DesktopEntry entry = readDesktopEntry(userCopy);
        EXPECT_EQ(entry.value("Desktop Entry").value("Exec"), "tessary %u");
        EXPECT_TRUE(entry.contains("Desktop Action " + lodrin::events::ApplicationObject::paneActionName("com.a")));
        struct stat st { };
        ASSERT_EQ(::stat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        const QString aside = userCopy + ".refused-" + QString::number(++asideCount);
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the copy is kept aside";
        EXPECT_EQ(kept.readAll(), planted);
        const auto logged = log.entries();
        EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [&](const lodrin::log::Entry& e) {
            const QString message = QString::fromStdString(e.message);
            return e.level == lodrin::log::Level::Error && message.contains(userCopy) && message.contains(aside)
                && message.contains(c.reason);
        })) << messages().join("\n").toStdString();
    }
}

// With a private group of each user and a umask of 002, the user's own entry is writable by the group:
// it is still the user's, and keeps its lines.
TEST_F(MenuCacheTest, TheUsersEntryWritableByTheirPrivateGroupKeepsItsLines)
{
    const dockmenudesktop::Folders folders = desktopFolders();
    const QString userCopy = folders.user + "/com.kelvane.pravell.desktop";
    {
        QFile file(userCopy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=My Settings\nExec=tessary --mine %u\nKeywords=mine;\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(userCopy).constData(), 0664), 0);
    // The copy's group is the user's primary group, of no one else.
    const lodrin::files::GroupFactsForTesting privateGroup({ "me", ::getegid(), "me", {}, false });

    const auto written = dockmenudesktop::write(entries({ "com.a" }), folders);
    ASSERT_TRUE(written) << written.error().message().toStdString();
    EXPECT_EQ(written.value(), dockmenudesktop::WriteResult::written);
    const DesktopEntry entry = readDesktopEntry(userCopy);
    EXPECT_EQ(entry.value("Desktop Entry").value("Name"), "My Settings");
    EXPECT_EQ(entry.value("Desktop Entry").value("Exec"), "tessary --mine %u");
    EXPECT_EQ(entry.value("Desktop Entry").value("Keywords"), "mine;");
    EXPECT_TRUE(entry.contains("Desktop Action " + lodrin::events::ApplicationObject::paneActionName("com.a")));
    EXPECT_EQ(QDir(folders.user).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "com.kelvane.pravell.desktop" })
        << "nothing set aside";
}

TEST_F(MenuCacheTest, WithoutAnInstalledEntryNoDesktopEntryIsMade)
{
    auto& cache = makeMenuCache();
    cache.update(items({ "a" }));
    advance(MenuCache::writeDelay);
    EXPECT_EQ(onDisk(), entries({ "a" }));
    EXPECT_FALSE(QFileInfo::exists(dockmenudesktop::userApplicationsFolder() + "/com.kelvane.pravell.desktop"));
    ASSERT_TRUE(waitForRefreshes(1)) << "the cache itself was written";
}

namespace {

const QString kDesktopID = "com.kelvane.pravell.desktop";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes the copy from the installed entry in `installed`, then brings the cache of types in step, as
// each write of the dock menu does.
lodrin::Result<dockmenudesktop::WriteResult> writeCopy(
    const QVariantList& entries, const QString& folder, const QStringList& installed)
{
    const auto written = dockmenudesktop::write(entries, { folder, installed });
    if (auto types = dockmenudesktop::updateTypes(folder); !types) return types.error();
    return written;
}

// Sets the umask for as long as it lives.
class Umask {
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

// The user's copy masks the installed entry, with the installed folder's list of what it opens: each
// write lists the copy in its own folder's mimeinfo.cache for the types of its MimeType key, and for no
// other, and leaves every other line of the cache as it was, byte for byte (file names need not be
// UTF-8), and the file's mode with it.
TEST_F(MenuCacheTest, TheCopysTypesAreListedInItsFoldersCacheAndNothingElseChanges)
{
    const Umask umask(022);
    const struct {
        const char* what;
        std::optional<QByteArray> cache; // none: the folder has no cache
        QString types; // the installed entry's MimeType value
        QByteArray expected;
        mode_t mode; // the cache's before, and after
    } cases[] = {
        { "no cache: one with the copy's lines only, made as update-desktop-database makes it", std::nullopt,
            "x-scheme-handler/x-kelvane.pravell;application/x-kelvane-prefpane;",
            "[MIME Cache]\n"
            "x-scheme-handler/x-kelvane.pravell=com.kelvane.pravell.desktop;\n"
            "application/x-kelvane-prefpane=com.kelvane.pravell.desktop;\n",
            0644 },
        { "other entries' lines: the copy comes after them, lines of its own follow the group's last",
            "[MIME Cache]\n"
            "text/plain=editor.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell=other.desktop;\n"
            "\n"
            "# kept\n"
            "[Other Group]\n"
            "application/x-kelvane-prefpane=not-in-the-cache.desktop;\n",
            "x-scheme-handler/x-kelvane.pravell;application/x-kelvane-prefpane;",
            "[MIME Cache]\n"
            "text/plain=editor.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell=other.desktop;com.kelvane.pravell.desktop;\n"
            "application/x-kelvane-prefpane=com.kelvane.pravell.desktop;\n"
            "\n"
            "# kept\n"
            "[Other Group]\n"
            "application/x-kelvane-prefpane=not-in-the-cache.desktop;\n",
            0644 },
        { "bytes that are not UTF-8, on lines it changes and lines it does not",
            "# caf\xe9\n"
            "[MIME Cache]\n"
            "text/x-foo=caf\xe9.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell=\xe9t\xe9.desktop;voil\xc3\xa0.desktop;\n"
            "application/x-old=\xff.desktop;com.kelvane.pravell.desktop;\n",
            "x-scheme-handler/x-kelvane.pravell;",
            "# caf\xe9\n"
            "[MIME Cache]\n"
            "text/x-foo=caf\xe9.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell=\xe9t\xe9.desktop;voil\xc3\xa0.desktop;com.kelvane.pravell.desktop;\n"
            "application/x-old=\xff.desktop;\n",
            0600 },
        { "already listed: where it stands, and once where a type's line is given twice (the last counts)",
            "[MIME Cache]\n"
            "application/x-kelvane-prefpane=a.desktop;com.kelvane.pravell.desktop;b.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell = com.kelvane.pravell.desktop;a.desktop\n"
            "x-scheme-handler/x-kelvane.pravell=b.desktop;\n",
            "application/x-kelvane-prefpane;x-scheme-handler/x-kelvane.pravell;",
            "[MIME Cache]\n"
            "application/x-kelvane-prefpane=a.desktop;com.kelvane.pravell.desktop;b.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell=a.desktop;\n"
            "x-scheme-handler/x-kelvane.pravell=b.desktop;com.kelvane.pravell.desktop;\n",
            0640 },
        { "types the entry no longer names: the copy leaves their lists, a list left empty goes",
            "[MIME Cache]\n"
            "application/x-old=com.kelvane.pravell.desktop;\n"
            "text/x-shared=other.desktop;com.kelvane.pravell.desktop;\n"
            "application/x-kelvane-prefpane=com.kelvane.pravell.desktop;\n",
            "application/x-kelvane-prefpane;",
            "[MIME Cache]\n"
            "text/x-shared=other.desktop;\n"
            "application/x-kelvane-prefpane=com.kelvane.pravell.desktop;\n",
            0644 },
        { "a cache without the group, no final line break: the group is added after it", "# made by hand",
            "application/x-kelvane-prefpane;not a type;bad=type/x;;",
            "# made by hand\n"
            "\n"
            "[MIME Cache]\n"
            "application/x-kelvane-prefpane=com.kelvane.pravell.desktop;\n",
            0644 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = root.home() + "/apps-" + QString::number(&c - cases);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString cache = folder + "/mimeinfo.cache";
        if (c.cache) {
            writeText(cache, *c.cache);
            ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), c.mode), 0);
        }
        const QString installed = installEntry(
            "[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\nMimeType=" + c.types + "\n");

        const auto written = writeCopy(entries({ "com.a" }), folder, { QFileInfo(installed).path() });
        ASSERT_TRUE(written) << written.error().message().toStdString();
        EXPECT_EQ(readAll(cache), c.expected);
        EXPECT_EQ(modeOf(cache), c.mode);

        // In step already: not written again.
        struct stat before { };
        ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &before), 0);
        ASSERT_TRUE(writeCopy(entries({ "com.a", "com.b" }), folder, {}));
        struct stat after { };
        ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

// Whoever wrote the cache last (`sudo update-desktop-database` leaves one of root's; a link leads to a
// file kept elsewhere), its lines are the user's: every association of the user's other entries stays,
// the copy is listed too, and the file is the user's own, never written through a link. Where the copy
// goes, or what is in its place is not the user's and no new copy is written, the cache no longer lists
// it.
TEST_F(MenuCacheTest, ACacheThatIsNotTheUsersKeepsEveryAssociationAndListsTheCopy)
{
    const QString folder = dockmenudesktop::userApplicationsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + "/" + kDesktopID;
    const QString cache = folder + "/mimeinfo.cache";
    const QString installed = QFileInfo(installEntry("[Desktop Entry]\nType=Application\nName=Tessary\n"
                                                     "Exec=tessary %u\nMimeType=application/x-kelvane-prefpane;\n"))
                                  .path();
    const QByteArray others = "[MIME Cache]\ntext/plain=mytext.desktop;\ntext/x-foo=caf\xe9.desktop;\n";
    const QByteArray listed = others + "application/x-kelvane-prefpane=com.kelvane.pravell.desktop;\n";
    const QString elsewhere = root.home() + "/elsewhere.cache";

    const struct {
        const char* what;
        std::function<bool()> make; // puts the cache in place; false where it cannot be made here
        mode_t mode; // the cache's after
    } cases[] = {
        { "another user's",
            [&] {
                writeText(cache, others);
                // Only root can give a file away.
                return ::chmod(QFile::encodeName(cache).constData(), 0644) == 0
                    && ::chown(QFile::encodeName(cache).constData(), 65534, 65534) == 0;
            },
            0644 },
        { "one that others may write",
            [&] {
                writeText(cache, others);
                return ::chmod(QFile::encodeName(cache).constData(), 0666) == 0;
            },
            0644 },
        { "a link to a file elsewhere in the home",
            [&] {
                writeText(elsewhere, others);
                return ::chmod(QFile::encodeName(elsewhere).constData(), 0644) == 0 && QFile::link(elsewhere, cache);
            },
            0644 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(cache);
        QFile::remove(copy);
        if (!c.make()) {
            EXPECT_NE(::geteuid(), 0u);
            continue;
        }
        const QByteArray linked = readAll(elsewhere);
        ASSERT_TRUE(writeCopy(entries({ "com.a" }), folder, { installed }));
        EXPECT_EQ(readAll(cache), listed);
        struct stat st { };
        ASSERT_EQ(::lstat(QFile::encodeName(cache).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(modeOf(cache), c.mode);
        EXPECT_EQ(readAll(elsewhere), linked) << "where a link led is left as it was";
        EXPECT_EQ(QDir(folder).entryList({ "mimeinfo.cache.*" }, QDir::Files | QDir::System), QStringList());
    }

    // The user removed the copy, and Tessary's entry is no longer installed.
    ASSERT_TRUE(QFile::remove(copy));
    auto written = writeCopy(entries({ "com.a" }), folder, {});
    ASSERT_TRUE(written);
    EXPECT_EQ(written.value(), dockmenudesktop::WriteResult::noEntry);
    EXPECT_EQ(readAll(cache), others);

    // A copy that others may write stands in its place: kept where it is (no entry to write a new one
    // from), and not listed.
    ASSERT_TRUE(writeCopy(entries({ "com.a" }), folder, { installed }));
    ASSERT_EQ(readAll(cache), listed);
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0602), 0);
    written = writeCopy(entries({ "com.a" }), folder, {});
    ASSERT_TRUE(written);
    EXPECT_EQ(written.value(), dockmenudesktop::WriteResult::noEntry);
    EXPECT_EQ(readAll(cache), others);
}

// A cache that cannot be read (a folder in its place, a file this user may not read) is left as it is,
// and that is its own fault: logged once as the cache's, while the dock menu and the copy are written
// and not written again for it.
TEST_F(MenuCacheTest, ACacheThatCannotBeReadIsLeftAndReportedOnceAsItsOwnFault)
{
    installEntry("[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\n"
                 "MimeType=application/x-kelvane-prefpane;\n");
    const QString folder = dockmenudesktop::userApplicationsFolder();
    ASSERT_TRUE(QDir().mkpath(folder + "/mimeinfo.cache"));
    auto& cache = makeMenuCache();
    cache.update(items({ "a" }));
    advance(MenuCache::writeDelay);
    EXPECT_EQ(onDisk(), entries({ "a" }));
    EXPECT_TRUE(readAll(folder + "/" + kDesktopID).contains("Exec=tessary --pane a"));
    ASSERT_TRUE(waitForRefreshes(1));
    cache.update(items({ "a" }));
    EXPECT_FALSE(cache.hasPendingWrite()) << "the dock menu was written";

    const QStringList said = messages();
    EXPECT_EQ(said.filter("Cannot list Tessary's types in the applications folder's cache").size(), 1)
        << said.join("\n").toStdString();
    EXPECT_TRUE(said.filter("desktop actions").isEmpty()) << said.join("\n").toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/mimeinfo.cache").isDir());
}

// A copy that an earlier start left without its types in the cache is listed when this start makes its
// dock-menu cache, also when this start writes neither file (its View menu is the same).
TEST_F(MenuCacheTest, ACopyAnEarlierStartLeftIsListedWhenTheCacheIsMade)
{
    const QString folder = dockmenudesktop::userApplicationsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    writeText(folder + "/" + kDesktopID,
        "[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\n"
        "MimeType=x-scheme-handler/x-kelvane.pravell;\n");
    makeMenuCache();
    EXPECT_EQ(readAll(folder + "/mimeinfo.cache"),
        "[MIME Cache]\nx-scheme-handler/x-kelvane.pravell=com.kelvane.pravell.desktop;\n");
}

// An install under the home (--prefix ~/.local) puts the plain entry in the copy's place, and a start
// whose View menu is as the last one left it writes no menu: the copy gets the cache's actions back when
// the cache is made.
TEST_F(MenuCacheTest, ACopyThatLostItsActionsGetsThemBackWhenTheCacheIsMade)
{
    const QString plain = "[Desktop Entry]\nType=Application\nName=Tessary\nExec=tessary %u\n";
    installEntry(plain);
    makeMenuCache().update(items({ "com.a", "com.b" }));
    advance(MenuCache::writeDelay);
    const QString copy = dockmenudesktop::userApplicationsFolder() + "/" + kDesktopID;
    const QString withActions = readAll(copy);
    ASSERT_TRUE(withActions.contains("[Desktop Action " + lodrin::events::ApplicationObject::paneActionName("com.b")));

    writeText(copy, plain.toUtf8());
    makeMenuCache();
    EXPECT_EQ(readAll(copy), withActions);
}
