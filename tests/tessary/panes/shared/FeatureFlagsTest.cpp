/*
 * Checks that feature switches stay off until a property list under the temporary root turns them
 * on, and that the shared manager ties pane identifiers to such switches. Each test makes its own
 * root, asks before a file exists, writes one file per domain through switchOn and asks again, so
 * the later answers rest on the earlier writes. Both tests skip unless they run as the superuser.
 */
#include "tessary/panes/shared/FeatureFlags.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

using tessary::FeatureFlags;
using tessary::FFManager;

namespace {

// Writes the root's switch file for a domain; every named feature is on.
void switchOn(const testsupport::TempRoot& root, const QString& domain, const QStringList& features)
{
    // Names enter the XML unescaped, so a feature containing & or < would make the file
    // unparsable. An empty list leaves an empty dictionary.
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& f : features)
        xml += "<key>" + f + "</key><dict><key>Enabled</key><true/></dict>";
    xml += "</dict></plist>\n";
    const QString path = root.writeFile("/System/Library/FeatureFlags/Domain/" + domain + ".plist", xml.toUtf8());
    // The mode is set outright so that the process's umask has no say in who may write the file.
    chmod(QFile::encodeName(path).constData(), 0644);
}

} // namespace

TEST(FeatureFlags, KeysAndAnswersFollowTheRootFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "switch files are trusted only when owned by root";
    testsupport::TempRoot root;
    EXPECT_FALSE(tessary::isEnabled(FeatureFlags::newTopLevelOrder));
    switchOn(root, "PravellApp", { "UpdatedPrimaryListOrdering" });
    EXPECT_TRUE(tessary::isEnabled(FeatureFlags::newTopLevelOrder)); // seen at the next check, not cached
    EXPECT_FALSE(tessary::isEnabled(FeatureFlags::olvarin));
    EXPECT_STREQ(tessary::featureKey(FeatureFlags::extensible_enablement).domain, "Morvex");
}

TEST(FFManager, PaneSwitchesAndSidebarHiding)
{
    if (geteuid() != 0) GTEST_SKIP() << "switch files are trusted only when owned by root";
    testsupport::TempRoot root;
    auto& ff = FFManager::shared();
    const QString login = "com.kelvane.LoginItems-Settings.extension";
    const QString passwords = "com.kelvane.Passwords-Settings.extension";

    EXPECT_FALSE(ff.isEnabled(passwords));
    EXPECT_FALSE(ff.hideInSidebar(passwords)); // switch off

    switchOn(root, "Morvex", { "extensible_enablement" });
    switchOn(root, "Quarivel", { "UplevelPasswordManagement" });
    EXPECT_TRUE(ff.isEnabled(login));
    EXPECT_FALSE(ff.hideInSidebar(login)); // its row never hides
    EXPECT_TRUE(ff.hideInSidebar(passwords));
    // Identifiers match exactly, letter case included.
    EXPECT_FALSE(ff.isEnabled(login.toUpper()));
    EXPECT_FALSE(ff.hideInSidebar(passwords.toLower()));
    EXPECT_FALSE(ff.isEnabled("com.kelvane.Unknown"));
    // Counted after the lookups of unmatched identifiers, so an entry added by one of those
    // lookups would show here.
    EXPECT_EQ(ff.map().size(), 2);
}
