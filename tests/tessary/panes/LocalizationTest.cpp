/*
 * Checks looking up, formatting and pluralizing texts against string tables written into a
 * temporary root. The lookup tests write their tables, set the process-wide default QLocale and
 * call resetLocalizationCache before asking for a text, so a language change must be followed by a
 * reset. Locale and cache outlive a test, so both are put back at its end. The checks are EXPECT,
 * not ASSERT, so a failed one still reaches that restoring code. The formatting test needs neither
 * tables nor locale.
 */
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
    // A default-constructed QLocale copies the current default, so this has to come before
    // setDefault for the restore to work.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    resetLocalizationCache();

    EXPECT_EQ(localizedString("PREF_PANE_HIDDEN_TITLE ", { "Netz" }), "„Netz“ ist deaktiviert");
    // The German table has no ONLY_EN, so the English text serves. A key found in neither table
    // comes back as itself.
    EXPECT_EQ(localizedString("ONLY_EN"), "English only");
    EXPECT_EQ(localizedString("MISSING_KEY"), "MISSING_KEY");
    EXPECT_EQ(localizedString("PREF_PANE_HIDDEN_TITLE"), "PREF_PANE_HIDDEN_TITLE"); // the blank belongs to the key

    QLocale::setDefault(saved);
    resetLocalizationCache();
}

TEST(Localization, FormatsArgumentsWithoutReadingThemAsFormats)
{
    // Positional placeholders count from 1, so "%2$@ before %1$@" with a and b gives "b before a".
    // A placeholder without an argument becomes empty text: "%@ %@" with one argument keeps the
    // blank and gives "only ".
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

TEST(Localization, TextsAgreeWithTheirNumberByTheRulesOfTheirLanguage)
{
    testsupport::TempRoot root;
    const QString res = "/System/Applications/Tessary.app/Resources/";
    root.writeFile(res + "en.lproj/Localizable.strings",
        R"(<plist version="1.0"><dict>
             <key>FILES</key><dict><key>one</key><string>%ld file</string><key>other</key><string>%ld files</string></dict>
             <key>PLAIN</key><string>%ld item(s)</string>
           </dict></plist>)");
    root.writeFile(res + "pl.lproj/Localizable.strings",
        R"(<plist version="1.0"><dict>
             <key>FILES</key><dict><key>one</key><string>%ld plik</string><key>few</key><string>%ld pliki</string>
               <key>many</key><string>%ld plików</string><key>other</key><string>%ld pliku</string></dict>
           </dict></plist>)");
    const QLocale saved;
    // English asks only whether the number is 1, so 21 takes "other". Polish looks at the last
    // digits: 3 and 22 take "few", 5 takes "many".
    const struct {
        QLocale::Language language;
        qint64 count;
        const char* text;
    } cases[] = {
        { QLocale::English, 1, "1 file" },
        { QLocale::English, 0, "0 files" },
        { QLocale::English, 21, "21 files" },
        { QLocale::Polish, 1, "1 plik" },
        { QLocale::Polish, 3, "3 pliki" },
        { QLocale::Polish, 5, "5 plików" },
        { QLocale::Polish, 22, "22 pliki" },
    };
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale(c.language));
        resetLocalizationCache();
        EXPECT_EQ(localizedPluralString("FILES", c.count, { QString::number(c.count) }), c.text) << c.text;
    }
    QLocale::setDefault(QLocale(QLocale::English));
    resetLocalizationCache();
    // A text without forms serves every number; without a number the "other" form serves.
    EXPECT_EQ(localizedPluralString("PLAIN", 1, { "1" }), "1 item(s)");
    EXPECT_EQ(localizedString("FILES", { "2" }), "2 files");

    QLocale::setDefault(saved);
    resetLocalizationCache();
}
