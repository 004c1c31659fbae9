/*
 * Checks how a feature switch is read from property lists under a temporary root: which forms of a
 * value count as on, which files are ignored, and when a user's file overrides the system's. The
 * fixture writes the files and makes the test's own uid the trusted owner, since the files belong
 * to it; the tests then ask isEnabled and, for refused files, look for the reason in the captured
 * log.
 */
#include "lodrin/core/features/Features.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Trust.h"

#include "TempDir.h"

#include <QFile>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using lodrin::features::isEnabled;

namespace {

class FeatureSwitches : public ::testing::Test {
protected:
    // The trusted uid is state shared by the process, so the destructor puts it back for the tests
    // that follow.
    FeatureSwitches() { lodrin::system::setTrustedOwnerUidForTesting(::getuid()); }
    ~FeatureSwitches() override { lodrin::system::setTrustedOwnerUidForTesting(std::nullopt); }

    // Returns the real path on disk, for tests that change the file afterwards. The explicit 0644
    // keeps the umask from deciding whether others may write to the file.
    QString writeSystem(const QString& domain, const QVariantMap& switches, bool xml = false)
    {
        const QByteArray data = xml ? lodrin::plist::writeXml(switches) : lodrin::plist::writeBinary(switches);
        const QString path = root.writeFile("/System/Library/FeatureFlags/Domain/" + domain + ".plist", data);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        return path;
    }
    void writeUser(const QString& domain, const QVariantMap& switches)
    {
        root.writeFile("~/Library/Preferences/FeatureFlags/" + domain + ".plist", lodrin::plist::writeXml(switches));
    }

    testsupport::TempRoot root;
};

QVariantMap enabled(bool on)
{
    return { { "Enabled", on } };
}

} // namespace

TEST_F(FeatureSwitches, ReadsBothFormsAndDefaultsToOff)
{
    // Only a boolean true counts, plain or under "Enabled": the number 1 and a dictionary without
    // "Enabled" both read as off.
    writeSystem("com.example.app",
        { { "Dict", enabled(true) }, { "DictOff", enabled(false) }, { "Plain", true }, { "PlainOff", false },
            { "Number", qint64(1) }, { "NoEnabled", QVariantMap { { "On", true } } } },
        /*xml=*/true);
    struct Case {
        const char* feature;
        bool expected;
    };
    for (const Case& c : std::initializer_list<Case> { { "Dict", true }, { "DictOff", false }, { "Plain", true },
             { "PlainOff", false }, { "Number", false }, { "NoEnabled", false }, { "Missing", false } }) {
        EXPECT_EQ(isEnabled("com.example.app", c.feature, false), c.expected) << c.feature;
    }
    EXPECT_FALSE(isEnabled("com.example.other", "Dict", false));
    // This path leads back to the very file written above, where "Dict" is on, so false shows that
    // the domain name itself is refused.
    EXPECT_FALSE(isEnabled("../Domain/com.example.app", "Dict", false));
    EXPECT_FALSE(isEnabled("", "Dict", false));
}

TEST_F(FeatureSwitches, AnsweredAfreshOnEveryCall)
{
    // The same file says true, then false, then is gone; an answer remembered from an earlier call
    // would fail here.
    writeSystem("d", { { "F", true } });
    EXPECT_TRUE(isEnabled("d", "F", false));
    writeSystem("d", { { "F", false } });
    EXPECT_FALSE(isEnabled("d", "F", false));
    QFile::remove(root.real("/System/Library/FeatureFlags/Domain/d.plist"));
    EXPECT_FALSE(isEnabled("d", "F", false));
}

TEST_F(FeatureSwitches, UntrustedSystemFilesAreIgnoredAndLogged)
{
    const QString path = writeSystem("d", { { "F", true } });
    ASSERT_TRUE(isEnabled("d", "F", false));

    lodrin::log::LogCapture capture;
    ::chmod(QFile::encodeName(path).constData(), 0666);
    EXPECT_FALSE(isEnabled("d", "F", false));
    EXPECT_TRUE(capture.contains("writable by others"));

    ::chmod(QFile::encodeName(path).constData(), 0644);
    // Changing the expected uid makes the file foreign without a chown, which would need root.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid() + 1);
    capture.clear();
    EXPECT_FALSE(isEnabled("d", "F", false));
    EXPECT_TRUE(capture.contains("owned by uid"));

    // The folders on the way up to the system root count too, and the file must lie inside the root.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    const QByteArray library = QFile::encodeName(root.real("/System/Library"));
    ::chmod(library.constData(), 0777);
    capture.clear();
    EXPECT_FALSE(isEnabled("d", "F", false));
    EXPECT_TRUE(capture.contains("Library is writable by others"));
    ::chmod(library.constData(), 0755);
    // Shows that trust is restored, so the next refusal can only come from the link.
    ASSERT_TRUE(isEnabled("d", "F", false));

    const QString outside = root.home() + "/d.plist";
    ASSERT_TRUE(QFile::rename(path, outside));
    ASSERT_TRUE(QFile::link(outside, path));
    capture.clear();
    EXPECT_FALSE(isEnabled("d", "F", false));
    EXPECT_TRUE(capture.contains("lies outside the system root"));

    root.writeFile("/System/Library/FeatureFlags/Domain/bad.plist", "not a plist");
    ::chmod(QFile::encodeName(root.real("/System/Library/FeatureFlags/Domain/bad.plist")).constData(), 0644);
    // Owner and mode are in order here, so the contents alone turn the switch off.
    EXPECT_FALSE(isEnabled("bad", "F", false));
}

TEST_F(FeatureSwitches, UserOverridesApplyOnlyOnInternalBuilds)
{
    writeSystem("d", { { "On", true }, { "Off", false } });
    writeUser("d", { { "On", enabled(false) }, { "Off", true }, { "UserOnly", true } });

    EXPECT_TRUE(isEnabled("d", "On", false));
    EXPECT_FALSE(isEnabled("d", "Off", false));
    EXPECT_FALSE(isEnabled("d", "UserOnly", false));

    // Each override contradicts the system's value or stands alone, so every answer here differs
    // from the one above.
    EXPECT_FALSE(isEnabled("d", "On", true));
    EXPECT_TRUE(isEnabled("d", "Off", true));
    EXPECT_TRUE(isEnabled("d", "UserOnly", true));

#ifndef LODRIN_INTERNAL_BUILD
    // A release build never reads the user's file, whatever the root holds.
    root.writeFile("/System/Library/Lodrin/InternalBuild", "");
    EXPECT_TRUE(isEnabled("d", "On"));
    EXPECT_FALSE(isEnabled("d", "UserOnly"));
#endif
}
