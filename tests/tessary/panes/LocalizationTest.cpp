#include "tessary/panes/Localization.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace tessary;

TEST(Localization, LooksUpPreferredLanguageThenEnglishThenKey)
{
    testsupport::TempRoot root;
    const QString res = "/System/Applications/Tessary.app/Resources/";
    root.writeFile(res + "en.lproj/Localizable.strings",
        R"(<plist version="1.0"><dict>
             <key>PREF_PANE_HIDDEN_TITLE </key><string>“%@” is disabled</string>
             <key>ONLY_EN</key><string>English only</string>
           </dict></plist>)");
    root.writeFile(res + "de.lproj/Localizable.strings",
        R"(<plist version="1.0"><dict>
             <key>PREF_PANE_HIDDEN_TITLE </key><string>„%@“ ist deaktiviert</string>
           </dict></plist>)");
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    resetLocalizationCache();

    EXPECT_EQ(localizedString("PREF_PANE_HIDDEN_TITLE ", { "Netz" }), "„Netz“ ist deaktiviert");
    EXPECT_EQ(localizedString("ONLY_EN"), "English only");
    EXPECT_EQ(localizedString("MISSING_KEY"), "MISSING_KEY");
    EXPECT_EQ(localizedString("PREF_PANE_HIDDEN_TITLE"), "PREF_PANE_HIDDEN_TITLE"); // the blank belongs to the key

    QLocale::setDefault(saved);
    resetLocalizationCache();
}

TEST(Localization, FormatsArgumentsWithoutReadingThemAsFormats)
{
    const struct {
        const char* format;
        QStringList args;
        const char* out;
    } cases[] = {
        { "%@ and %@", { "a", "b" }, "a and b" },
        { "%2$@ before %1$@", { "a", "b" }, "b before a" },
        { "%ld items", { "3" }, "3 items" },
        { "100%% of %@", { "%@" }, "100% of %@" }, // an argument that looks like a placeholder stays text
        { "%@ %@", { "only" }, "only " },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLocalized(c.format, c.args), c.out) << c.format;
    }
}
