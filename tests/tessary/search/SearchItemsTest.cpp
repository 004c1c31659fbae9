// The search items read from an extension's search-terms files: battery filtering, titles paired by
// position across localizations, the base and regional localizations, the pane's own title item, and
// files that are missing, malformed or hostile.
#include "support/SearchFixtures.h"

#include "tessary/search/TessarySearchItem.h"

#include "lodrin/core/log/Log.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace searchtest;
using tessary::ExtensionSearchItems;
using tessary::searchItems;

namespace {

using Titles = QMap<QString, QString>;

// One item as the tests compare it.
struct Seen {
    QString anchor;
    Titles titles;
    Titles keywords;
    bool embedded = false;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os)
{
    *os << s.anchor.toStdString() << " {";
    for (auto it = s.titles.cbegin(); it != s.titles.cend(); ++it)
        *os << it.key().toStdString() << ":" << it.value().toStdString() << " ";
    *os << "}" << (s.embedded ? " embedded" : "");
}

QList<Seen> seen(const ExtensionSearchItems& result)
{
    QList<Seen> out;
    for (const auto& item : result.items) {
        out << Seen { item.searchItem.searchAnchor().value_or(""), item.searchItem.titles(),
            item.searchItem.keywords().value(0), item.isEmbeddedTitleItem };
    }
    return out;
}

class SearchItemsTest : public ::testing::Test {
protected:
    ExtensionSearchItems read(const ExtensionFixture& fixture)
    {
        const auto result = searchItems(record(writeExtension(dir.path(), fixture)));
        EXPECT_TRUE(result);
        return result.value_or(ExtensionSearchItems {});
    }

    QTemporaryDir dir;
    lodrin::log::LogCapture log;
};

} // namespace

TEST_F(SearchItemsTest, DropsEntriesMeantForTheOtherKindOfComputer)
{
    ExtensionFixture fixture { "org.example.power", { { "en", "Power" } } };
    fixture.terms["en"] = {
        { "both", { element({ "Both", "b", true, true }) } },
        { "desktop", { element({ "Desktop", "d", false, true }) } },
        { "plain", { element({ "Plain", "p" }) } },
        { "portable", { element({ "Portable", "l", true, false }) } },
    };
    const struct {
        bool battery;
        QStringList anchors;
    } machines[] = { { true, { "plain", "portable" } }, { false, { "desktop", "plain" } } };
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.battery ? "battery" : "mains");
        FakeMachine fake(machine.battery);
        log.clear();
        QStringList anchors;
        for (const Seen& s : seen(read(fixture)))
            anchors << s.anchor;
        EXPECT_EQ(anchors, machine.anchors);
        EXPECT_TRUE(log.contains(machine.battery ? "Skipping desktopOnly Optional(\"org.example.power\") Desktop"
                                                 : "Skipping portableOnly Optional(\"org.example.power\") Portable"));
        EXPECT_TRUE(log.contains(machine.battery ? "hasBattery: true" : "hasBattery: false"));
    }
}

