/*
 * Checks what a bundle on disk answers without its code being run: where the executable lies, what
 * the manifest and localized strings say, which architecture it reports and whether it counts as
 * signed. The tests write bundles into a temporary root with ppfixtures::makePane, then open them
 * through PluginBundle or through LDPrefPaneBundle, which wraps one. A bundle that cannot be
 * opened comes back empty with a reason in the error string. A bundle whose executable is refused
 * still opens and keeps the reason for executableError().
 */
#include "lodrin/prefpanes/LDPrefPaneBundle.h"
#include "lodrin/prefpanes/Preflight.h"

#include "PaneFixtures.h"

#include "lodrin/core/plist/Plist.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

using namespace lodrin::prefpanes;

TEST(PaneBundle, ResolvesTheExecutableOnlyInsideTheBundle)
{
    // A row with an empty prepare uses the bundle just as makePane wrote it, with a good library
    // at P.so. The reason is a fragment to look for, and rows that resolve leave it empty because
    // contains("") holds for any text.
    struct Case {
        const char* name;
        QVariant executable;
        std::function<void(const testsupport::TempRoot&, const QString& bundle)> prepare;
        bool resolves;
        const char* reason;
    };
    // The dot-dot row names a bundle that is not created, yet it expects the reason about leading
    // out and not the one about a missing file. The two link rows show that a link is judged by
    // its target, not by where the link itself lies.
    const std::vector<Case> cases = {
        { "plain name", "P.so", {}, true, "" },
        { "name in a subfolder", "lib/P.so",
            [](auto&, const QString& b) {
                QDir().mkpath(b + "/lib");
                QFile::copy(PP_GOOD_PANE, b + "/lib/P.so");
            },
            true, "" },
        { "link inside the bundle", "alias.so",
            [](auto&, const QString& b) { QFile::link(b + "/P.so", b + "/alias.so"); }, true, "" },
        { "absolute path", PP_GOOD_PANE, {}, false, "absolute path" },
        { "dot-dot", "../Other.prefPane/P.so", {}, false, "leads out of the bundle" },
        { "link out of the bundle", "out.so", [](auto&, const QString& b) { QFile::link(PP_GOOD_PANE, b + "/out.so"); },
            false, "outside the bundle" },
        { "missing file", "None.so", {}, false, "does not exist" },
        { "not a string", 7, {}, false, "no LDBundleExecutable" },
        { "absent", QVariant(), {}, false, "no LDBundleExecutable" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempRoot root;
        // An invalid QVariant makes makePane drop the key, which is how the absent row gets a
        // manifest without an executable, while 7 stays in as a number.
        const QString path = ppfixtures::makePane(
            root, "/Library/PreferencePanes", "P", PP_GOOD_PANE, { { "LDBundleExecutable", c.executable } });
        if (c.prepare) {
            c.prepare(root, path);
        }
        QString error;
        const auto bundle = PluginBundle::open(path, &error);
        // A refused executable must not keep the bundle from opening, since the checks below read
        // the reason from the open bundle.
        ASSERT_TRUE(bundle) << error.toStdString();
        EXPECT_EQ(bundle->executablePath().has_value(), c.resolves) << bundle->executableError().toStdString();
        EXPECT_TRUE(bundle->executableError().contains(c.reason)) << bundle->executableError().toStdString();
        EXPECT_EQ(bundle->_preferredExecutableArchitecture() != 0, c.resolves);
    }
}

TEST(PaneBundle, RefusesMissingAndMalformedManifests)
{
    testsupport::TempRoot root;
    const QString garbage = root.writeFile("/Library/PreferencePanes/G.prefPane/Info.plist", "<plist><dict><key>");
    const QString array = root.writeFile("/Library/PreferencePanes/A.prefPane/Info.plist",
        lodrin::plist::writeXml(QVariantList { "LDBundleIdentifier" }));
    const QString noId
        = ppfixtures::makePane(root, "/Library/PreferencePanes", "N", "", { { "LDBundleIdentifier", {} } });
    // This folder exists without a manifest, while None.prefPane is not created at all, so the two
    // must give different reasons.
    root.mkdir("/Library/PreferencePanes/Empty.prefPane");
    const std::vector<std::pair<QString, const char*>> cases = {
        { QFileInfo(garbage).path(), "unreadable manifest" },
        { QFileInfo(array).path(), "not a dictionary" },
        { noId, "no LDBundleIdentifier" },
        { root.real("/Library/PreferencePanes/Empty.prefPane"), "unreadable manifest" },
        { root.real("/Library/PreferencePanes/None.prefPane"), "no bundle folder" },
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(LDPrefPaneBundle::open(path, false, &error));
        EXPECT_TRUE(error.startsWith(path) && error.contains(reason)) << error.toStdString();
    }
}

TEST(PaneBundle, AnswersFromTheLocalizedManifest)
{
    testsupport::TempRoot root;
    const QString path = ppfixtures::makePane(root, "~/Library/PreferencePanes", "Clock", PP_GOOD_PANE,
        {
            { "LDPrefPaneIconLabel", "Date &\nTime" },
            { "LDPrefPaneIconFile", "Clock.png" },
            { "LDPrefPaneURLSchemes", QVariantList { "clock", 3 } },
            { "LDPrefPaneAllowsXKelvanePravellURLScheme", true },
            { "LDPrefPaneMinimumWidth", 780.0 },
        });
    // The number 5 is there to be ignored: LDBundleName has to keep the manifest's value, Clock,
    // while the label is replaced.
    root.writeFile("~/Library/PreferencePanes/Clock.prefPane/Resources/de.lproj/InfoPlist.strings",
        lodrin::plist::writeXml(QVariantMap { { "LDPrefPaneIconLabel", "Datum &\nUhrzeit" }, { "LDBundleName", 5 } }));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(root.real("~/Library/PreferencePanes/Clock.prefPane/Resources/Clock.png")));

    // The bundle has no de-CH folder, so the lookup must fall back from the regional language to
    // plain de.lproj.
    const auto german = PluginBundle::open(path, nullptr, { "de-CH" });
    ASSERT_TRUE(german);
    EXPECT_EQ(german->localization(), "de");
    EXPECT_EQ(german->localizedInfoDictionary().value("LDPrefPaneIconLabel"), "Datum &\nUhrzeit");
    EXPECT_EQ(german->localizedInfoDictionary().value("LDBundleName"), "Clock") << "only strings are localized";
    EXPECT_EQ(german->infoDictionary().value("LDPrefPaneIconLabel"), "Date &\nTime");
    EXPECT_EQ(PluginBundle::open(path, nullptr, { "fr" })->localization(), "");

    const auto pane = LDPrefPaneBundle::fromPluginBundle(german, false);
    EXPECT_EQ(pane->identifier(), "test.Clock");
    EXPECT_EQ(pane->path(), path);
    EXPECT_EQ(pane->iconLabel(), "Datum &\nUhrzeit");
    ASSERT_TRUE(pane->icon());
    EXPECT_FALSE(pane->icon()->isNull());
    EXPECT_EQ(pane->urlSchemes(), (QVariantList { "clock", 3 })) << "elements are passed on as they are";
    EXPECT_TRUE(pane->allowsXKelvanePravellURLScheme());
    EXPECT_FALSE(pane->hasRemoteView());
    EXPECT_FALSE(pane->isKelvane());
    EXPECT_EQ(pane->bundle()->objectForInfoDictionaryKey("LDPrefPaneMinimumWidth"), QVariant(780.0));
    EXPECT_EQ(pane->bundle()->_preferredExecutableArchitecture(), processElfIdentity().machine);

    // With the name removed, the label has nothing to fall back on and reads as empty. The empty
    // library argument leaves the named executable absent, hence architecture 0.
    const auto bare = LDPrefPaneBundle::open(ppfixtures::makePane(root, "~/Library/PreferencePanes", "Bare", "",
                                                 { { "LDBundleName", {} }, { "LDPrefPaneIconFile", "../Clock.png" } }),
        false);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->iconLabel());
    EXPECT_FALSE(bare->icon()) << "an icon outside Resources/ is refused";
    EXPECT_FALSE(bare->urlSchemes());
    EXPECT_FALSE(bare->allowsXKelvanePravellURLScheme());
    EXPECT_EQ(bare->bundle()->_preferredExecutableArchitecture(), 0);
}

