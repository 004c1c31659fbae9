/*
 * Checks the translation between real file system paths and the shorter form in which "/" is the
 * configured root and "~" the home. Root and home come from environment variables, so a test first
 * sets those, through TempRoot or ScopedEnv, and then asks the path functions. Tables of real
 * paths are run through toLodrin(), with nullopt expected for a path that lies in neither folder.
 * The nested layouts also send each answer back through toReal(), which ties the two directions
 * together. The links and folders must be on disk before the tables run, because the answers
 * depend on where links really lead.
 */
#include "lodrin/core/system/Paths.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lodrin;

TEST(Paths, ToRealMapsRootHomeAndLeavesRelativePaths)
{
    testsupport::TempRoot t;
    EXPECT_EQ(paths::systemRoot(), t.root());
    EXPECT_EQ(paths::home(), t.home());
    EXPECT_EQ(paths::toReal("/System/Library/X"), t.root() + "/System/Library/X");
    EXPECT_EQ(paths::toReal("/Library"), t.root() + "/Library");
    EXPECT_EQ(paths::toReal("~"), t.home());
    EXPECT_EQ(paths::toReal("~/Library/Preferences"), t.home() + "/Library/Preferences");
    EXPECT_EQ(paths::toReal("relative/x"), "relative/x");
    // Only "~" alone or followed by a slash means the home; "~other" is left as it stands, like a
    // relative path.
    EXPECT_EQ(paths::toReal("~other/x"), "~other/x");
}

TEST(Paths, RootAndHomeAreReadAtEveryCall)
{
    // The trailing slash is there to be dropped: "/a/root/" has to come back as "/a/root", or
    // joining "/System" to it would double the slash.
    ScopedEnv root("LODRIN_ROOT", "/a/root/");
    // With LODRIN_HOME out of the way, home() falls back to HOME.
    ScopedEnv home("LODRIN_HOME", nullptr);
    ScopedEnv h("HOME", "/home/someone");
    EXPECT_EQ(paths::systemRoot(), "/a/root");
    EXPECT_EQ(paths::home(), "/home/someone");
    // The variable changes after systemRoot() has already been asked once, so a remembered root
    // would still give "/a/root/System" below.
    setenv("LODRIN_ROOT", "/b", 1);
    EXPECT_EQ(paths::toReal("/System"), "/b/System");
    unsetenv("LODRIN_ROOT");
    // The default root is not fixed by this test; it must merely exist and no longer be the
    // removed value.
    EXPECT_FALSE(paths::systemRoot().isEmpty());
    EXPECT_NE(paths::systemRoot(), "/b");
}

TEST(Paths, ToLodrinTable)
{
    testsupport::TempRoot t;
    t.mkdir("/System/Library/Panes");
    t.mkdir("~/Library");
    // A sibling of the root, so root + "/../rootX" in the table names this same folder.
    const QString outside = QFileInfo(t.root()).path() + "/rootX";
    QDir().mkpath(outside + "/inner");
    // A link inside the root that leads out of it, and one inside that stays inside.
    ASSERT_TRUE(QFile::link(outside, t.root() + "/System/escape"));
    // Through this link root/Library/Panes and root/System/Library/Panes are one folder, and the
    // table expects the resolved name for both.
    ASSERT_TRUE(QFile::link(t.root() + "/System/Library", t.root() + "/Library"));

    struct Case {
        QString real;
        std::optional<QString> lodrin;
    };
    // A path need not exist to be translated: NotYet/x.plist is missing on disk and still gets its
    // answer.
    const std::vector<Case> cases = {
        { t.root(), "/" },
        { t.root() + "/", "/" },
        { t.root() + "/System/Library/Panes", "/System/Library/Panes" },
        { t.root() + "/System/Library/Panes/../../Library/./Panes", "/System/Library/Panes" },
        { t.root() + "/System/Library/NotYet/x.plist", "/System/Library/NotYet/x.plist" },
        { t.root() + "/Library/Panes", "/System/Library/Panes" },
        { t.root() + "/System/escape/inner", std::nullopt },
        // ".." after the link climbs out of the link's target (lexically it would be "/System/Library").
        { t.root() + "/System/escape/../Library", std::nullopt },
        { t.root() + "/..", std::nullopt },
        { t.root() + "/../rootX", std::nullopt },
        { outside, std::nullopt },
        { t.home(), "~" },
        { t.home() + "/Library/Preferences/a.plist", "~/Library/Preferences/a.plist" },
        { "/etc", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::toLodrin(c.real), c.lodrin) << c.real.toStdString();
    }
}

