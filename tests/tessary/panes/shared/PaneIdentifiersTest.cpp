/*
 * Pins down the pure string helpers for pane identifiers, search text and versions, mostly through
 * tables of inputs and exact results. The cases share no state and need no set-up, so they can run
 * in any order. Many rows cover malformed or empty input, where the helpers answer with a defined
 * value instead of failing.
 */
#include "tessary/panes/shared/PaneIdentifiers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessary;

TEST(PaneIdentifiers, CompositeSplitting)
{
    const QString plain = "com.kelvane.Appearance-Settings.extension";
    EXPECT_EQ(hostIdentifier(plain), plain);
    EXPECT_EQ(hostIdentifierIfComposite(plain), std::nullopt);
    EXPECT_EQ(itemUUID(plain), std::nullopt);

    // The first asterisk parts host from item. Without one, hostIdentifier returns its whole
    // input, while the two optional answers are empty.
    const QString personality = "com.kelvane.Family*1234-ABCD";
    EXPECT_EQ(hostIdentifier(personality), "com.kelvane.Family");
    EXPECT_EQ(hostIdentifierIfComposite(personality), "com.kelvane.Family");
    EXPECT_EQ(itemUUID(personality), "1234-ABCD");

    EXPECT_EQ(itemUUID("a*b*c"), "b");
    EXPECT_EQ(itemUUID("abc*"), ""); // empty component, not none
    EXPECT_EQ(hostIdentifier(""), "");
    // A leading asterisk still makes the identifier composite, so the answer is a present but
    // empty string, unlike the nullopt for a plain identifier.
    EXPECT_EQ(hostIdentifierIfComposite("*x"), "");

    EXPECT_EQ(bundleIdentifier("com.x.Pane&anchor&Title"), "com.x.Pane");
    EXPECT_EQ(bundleIdentifier("com.x.Pane"), "com.x.Pane");
    EXPECT_EQ(bundleIdentifier("&anchor"), "");
}

TEST(PaneIdentifiers, NormalizedSearchText)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        { "Wi-Fi", "wifi" },
        { "Wi\u2013Fi", "wifi" },
        { "WiFi", "wifi" },
        { "Écran_Veille", "ecranveille" },
        { " \u2010\u2011\u2012\u2013\u2014-_ ", "" },
        { "Straße", "strasse" },
        { "Ångström", "angstrom" },
        { "日本語", "日本語" },
        { "ＷＩ－ＦＩ", "wifi" },
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedSearchText(c.in), c.out) << c.in.toStdString();
    }
}

TEST(PaneIdentifiers, VersionValue)
{
    // Each component adds to a total that moves up by 8 bits per step, and fewer than three
    // components leave one extra shift. "1.2" gives (1 * 256 + 2) * 256 = 0x10200, but "5" gives
    // only 0x500, the same as "0.5". A component that is no number counts as 0, and -1 borrows
    // from the one before it: (256 - 1) * 256 = 0xFF00.
    const struct {
        const char* in;
        std::int64_t out;
    } cases[] = {
        { "1.2.3", 0x10203 },
        { "10.15", 0xA0F00 },
        { "1.2", 0x10200 },
        { "5", 0x500 },
        { "0.5", 0x500 },
        { "1.2.3.4", 0x1020304 },
        { "1.x.3", 0x10003 },
        { "", 0 },
        { "1.-1", 0xFF00 },
        { "+1.2", 0x10200 },
        { "1. 2", 0x10000 },
        { "99999999999999999999.1", 0x100 }, // out of range counts as 0
        { "12.8.0", 0xC0800 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionValue(c.in), c.out) << c.in;
    }
    EXPECT_LT(versionValue("10.15"), versionValue("10.15.1"));
}

TEST(PaneIdentifiers, BundleVersion)
{
    EXPECT_EQ(bundleVersion(nullptr), "");
    QVariantMap info;
    EXPECT_EQ(bundleVersion(&info), "");
    // A number is not turned into text: only a string value counts as a version.
    info["LDBundleVersion"] = 42;
    EXPECT_EQ(bundleVersion(&info), "");
    info["LDBundleVersion"] = "1.4";
    EXPECT_EQ(bundleVersion(&info), "1.4");
}
