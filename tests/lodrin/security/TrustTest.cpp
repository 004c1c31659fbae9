/*
 * Checks when isTrustedBundle() accepts a bundle: its real place must be inside the system tree,
 * and neither it nor the folders above it may be writable by group or others. Entries of another
 * owner, links that lead out and nesting beyond a limit are refused as well. The tests build a
 * well-formed bundle in a temporary root, change something about it and compare the answer and a
 * part of the reason. One table judges a bundle at first sight, the other after it has already
 * been accepted once.
 */
#include "lodrin/security/Trust.h"

#include "TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using lodrin::security::isTrustedBundle;

namespace {

// A path as seen inside the temporary root; root.real() gives the one on disk.
constexpr char kBundle[] = "/System/Library/PreferencePanes/Good.prefPane";

// A failed assertion ends only this helper. The calling test goes on but is marked as failed.
void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The target is stored as it is given: it need not exist, and a relative one counts from the
// folder that holds the link.
void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

// A well-formed bundle in the system tree, with explicit modes whatever the umask.
void makeGoodBundle(const testsupport::TempRoot& root)
{
    root.writeFile(QString(kBundle) + "/Info.plist", "<plist/>");
    root.writeFile(QString(kBundle) + "/Resources/en.lproj/InfoPlist.strings", "x");
    root.writeFile(QString(kBundle) + "/Good.so", "elf");
    // The folders above the bundle get explicit modes too, because one that others can write to is
    // enough for a refusal.
    for (const char* dir : { "/System", "/System/Library", "/System/Library/PreferencePanes", kBundle }) {
        setMode(root.real(dir), 0755);
    }
    setMode(root.real(QString(kBundle) + "/Resources"), 0755);
    setMode(root.real(QString(kBundle) + "/Resources/en.lproj"), 0755);
    setMode(root.real(QString(kBundle) + "/Info.plist"), 0644);
    setMode(root.real(QString(kBundle) + "/Resources/en.lproj/InfoPlist.strings"), 0644);
    setMode(root.real(QString(kBundle) + "/Good.so"), 0755);
}

struct Case {
    const char* name;
    std::function<void(const testsupport::TempRoot&)> change;
    QString path; // Lodrin path of the bundle to check
    bool trusted;
    const char* reason; // a part of the refusal's reason
};

} // namespace

TEST(Trust, DecidesOnPlaceOwnershipModesAndLinks)
{
    const QString b = kBundle;
    // Links are judged by where they lead. "Resources/en.lproj" at the top of the bundle stays
    // inside, and "." is the bundle itself, which is allowed. "../../Other" in Resources goes up
    // to PreferencePanes and so leaves the bundle, though not the system tree. A link out is
    // refused even when its target does not exist.
    const std::vector<Case> cases = {
        { "good bundle", [](auto&) {}, b, true, "" },
        { "link inside the bundle", [&](auto& r) { link("Resources/en.lproj", r.real(b + "/lproj")); }, b, true, "" },
        { "outside the system tree",
            [&](auto& r) { r.writeFile("/Library/PreferencePanes/Other.prefPane/Info.plist", "x"); },
            "/Library/PreferencePanes/Other.prefPane", false, "is not inside" },
        { "the system folder itself", [](auto&) {}, "/System", false, "is not inside" },
        { "missing bundle", [](auto&) {}, "/System/Library/PreferencePanes/None.prefPane", false, "No such file" },
        { "group-writable file", [&](auto& r) { setMode(r.real(b + "/Good.so"), 0775); }, b, false,
            "Good.so is writable by group or others" },
        { "other-writable nested folder", [&](auto& r) { setMode(r.real(b + "/Resources/en.lproj"), 0757); }, b, false,
            "en.lproj is writable by group or others" },
        { "writable folder above the bundle",
            [&](auto& r) { setMode(r.real("/System/Library/PreferencePanes"), 0777); }, b, false,
            "PreferencePanes is writable by group or others" },
        { "absolute link out", [&](auto& r) { link(r.root() + "/etc", r.real(b + "/Resources/out")); }, b, false,
            "leads out of the bundle" },
        { "relative link out", [&](auto& r) { link("../../Other", r.real(b + "/Resources/out")); }, b, false,
            "leads out of the bundle" },
        { "dangling link out", [&](auto& r) { link("/nonexistent/lib.so", r.real(b + "/dep.so")); }, b, false,
            "leads out of the bundle" },
        { "link to the bundle itself", [&](auto& r) { link(".", r.real(b + "/self")); }, b, true, "" },
        { "bundle reached through a link into the system tree",
            [&](auto& r) {
                // The link lies outside the system tree and the bundle inside it, and the bundle
                // is accepted: the place it really has decides, not the path used to reach it.
                r.mkdir("/Library/PreferencePanes");
                link(r.real(b), r.real("/Library/PreferencePanes/Alias.prefPane"));
            },
            "/Library/PreferencePanes/Alias.prefPane", true, "" },
        { "bundle in the system tree that is a link out of it",
            [&](auto& r) {
                // The opposite case: the name is in the system tree but the files are not, so the
                // bundle is refused.
                r.writeFile("/Library/PreferencePanes/Real.prefPane/Info.plist", "x");
                link(r.real("/Library/PreferencePanes/Real.prefPane"),
                    r.real("/System/Library/PreferencePanes/Evil.prefPane"));
            },
            "/System/Library/PreferencePanes/Evil.prefPane", false, "is not inside" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempRoot root;
        makeGoodBundle(root);
        // The change has to follow makeGoodBundle(), which would otherwise set the modes back.
        c.change(root);
        const auto result = isTrustedBundle(root.real(c.path));
        EXPECT_EQ(result.trusted, c.trusted) << result.reason.toStdString();
        EXPECT_TRUE(result.reason.contains(c.reason)) << result.reason.toStdString();
        // A reason is given exactly when the bundle is refused.
        EXPECT_EQ(result.reason.isEmpty(), c.trusted);
    }
}

TEST(Trust, RefusesAnEntryOfAnotherOwner)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing an owner needs root";
    }
    testsupport::TempRoot root;
    makeGoodBundle(root);
    const QString file = root.real(QString(kBundle) + "/Resources/en.lproj/InfoPlist.strings");
    // As root runs this test, the tree belongs to uid 0, and this file deep in the bundle becomes
    // its only entry with another owner.
    ASSERT_EQ(::lchown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    const auto result = isTrustedBundle(root.real(kBundle));
    EXPECT_FALSE(result.trusted);
    EXPECT_TRUE(result.reason.contains("InfoPlist.strings is owned by uid 65534")) << result.reason.toStdString();

    // The owner that counts is the system tree's: a tree owned by that user trusts that user's files.
    ASSERT_EQ(::lchown(QFile::encodeName(file).constData(), 0, 0), 0);
    const QString link = root.real(QString(kBundle) + "/alias");
    ASSERT_EQ(::symlink("Good.so", QFile::encodeName(link).constData()), 0);
    // The file above is root's again, so the link is now the only foreign entry. lchown() changes
    // the link itself, where chown() would follow it to Good.so.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    EXPECT_FALSE(isTrustedBundle(root.real(kBundle)).trusted) << "a link of another owner counts too";
}