TEST_F(SearchItemsTest, TitlesOfAnAnchorPairUpByPositionAcrossLocalizations)
{
    FakeMachine desktop(false);
    ExtensionFixture fixture { "org.example.pairs", { { "de", "Paare" }, { "en", "Pairs" } } };
    fixture.terms["de"] = {
        // A filtered element before the kept ones does not move them.
        { "a", { element({ "Nur tragbar", "t", true }), element({ "Eins", "eins" }), element({ "Zwei", "zwei" }) } },
        // A malformed element keeps its place: "Zweite" is the second title, also when this localization
        // is read first.
        { "m", { QVariant("not a dictionary"), element({ "Zweite", "z" }) } },
        { "u", { element({ "Alpha", "a" }), element({ "Beta", "b" }) } },
    };
    fixture.terms["en"] = {
        { "a", { element({ "One", "one" }), element({ "Two", "two" }) } },
        { "m", { element({ "First", "f" }), element({ "Second", "s" }) } },
        { "u", { element({ "Alpha", "a" }) } },
    };
    const QList<Seen> expected {
        { "a", { { "de", "Eins" }, { "en", "One" } }, { { "de", "eins" }, { "en", "one" } } },
        { "a", { { "de", "Zwei" }, { "en", "Two" } }, { { "de", "zwei" }, { "en", "two" } } },
        { "m", { { "en", "First" } }, { { "en", "f" } } },
        { "m", { { "de", "Zweite" }, { "en", "Second" } }, { { "de", "z" }, { "en", "s" } } },
        { "u", { { "de", "Alpha" }, { "en", "Alpha" } }, { { "de", "a" }, { "en", "a" } } },
        { "u", { { "de", "Beta" } }, { { "de", "b" } } },
    };
    EXPECT_EQ(seen(read(fixture)), expected);
    // Lists of unequal length are reported, the anchor as a private argument.
    bool reported = false;
    for (const auto& entry : log.entries()) {
        if (entry.message.find("list 1 titles in en but 2 in other localizations") == std::string::npos) continue;
        reported = true;
        EXPECT_EQ(entry.format, "%{public}s%{private}s");
        EXPECT_EQ(std::get<std::string>(entry.args.at(1)), "u");
    }
    EXPECT_TRUE(reported);
}

TEST_F(SearchItemsTest, BaseAndRegionalLocalizationsAreKeyedByTheirCanonicalIdentifier)
{
    FakeMachine desktop(false);
    ExtensionFixture fixture { "org.example.screen", { { "Base", "Base name" }, { "pt_BR", "Tela" } } };
    fixture.terms["Base"] = { { "base", { element({ "Screen", "screen" }) } } };
    // The entry titled like the pane in pt_BR stands for the pane: the check looks under the key the
    // pane's name was kept under.
    fixture.terms["pt_BR"] = { { "main", { element({ "Tela", "tela" }) } } };
    const ExtensionSearchItems result = read(fixture);
    EXPECT_EQ(seen(result),
        (QList<Seen> { { "base", { { "", "Screen" } }, { { "", "screen" } } },
            { "main", { { "pt-BR", "Tela" } }, { { "pt-BR", "tela" } }, true } }));
    EXPECT_FALSE(result.titleItem);

    const struct {
        const char* name;
        std::optional<QString> canonical;
    } names[] = {
        { "en", "en" },
        { "pt_BR", "pt-BR" },
        { "zh_hans_cn", "zh-Hans-CN" },
        { "Base", "base" },
        { "es-419", "es-419" },
        { "English", "en" },
        { "German", "de" },
        { "Klingon", std::nullopt },
        { "e", std::nullopt },
        { "en_!!", std::nullopt },
    };
    for (const auto& n : names)
        EXPECT_EQ(tessary::canonicalLanguageIdentifier(n.name), n.canonical) << n.name;
}

TEST_F(SearchItemsTest, OldStyleLocalizationFoldersCountAsTheirLanguage)
{
    FakeMachine desktop(false);
    ExtensionFixture fixture { "org.example.old", { { "English", "Sound" }, { "German", "Ton" } } };
    fixture.terms["English"] = { { "volume", { element({ "Volume", "loud" }) } } };
    fixture.terms["German"] = { { "volume", { element({ "Lautstärke", "laut" }) } } };
    const ExtensionSearchItems result = read(fixture);
    EXPECT_EQ(seen(result),
        (QList<Seen> {
            { "volume", { { "de", "Lautstärke" }, { "en", "Volume" } }, { { "de", "laut" }, { "en", "loud" } } } }));
    ASSERT_TRUE(result.titleItem) << "the pane's name in each language";
    EXPECT_EQ(result.titleItem->titles(), (Titles { { "de", "Ton" }, { "en", "Sound" } }));
}