TEST(PaneBundle, ReportsAnArchitectureOnlyForLoadableLibraries)
{
    testsupport::TempRoot root;
    const QString path = ppfixtures::makePane(root, "/Library/PreferencePanes", "Old", "");
    // A bare 32-bit header is enough: the file lies inside the bundle, so its path resolves, but
    // what the header says keeps the architecture at 0.
    root.writeFile("/Library/PreferencePanes/Old.prefPane/Old.so", ppfixtures::fabricatedElf(ELFCLASS32, EM_386));
    const auto bundle = PluginBundle::open(path);
    ASSERT_TRUE(bundle && bundle->executablePath());
    EXPECT_EQ(bundle->_preferredExecutableArchitecture(), 0);
}

TEST(PaneBundle, IsSignedOnlyInTheTrustedSystemTree)
{
    testsupport::TempRoot root;
    const QString system = ppfixtures::makePane(root, "/System/Library/PreferencePanes", "Sys", PP_GOOD_PANE);
    const QString user = ppfixtures::makePane(root, "~/Library/PreferencePanes", "User", PP_GOOD_PANE);
    // Mode 0755 is set on every folder from /System down to the bundle, because a permissive umask
    // could leave one of them writable by the group, and the answer depends on permissions in this
    // tree.
    for (const QString& dir :
        { root.real("/System"), root.real("/System/Library"), root.real("/System/Library/PreferencePanes"), system }) {
        QFile::setPermissions(dir,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
    }
    const auto sys = LDPrefPaneBundle::open(system, true);
    EXPECT_TRUE(sys->isSignedByKelvane());
    EXPECT_FALSE(LDPrefPaneBundle::open(user, false)->isSignedByKelvane());

    // Write access for others on the manifest alone is enough to lose the signed status, even
    // though the folders above keep their modes.
    QFile::setPermissions(system + "/Info.plist", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
    EXPECT_FALSE(sys->isSignedByKelvane()) << "asked again at every call";
}