TEST(Trust, RefusesHugeAndDeepBundles)
{
    ::umask(022);
    testsupport::TempRoot root;
    makeGoodBundle(root);
    QString deep = root.real(QString(kBundle) + "/d");
    // With a limit of N the loop adds N + 2 folders to the first one, so the path goes N + 3
    // levels below the bundle.
    for (int i = 0; i <= lodrin::security::maxTrustedDepth + 1; ++i) {
        deep += "/d";
    }
    // Under the umask set above, the new folders are not writable by group or others, so only
    // their depth can be the reason for the refusal.
    ASSERT_TRUE(QDir().mkpath(deep));
    const auto result = isTrustedBundle(root.real(kBundle));
    EXPECT_FALSE(result.trusted);
    EXPECT_TRUE(result.reason.contains("nested deeper")) << result.reason.toStdString();
}

TEST(Trust, ABundleFoundTrustedIsCheckedAgainAfterAnyChange)
{
    const QString b = kBundle;
    const std::vector<Case> cases = {
        { "unchanged", [](auto&) {}, b, true, "" },
        { "nested file made group-writable",
            [&](auto& r) { setMode(r.real(b + "/Resources/en.lproj/InfoPlist.strings"), 0664); }, b, false,
            "InfoPlist.strings is writable by group or others" },
        { "link out added to a nested folder",
            [&](auto& r) { link(r.root() + "/etc", r.real(b + "/Resources/en.lproj/out")); }, b, false,
            "leads out of the bundle" },
        { "nested file replaced by a group-writable one",
            [&](auto& r) {
                // The old Good.so is not modified; another file takes over its name. Looking only
                // for changes to the file that was checked before would miss this.
                r.writeFile(b + "/Resources/new", "y");
                setMode(r.real(b + "/Resources/new"), 0664);
                ASSERT_EQ(::rename(QFile::encodeName(r.real(b + "/Resources/new")).constData(),
                              QFile::encodeName(r.real(b + "/Good.so")).constData()),
                    0);
            },
            b, false, "Good.so is writable by group or others" },
        { "folder above made writable", [&](auto& r) { setMode(r.real("/System/Library"), 0777); }, b, false,
            "Library is writable by group or others" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempRoot root;
        makeGoodBundle(root);
        // This first call has to accept the bundle, so that an answer remembered from it would
        // show up as wrong after the change.
        ASSERT_TRUE(isTrustedBundle(root.real(c.path)).trusted);
        c.change(root);
        const auto result = isTrustedBundle(root.real(c.path));
        EXPECT_EQ(result.trusted, c.trusted) << result.reason.toStdString();
        EXPECT_TRUE(result.reason.contains(c.reason)) << result.reason.toStdString();
    }
}