// A path inside both the home and the root belongs to the deeper of the two, and toReal() takes every
// answer back to the path it came from.
TEST(Paths, ToLodrinOfNestedRootAndHomeTakesTheDeeperFolder)
{
    QTemporaryDir dir;
    // The temporary folder may itself be reached through a link. Starting from its canonical name
    // keeps the expected strings comparable with resolved paths.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    struct Layout {
        const char* name;
        QString root;
        QString home;
    };
    struct Case {
        QString real;
        std::optional<QString> lodrin;
    };
    // An installation under the home ("--prefix ~/.local").
    const Layout rootInHome { "root inside home", base + "/me/.local/share/lodrin/root", base + "/me" };
    const QString r = rootInHome.root;
    const QString h = rootInHome.home;
    // A home on the system's volume.
    const Layout homeInRoot { "home inside root", base + "/root", base + "/root/Users/me" };
    const QString r2 = homeInRoot.root;
    const QString h2 = homeInRoot.home;
    // In the first layout r + "/System/../.." climbs from root/System to root and then to
    // .local/share/lodrin. That is outside the root but inside the home, hence
    // "~/.local/share/lodrin". The row with rootX stays with the home too, since sharing the
    // letters "root" does not put it inside the root.
    const std::vector<std::pair<Layout, std::vector<Case>>> layouts = {
        { rootInHome,
            {
                { r + "/System/Library/Morvex/Extensions/A.extension",
                    "/System/Library/Morvex/Extensions/A.extension" },
                { r + "/Library/PreferencePanes", "/Library/PreferencePanes" },
                { r, "/" },
                { r + "/System/../..", "~/.local/share/lodrin" },
                { h + "/Library/Preferences/a.plist", "~/Library/Preferences/a.plist" },
                { h + "/.local/share/lodrin/rootX/System", "~/.local/share/lodrin/rootX/System" },
                { h, "~" },
                { base + "/other/System", std::nullopt },
            } },
        { homeInRoot,
            {
                { h2 + "/Library/Preferences/a.plist", "~/Library/Preferences/a.plist" },
                { h2, "~" },
                { r2 + "/Users/other", "/Users/other" },
                { r2 + "/System/Library", "/System/Library" },
                { base + "/other", std::nullopt },
            } },
    };
    for (const auto& [layout, cases] : layouts) {
        // The folders are made before the rows run, so ".." after System climbs out of a real
        // folder.
        ASSERT_TRUE(QDir().mkpath(layout.root + "/System")) << layout.name;
        ASSERT_TRUE(QDir().mkpath(layout.home + "/Library")) << layout.name;
        // Declared inside the loop body, so each layout's variables are gone before the next
        // layout sets its own.
        ScopedEnv root("LODRIN_ROOT", layout.root);
        ScopedEnv home("LODRIN_HOME", layout.home);
        for (const auto& c : cases) {
            const std::optional<QString> lodrin = paths::toLodrin(c.real);
            EXPECT_EQ(lodrin, c.lodrin) << layout.name << ": " << c.real.toStdString();
            if (lodrin) {
                // Both sides are canonicalized because c.real may contain ".." while the way back
                // yields the short spelling. Rows answered with nullopt have no way back.
                EXPECT_EQ(paths::canonicalize(paths::toReal(*lodrin)), paths::canonicalize(c.real)) << layout.name;
            }
        }
    }
}

TEST(Paths, IsInsideComparesWholeComponents)
{
    EXPECT_TRUE(paths::isInside("/r/root", "/r/root"));
    EXPECT_TRUE(paths::isInside("/r/root/a", "/r/root"));
    EXPECT_TRUE(paths::isInside("/r/root/a", "/r/root/"));
    // A plain prefix comparison would accept this one, as "/r/rootX" starts with "/r/root".
    EXPECT_FALSE(paths::isInside("/r/rootX", "/r/root"));
    EXPECT_FALSE(paths::isInside("/r", "/r/root"));
    EXPECT_TRUE(paths::isInside("/anything", "/"));
    // An empty folder name contains nothing; it is not taken for "/".
    EXPECT_FALSE(paths::isInside("/r/root", ""));
    EXPECT_TRUE(paths::hasLodrinPrefix("/System/Library/x", "/System/"));
    EXPECT_FALSE(paths::hasLodrinPrefix("/SystemX/Library", "/System/"));
    EXPECT_FALSE(paths::hasLodrinPrefix("/Library/x", "/System/"));
}
