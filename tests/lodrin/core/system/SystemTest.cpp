/*
 * Checks what the program learns about the machine and the user: product version, power supplies,
 * model, groups, sandboxing, and whether a file may be trusted. Nearly all inputs are replaced by
 * fixtures, either as arguments, through environment variables such as LODRIN_SYSFS, or through an
 * overridden trusted owner. The fixtures are then changed step by step, so later expectations in a
 * test build on the files written earlier in it. The trust tests work on temporary files owned by
 * the current user and therefore move the trusted owner away from uid 0, then put it back through
 * a small guard object.
 */
#include "lodrin/core/system/System.h"
#include "lodrin/core/system/Trust.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lodrin;

namespace {

// Missing parent folders are created and old contents are cut off, so a second call replaces the
// file. The ASSERT leaves only this helper, which is why it has to return void.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A fake /sys with the given power supplies: name -> { file -> contents }.
void addSupply(const QString& sysfs, const QString& name, const std::map<QString, QByteArray>& files)
{
    // Each value gets a line end, so the code under test has to strip it before comparing: "Mains"
    // is read as "Mains\n".
    for (const auto& [file, contents] : files) {
        writeText(sysfs + "/class/power_supply/" + name + "/" + file, contents + "\n");
    }
}

// The group's name differs from machine to machine, so it is looked up. A gid without an entry
// gives an empty string, which the caller asserts against.
QString primaryGroupName()
{
    const struct group* g = ::getgrgid(::getgid());
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

} // namespace

TEST(ProductVersion, ParseTable)
{
    struct Case {
        const char* osRelease;
        const char* debianVersion;
        const char* expected;
    };
    // The Debian version is used when VERSION_ID is absent or has the same major number: "12" with
    // "12.8" gives 12.8.0, while "6" with "12.8" stays 6.0.0. Parts are read as numbers, so
    // "24.04" becomes 24.4.0. Missing parts are filled with 0 and a fourth is cut off. Text such
    // as "trixie/sid" yields no number at all.
    const Case cases[] = {
        { "VERSION_ID=\"12\"\n", "12.8\n", "12.8.0" },
        { "VERSION_ID=\"12\"\n", "", "12.0.0" },
        { "NAME=x\nVERSION_ID='12'\nID=debian\n", "12.11", "12.11.0" },
        { "", "12.8", "12.8.0" },
        { "", "11.0.3", "11.0.3" },
        { "VERSION_ID=\"24.04\"\n", "bookworm/sid\n", "24.4.0" },
        { "PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", "trixie/sid\n", "0.0.0" },
        { "", "", "0.0.0" },
        // A distribution numbering its own releases on a Debian base keeps its own number.
        { "VERSION_ID=\"6\"\n", "12.8", "6.0.0" },
        { "VERSION_ID=12.1.4.9\n", "", "12.1.4" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system::parseProductVersion(c.osRelease, c.debianVersion), c.expected)
            << c.osRelease << " | " << c.debianVersion;
    }
}

TEST(ProductVersion, ReadsFilesAndIsAlwaysThreePart)
{
    QTemporaryDir dir;
    writeText(dir.filePath("os-release"), "VERSION_ID=\"12\"\n");
    writeText(dir.filePath("debian_version"), "12.4\n");
    EXPECT_EQ(system::productVersion(dir.filePath("os-release"), dir.filePath("debian_version")), "12.4.0");
    EXPECT_EQ(system::productVersion(dir.filePath("missing"), dir.filePath("missing")), "0.0.0");
    // Without arguments the machine's own files are read, so only the shape of the answer can be
    // checked.
    EXPECT_EQ(system::productVersion().split('.').size(), 3);
}

TEST(PowerSources, FromSysfsFixtures)
{
    QTemporaryDir dir;
    const QString sysfs = dir.path();
    ScopedEnv env("LODRIN_SYSFS", sysfs.toLocal8Bit().constData());

    // nullopt and an empty list differ: the first means the folder is missing, the second that it
    // is there and lists no supply.
    EXPECT_EQ(system::powerSourceTypes(), std::nullopt) << "no power_supply folder";
    EXPECT_FALSE(system::hasBattery());

    QDir().mkpath(sysfs + "/class/power_supply");
    EXPECT_EQ(system::powerSourceTypes(), QStringList());

    addSupply(sysfs, "AC", { { "type", "Mains" }, { "online", "1" } });
    addSupply(sysfs, "hidpp_battery_0", { { "type", "Battery" }, { "scope", "Device" } });
    addSupply(sysfs, "BAT1", { { "type", "Battery" }, { "present", "0" } });
    // Of the three supplies only the mains counts. The first battery has the scope Device and so
    // does not power the computer, and BAT1 reports itself as not present.
    EXPECT_EQ(system::powerSourceTypes(), QStringList { "AC Power" });
    EXPECT_FALSE(system::hasBattery());

    // This battery has neither a "present" nor a "scope" file; a missing file must not rule it
    // out.
    addSupply(sysfs, "BAT0", { { "type", "Battery" } });
    EXPECT_EQ(system::powerSourceTypes(), (QStringList { "AC Power", "Battery Power" }));
    EXPECT_TRUE(system::hasBattery());
}

TEST(Model, FromDmiWithFallback)
{
    QTemporaryDir dir;
    ScopedEnv env("LODRIN_SYSFS", dir.path().toLocal8Bit().constData());
    EXPECT_EQ(system::modelName(), "Linux Computer");
    EXPECT_EQ(system::modelCode(), "");

    writeText(dir.path() + "/class/dmi/id/product_name", "To Be Filled By O.E.M.\n");
    writeText(dir.path() + "/class/dmi/id/board_name", "B450M\n");
    // A vendor's placeholder text counts as no name, so the fallback stays. The code comes from
    // the board name, as no product version exists yet.
    EXPECT_EQ(system::modelName(), "Linux Computer");
    EXPECT_EQ(system::modelCode(), "B450M");

    writeText(dir.path() + "/class/dmi/id/product_name", "ThinkStation P3\n");
    writeText(dir.path() + "/class/dmi/id/product_version", "30GS\n");
    EXPECT_EQ(system::modelName(), "ThinkStation P3");
    // The board name is still on disk, so this also shows that the product version goes before it.
    EXPECT_EQ(system::modelCode(), "30GS");
}

TEST(Users, GroupMembershipAndAdmin)
{
    const QString primary = primaryGroupName();
    ASSERT_FALSE(primary.isEmpty());
    EXPECT_TRUE(system::isMemberOfGroup(primary));
    EXPECT_FALSE(system::isMemberOfGroup("no-such-group-xyzzy"));
    EXPECT_FALSE(system::isMemberOfGroup(""));

    {
        ScopedEnv env("LODRIN_ADMIN_GROUP", primary.toLocal8Bit().constData());
        EXPECT_TRUE(system::isAdminUser());
    }
    // Run as root, the negative check is left out, so it says nothing about the answer for uid 0.
    if (::getuid() != 0) {
        ScopedEnv env("LODRIN_ADMIN_GROUP", "no-such-group-xyzzy");
        EXPECT_FALSE(system::isAdminUser());
    }
    EXPECT_FALSE(system::userName().isEmpty());
}

TEST(Sandbox, OnlyApplicationSandboxesCount)
{
    {
        ScopedEnv snap("SNAP", "/snap/x/1");
        EXPECT_TRUE(system::isSandboxed());
    }
    // The block above has ended, so its SNAP value is gone before the variable is cleared here.
    ScopedEnv snap("SNAP", nullptr);
    // Container markers (our CI runs in one) must not make the application think it is sandboxed.
    EXPECT_EQ(system::isSandboxed(), QFileInfo::exists("/.flatpak-info"));
}

TEST(Trust, TrustedFilesAndInternalBuildMarker)
{
    testsupport::TempRoot t;
    // The override outlives the test object, and the destructor also runs when an ASSERT returns
    // early. Without it a later test would start with the wrong owner.
    struct ResetOwner {
        ~ResetOwner() { system::setTrustedOwnerUidForTesting(std::nullopt); }
    } reset;
    // The default owner has to be read before the override on the next line hides it.
    EXPECT_EQ(system::trustedOwnerUid(), 0u);
    // The files made here belong to the user running the test, so that uid must be the trusted one
    // for any of them to pass.
    system::setTrustedOwnerUidForTesting(::getuid());

    const QString marker = t.real("/System/Library/Lodrin/InternalBuild");
    EXPECT_EQ(system::readTrustedFile(marker).status, system::TrustedFile::Status::Missing);
    EXPECT_FALSE(system::hasInternalBuildMarker());

    // The mode is set explicitly after writing, so the umask of the test run does not decide the
    // result.
    t.writeFile("/System/Library/Lodrin/InternalBuild", "yes");
    ::chmod(QFile::encodeName(marker).constData(), 0644);
    const auto ok = system::readTrustedFile(marker);
    EXPECT_EQ(ok.status, system::TrustedFile::Status::Ok);
    EXPECT_EQ(ok.data, "yes");
    EXPECT_TRUE(system::hasInternalBuildMarker());
#ifdef LODRIN_INTERNAL_BUILD
    EXPECT_TRUE(system::isInternalBuild());
#else
    EXPECT_FALSE(system::isInternalBuild()) << "a release build ignores the marker";
#endif

    ::chmod(QFile::encodeName(marker).constData(), 0646);
    // 0646 is 0644 plus write permission for others; owner and contents are unchanged, so the mode
    // alone costs the file its trust.
    EXPECT_EQ(system::readTrustedFile(marker).status, system::TrustedFile::Status::Untrusted);
    EXPECT_FALSE(system::hasInternalBuildMarker());

    ::chmod(QFile::encodeName(marker).constData(), 0644);
    // Giving the file to another user would need privileges. Moving the expected uid by one has
    // the same effect: the file now belongs to somebody else.
    system::setTrustedOwnerUidForTesting(::getuid() + 1);
    const auto foreign = system::readTrustedFile(marker);
    EXPECT_EQ(foreign.status, system::TrustedFile::Status::Untrusted);
    EXPECT_TRUE(foreign.reason.contains("owned by uid")) << foreign.reason.toStdString();

    system::setTrustedOwnerUidForTesting(::getuid());
    // The owner is the expected one again, yet a folder is not a readable file. It exists, so the
    // answer is Untrusted and not Missing.
    EXPECT_EQ(system::readTrustedFile(t.real("/System/Library")).status, system::TrustedFile::Status::Untrusted);
}

TEST(Trust, ATrustedFileReadBeforeIsLookedAtAgain)
{
    struct ResetOwner {
        ~ResetOwner() { system::setTrustedOwnerUidForTesting(std::nullopt); }
    } reset;
    system::setTrustedOwnerUidForTesting(::getuid());
    const QString lodrinPath = "/System/Library/FeatureFlags/Domain/a.plist";
    struct Case {
        const char* name;
        // Receives the temporary root and the real path of the file that has already been read
        // once.
        std::function<void(const testsupport::TempRoot&, const QString&)> change;
        system::TrustedFile::Status status;
        QByteArray data;
    };
    // "one" and "two" are both three bytes long, so a size comparison alone would miss the
    // rewrite. The folder row leaves the file itself alone and changes only a folder above it.
    const std::vector<Case> cases = {
        { "unchanged", [](auto&, auto&) {}, system::TrustedFile::Status::Ok, "one" },
        { "rewritten, same size", [](auto&, const QString& f) { writeText(f, "two"); }, system::TrustedFile::Status::Ok,
            "two" },
        { "replaced",
            [](auto& t, const QString& f) {
                // The new file gets its contents and mode under another name first. rename() then
                // swaps it in whole, as a different file under the same path.
                t.writeFile("/System/Library/FeatureFlags/Domain/b.plist", "three");
                ::chmod(QFile::encodeName(t.real("/System/Library/FeatureFlags/Domain/b.plist")).constData(), 0644);
                ::rename(QFile::encodeName(t.real("/System/Library/FeatureFlags/Domain/b.plist")).constData(),
                    QFile::encodeName(f).constData());
            },
            system::TrustedFile::Status::Ok, "three" },
        { "made writable by others", [](auto&, const QString& f) { ::chmod(QFile::encodeName(f).constData(), 0646); },
            system::TrustedFile::Status::Untrusted, "" },
        { "a folder above made writable by others",
            [](auto& t, auto&) { ::chmod(QFile::encodeName(t.real("/System/Library")).constData(), 0757); },
            system::TrustedFile::Status::Untrusted, "" },
        { "removed", [](auto&, const QString& f) { QFile::remove(f); }, system::TrustedFile::Status::Missing, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh tree, because some changes leave modes behind that would spoil
        // the next one.
        testsupport::TempRoot t;
        const QString file = t.real(lodrinPath);
        t.writeFile(lodrinPath, "one");
        ::chmod(QFile::encodeName(file).constData(), 0644);
        // This first read is essential: it gives a remembered answer the chance to be wrong at the
        // second read.
        ASSERT_EQ(system::readTrustedFile(file).data, "one");
        c.change(t, file);
        const auto again = system::readTrustedFile(file);
        EXPECT_EQ(again.status, c.status) << again.reason.toStdString();
        EXPECT_EQ(again.data, c.data);
    }
}
