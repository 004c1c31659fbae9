/*
 * Exercises the center that finds panes in the system, shared and home folders, keeps them in
 * order, announces changes and caches what is installed. Loading is asynchronous:
 * loadPreferencePanes returns first and the completion runs later on the main thread, so the tests
 * spin the event loop before they look at results. After the first load the center follows the
 * folders by itself and posts a notification when a pane appears or goes. The cache can also be
 * edited one pane at a time, without a load.
 */
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "PaneFixtures.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace lodrin::prefpanes;

namespace {

// The star marks panes for which isKelvane() holds, so one comparison covers both order and
// origin. Each listed pane must have an identifier, because it is dereferenced unchecked.
QStringList identifiers(const LDPrefPanesCenter& center)
{
    QStringList ids;
    for (const auto& pane : center.orderedPrefPanes()) {
        ids << *pane->identifier() + (pane->isKelvane() ? "*" : "");
    }
    return ids;
}

} // namespace

TEST(Center, FindsPanesInADocumentedOrderFromManifestsOnly)
{
    // The variable belongs to the whole process, so a test that ran the good pane earlier may have
    // left it set.
    qunsetenv("PP_FIXTURE_GOOD_PANE_RAN");
    testsupport::TempRoot root;
    ppfixtures::makePane(root, "/System/Library/PreferencePanes", "Zeta", PP_GOOD_PANE);
    ppfixtures::makePane(root, "/System/Library/PreferencePanes", "alpha", PP_GOOD_PANE);
    ppfixtures::makePane(root, "/Library/PreferencePanes", "Beta", PP_GOOD_PANE);
    ppfixtures::makePane(root, "~/Library/PreferencePanes", "Alpha2", PP_GOOD_PANE);
    ppfixtures::makePane(
        root, "~/Library/PreferencePanes", "Mine", PP_GOOD_PANE, { { "LDBundleIdentifier", "test.Zeta" } });
    root.writeFile("~/Library/PreferencePanes/Broken.prefPane/Info.plist", "garbage");
    root.writeFile("/Library/PreferencePanes/Stray.prefPane", "a file, not a bundle");
    root.writeFile("/Library/PreferencePanes/Other.bundle/Info.plist", "");

    lodrin::log::LogCapture log;
    LDPrefPanesCenter center;
    int completions = 0;
    bool onMainThread = false;
    center.loadPreferencePanes([&] {
        ++completions;
        onMainThread = lodrin::dispatch::isMainThread();
    });
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 5000));
    // Runs what is still queued, so that a completion delivered twice would be counted.
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(onMainThread);

    // Folders come in the order system, shared, home. Within a folder case does not count, since
    // plain byte order would put Zeta before alpha. The home pane that reuses test.Zeta is kept as
    // a second entry and does not replace the system one.
    EXPECT_EQ(
        identifiers(center), (QStringList { "test.alpha*", "test.Zeta*", "test.Beta", "test.Alpha2", "test.Zeta" }));
    EXPECT_TRUE(log.contains("Broken.prefPane: unreadable manifest"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("PP_FIXTURE_GOOD_PANE_RAN")) << "loading ran a pane's code";

    // Unchanged bundles keep their objects across loads.
    const auto before = center.orderedPrefPanes();
    ASSERT_TRUE(ppfixtures::load(center));
    // The lists hold shared pointers, so equality here means the same objects and not just equal
    // contents.
    EXPECT_EQ(center.orderedPrefPanes(), before);
}