TEST_F(SearchItemsTest, TheTitleItemNamesThePaneUnlessAnEntryDoes)
{
    FakeMachine desktop(false);
    // No entry carries the pane's name: a title item in every localization, anchored at the bundle.
    {
        ExtensionFixture fixture { "org.example.plain", { { "de", "Anzeigen" }, { "en", "Displays" } } };
        fixture.terms["en"] = { { "main", { element({ "Brightness", "b" }) } } };
        const ExtensionSearchItems result = read(fixture);
        ASSERT_TRUE(result.titleItem);
        EXPECT_EQ(result.titleItem->titles(), (Titles { { "de", "Anzeigen" }, { "en", "Displays" } }));
        EXPECT_EQ(result.titleItem->searchAnchor(), "org.example.plain");
        EXPECT_EQ(result.titleItem->keywords(), (QList<Titles> { { { "de", "" }, { "en", "" } } }));
    }
    // The first localization read names the pane in an entry: that entry is the pane's item.
    {
        ExtensionFixture fixture { "org.example.first", { { "en", "Displays" } } };
        fixture.terms["en"] = { { "main", { element({ "Displays", "screens" }) } } };
        const ExtensionSearchItems result = read(fixture);
        EXPECT_FALSE(result.titleItem);
        ASSERT_EQ(result.items.size(), 1);
        EXPECT_TRUE(result.items.first().isEmbeddedTitleItem);
    }
    // A later localization does: the title item goes, the existing item stays an ordinary one.
    {
        ExtensionFixture fixture { "org.example.later", { { "de", "Monitore" }, { "en", "Displays" } } };
        fixture.terms["de"] = { { "main", { element({ "Anzeige", "a" }) } } };
        fixture.terms["en"] = { { "main", { element({ "Displays", "d" }) } } };
        const ExtensionSearchItems result = read(fixture);
        EXPECT_FALSE(result.titleItem);
        ASSERT_EQ(result.items.size(), 1);
        EXPECT_FALSE(result.items.first().isEmbeddedTitleItem);
    }
    // An extension with personalities and no representation has no title item.
    {
        ExtensionFixture fixture { "org.example.host", { { "en", "Host" } } };
        fixture.settingsAttributes.insert("hasPersonalities", true);
        fixture.terms["en"] = { { "main", { element({ "Members", "m" }) } } };
        const ExtensionSearchItems result = read(fixture);
        EXPECT_FALSE(result.titleItem);
        EXPECT_EQ(result.items.size(), 1);
    }
}

TEST_F(SearchItemsTest, MissingMalformedAndHostileFilesCostOnlyTheirOwnItems)
{
    FakeMachine desktop(false);
    // Without a search-terms file: no items, but a result with the pane's title item.
    {
        ExtensionFixture fixture { "org.example.none", { { "en", "None" } } };
        fixture.termsFile.reset();
        const auto result = searchItems(record(writeExtension(dir.path(), fixture)));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->items.isEmpty());
        EXPECT_TRUE(result->titleItem);
    }
    // A localization without the file, one with a FIFO in its place, one with an oversized file and
    // one whose file is not a dictionary: the good localization's items are still read.
    ExtensionFixture fixture { "org.example.hostile",
        { { "de", "Feindlich" }, { "en", "Hostile" }, { "fr", "Hostile" }, { "it", "Ostile" }, { "nl", "Vijandig" } } };
    fixture.terms["en"] = { { "main", { element({ "Good", "g" }) } } };
    const QString bundle = writeExtension(dir.path(), fixture);
    const QString fifo = bundle + "/Resources/fr.lproj/Terms.searchTerms";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QFile big(bundle + "/Resources/it.lproj/Terms.searchTerms");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(2 * 1024 * 1024, ' '));
    big.close();
    QFile array(bundle + "/Resources/nl.lproj/Terms.searchTerms");
    ASSERT_TRUE(array.open(QIODevice::WriteOnly));
    array.write("<plist version=\"1.0\"><array><string>x</string></array></plist>");
    array.close();

    const auto result = searchItems(record(bundle));
    ASSERT_TRUE(result);
    EXPECT_EQ(seen(*result), (QList<Seen> { { "main", { { "en", "Good" } }, { { "en", "g" } } } }));
    EXPECT_TRUE(log.contains("no resource in bundle for Terms de"));
    EXPECT_TRUE(log.contains("Refusing search terms file"));
}