TEST(Center, PostsAvailabilityAsPanesComeAndGo)
{
    testsupport::TempRoot root;
    ppfixtures::makePane(root, "/System/Library/PreferencePanes", "Sys", PP_GOOD_PANE);
    LDPrefPanesCenter center;

    struct Seen {
        QString name;
        const void* sender;
        QVariant id;
    };
    std::vector<Seen> seen;
    auto record = [&](const lodrin::notify::Notification& n) {
        seen.push_back({ n.name, n.sender, n.userInfo.value(kPrefPaneBundleIDKey) });
    };
    auto& notifications = lodrin::notify::Center::defaultCenter();
    // Receivers listen to their own loader only: the sender filter is the center.
    auto available = notifications.addObserver(LDPreferencePrefPaneIsAvailableNotification, &center, record);
    auto unavailable = notifications.addObserver(LDPreferencePrefPaneUnavailableNotification, &center, record);

    ASSERT_TRUE(ppfixtures::load(center));
    EXPECT_TRUE(seen.empty()) << "the first load announces nothing";

    // Installed the way an installer does it: made elsewhere, then moved into a folder that did not
    // exist at the first load.
    const QString staged = ppfixtures::makePane(root, "~/Staging", "New", PP_GOOD_PANE);
    root.mkdir("~/Library/PreferencePanes");
    // The rename puts the whole bundle in place in one step, so the center cannot come upon a
    // folder with half its files. Both paths lie under one temporary root.
    ASSERT_TRUE(QDir().rename(staged, root.real("~/Library/PreferencePanes/New.prefPane")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 5000));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, LDPreferencePrefPaneIsAvailableNotification);
    EXPECT_EQ(seen[0].sender, &center);
    EXPECT_EQ(seen[0].id, "test.New");
    EXPECT_TRUE(ppfixtures::pane(center, "test.New"));

    ASSERT_TRUE(QDir(root.real("/System/Library/PreferencePanes/Sys.prefPane")).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() > 1; }, 5000));
    EXPECT_EQ(seen[1].name, LDPreferencePrefPaneUnavailableNotification);
    EXPECT_EQ(seen[1].sender, &center);
    EXPECT_EQ(seen[1].id, "test.Sys");
    EXPECT_FALSE(ppfixtures::pane(center, "test.Sys"));

    // Someone else posting the same name is not heard by a receiver that checks the sender.
    int other = 0;
    // The address of a local serves as a foreign sender, and the count staying at two shows that
    // the filter on the center dropped this post.
    notifications.post(LDPreferencePrefPaneUnavailableNotification, &other, { { kPrefPaneBundleIDKey, "test.New" } });
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Center, KeepsTheInstalledPanesCache)
{
    testsupport::TempRoot root;
    ppfixtures::makePane(root, "/System/Library/PreferencePanes", "Sys", PP_GOOD_PANE);
    ppfixtures::makePane(root, "~/Library/PreferencePanes", "Mine", PP_GOOD_PANE);
    LDPrefPanesCenter center;
    EXPECT_TRUE(center.cachedPrefPanes().isEmpty());
    ASSERT_TRUE(ppfixtures::load(center));

    EXPECT_TRUE(LDPrefPanesCenter::cacheFilePath().startsWith(root.home() + "/Library/Caches/"));
    QVariantMap cache = center.cachedPrefPanes();
    EXPECT_EQ(cache.keys(), (QStringList { "test.Mine", "test.Sys" }));
    EXPECT_EQ(cache["test.Sys"].toMap().value("Path"), root.real("/System/Library/PreferencePanes/Sys.prefPane"));
    EXPECT_EQ(cache["test.Sys"].toMap().value("IsKelvane"), true);
    EXPECT_EQ(cache["test.Mine"].toMap().value("Version"), "1.0");

    EXPECT_TRUE(center.removePrefPaneFromCache("test.Mine"));
    EXPECT_EQ(center.cachedPrefPanes().keys(), QStringList { "test.Sys" });
    // Removing an identifier that is not cached counts as success, so callers need not look first.
    EXPECT_TRUE(center.removePrefPaneFromCache("test.Unknown"));

    const QString added = ppfixtures::makePane(root, "/Library/PreferencePanes", "Added", PP_GOOD_PANE);
    // The entry is written without a load, and test.Mine stays gone, so this call adds one pane
    // and does not rescan the folders.
    EXPECT_TRUE(center.updateCacheWithPrefPaneAtPath(added));
    cache = center.cachedPrefPanes();
    EXPECT_EQ(cache.keys(), (QStringList { "test.Added", "test.Sys" }));
    EXPECT_EQ(cache["test.Added"].toMap().value("Name"), "Added");
    EXPECT_EQ(cache["test.Added"].toMap().value("IsKelvane"), false);
    EXPECT_FALSE(center.updateCacheWithPrefPaneAtPath(root.real("/Library/PreferencePanes/None.prefPane")));

    // A cache file that is garbage counts as empty and is rewritten by the next load.
    root.writeFile(QString(kInstalledPanesCachePath), "garbage");
    EXPECT_TRUE(center.cachedPrefPanes().isEmpty());
    ASSERT_TRUE(ppfixtures::load(center));
    // test.Mine returns although it was removed from the cache above, because the load rebuilds
    // the cache from the bundles on disk.
    EXPECT_EQ(center.cachedPrefPanes().keys(), (QStringList { "test.Added", "test.Mine", "test.Sys" }));
}
