// Search results: hits grouped into one section per pane, and the order of panes and anchor rows.
#include "SidebarFixture.h"

#include "tessary/sidebar/model/SidebarSearch.h"

#include <QFile>

using namespace sidebartest;
using namespace tessary;
namespace ss = tessary::sidebarsearch;

namespace {

class SidebarSearchTest : public SidebarTest {
protected:
    // A section of rows with panes ("id=Label"), or without ("id" alone, not available).
    PPSiderbarSectionRef layoutSection(const QStringList& rows)
    {
        QList<PPSiderbarItemRef> content;
        for (const QString& recipe : rows) {
            const QString id = recipe.section('=', 0, 0);
            content.append(recipe.contains('=') ? PPSiderbarItem::make(id, pane(id, recipe.section('=', 1)))
                                                : PPSiderbarItem::make(id));
        }
        auto section = PPSiderbarSection::make();
        section->setContent(content);
        return section;
    }

    QList<PPSiderbarSectionRef> sections(
        const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebar, const QString& text)
    {
        return ss::resultSections(hits, sidebar, text, { embedded, registered });
    }

    // Each section as "highlight: label, label, ...".
    QStringList results(const QList<SXItem>& hits, const QList<PPSiderbarSectionRef>& sidebar, const QString& text)
    {
        QStringList out;
        for (const auto& section : sections(hits, sidebar, text)) {
            QStringList labels;
            for (const auto& row : section->content())
                labels.append(row->label());
            out.append(section->highlightedText.value_or("-") + ": " + labels.join(", "));
        }
        return out;
    }

    QHash<QString, SettingsBundleRef> embedded;
    QHash<QString, SettingsBundleRef> registered;
};

SXItem hit(const QString& id, const std::optional<QString>& anchor, const QString& title)
{
    return SXItem { id, anchor, title, std::nullopt, std::nullopt };
}

} // namespace

TEST_F(SidebarSearchTest, PanesComeByHowTheirLabelsMeetTheTextThenByMatchingAnchorsThenByLabel)
{
    const struct {
        const char* text;
        QStringList panes;
        QList<SXItem> anchors;
        QStringList expected;
    } cases[] = {
        { "sound", { "p1=Ambient Sound", "p2=Sounds Extra", "p3=Sound" }, {},
            { "Sound", "Sounds Extra", "Ambient Sound" } },
        { "wi fi", { "p1=Network", "p2=Wi-Fi" }, {}, { "Wi-Fi", "Network" } },
        // Both merely contain the text: the one with more anchors that contain it first.
        { "dock", { "p1=A Dock", "p2=Z Dock" }, { hit("p2", "x", "Dock size"), hit("p2", "y", "Hide dock") },
            { "Z Dock", "A Dock" } },
        // Ties by plain ordinal label order: capitals first.
        { "zzz", { "p1=about", "p2=About", "p3=Bravo" }, {}, { "About", "Bravo", "about" } },
        // A text of separators only folds to nothing: every pane ties, by label.
        { "- _", { "p2=beta", "p1=Alpha" }, {}, { "Alpha", "beta" } },
    };
    for (const auto& c : cases) {
        QList<SXItem> hits;
        for (const QString& recipe : c.panes)
            hits.append(hit(recipe.section('=', 0, 0), "title", recipe.section('=', 1)));
        hits.append(c.anchors);
        QStringList order;
        for (const QString& section : results(hits, { layoutSection(c.panes) }, c.text))
            order.append(section.section(": ", 1).section(", ", 0, 0));
        EXPECT_EQ(order, c.expected) << c.text;
    }
}

TEST_F(SidebarSearchTest, AnchorRowsComeByRankThenLabelAndATitleRowOnlyStandsAlone)
{
    const auto sidebar = QList<PPSiderbarSectionRef> { layoutSection({ "d=Displays", "n=Network", "s=Sound" }) };
    EXPECT_EQ(results({ hit("d", "z", "Night light"), hit("d", "b", "Brightness"), hit("d", "a", "Auto brightness"),
                          hit("d", "c", "Colour") },
                  sidebar, "bri"),
        QStringList { "bri: Displays, Brightness, Auto brightness, Colour, Night light" });
    // A title hit whose title is the pane's label adds nothing; one titled otherwise stands for the pane
    // alone, and goes when the pane has other anchors.
    EXPECT_EQ(results({ hit("n", "title", "Network") }, sidebar, "ne"), QStringList { "ne: Network" });
    EXPECT_EQ(results({ hit("n", "title", "Netzwerk") }, sidebar, "ne"), QStringList { "ne: Network" });
    EXPECT_EQ(results({ hit("n", "title", "Netzwerk"), hit("n", "wifi", "Wi-Fi") }, sidebar, "ne"),
        QStringList { "ne: Network, Wi-Fi" });
    // Two hits for the same place give one row.
    EXPECT_EQ(results({ hit("s", "v", "Volume"), hit("s", "v", "Volume") }, sidebar, "vol"),
        QStringList { "vol: Sound, Volume" });
    // So do two hits whose identifiers ("<pane>&<anchor>&<title>") join to the same text, also among
    // many rows of one pane.
    EXPECT_EQ(results({ hit("s", "v&w", "Volume"), hit("s", "v", "w&Volume") }, sidebar, "vol"),
        QStringList { "vol: Sound, Volume" });
    QList<SXItem> many;
    for (int i = 0; i < 200; ++i)
        many.append(hit("s", QString("v%1").arg(i % 100), QString("Volume %1").arg(i % 100)));
    many.append({ hit("s", "v1&w", "Volume"), hit("s", "v1", "w&Volume") });
    const auto manyRows = sections(many, sidebar, "vol");
    ASSERT_EQ(manyRows.size(), 1);
    EXPECT_EQ(manyRows.first()->content().size(), 102);
    EXPECT_TRUE(results({ hit("com.unknown", "x", "X") }, sidebar, "x").isEmpty());
}

// A section makes its anchor rows when they are first read; before that it counts them and finds one by
// its identifier at its ranked place.
TEST_F(SidebarSearchTest, ASectionCountsAndFindsItsRowsBeforeMakingThem)
{
    const auto sidebar = QList<PPSiderbarSectionRef> { layoutSection({ "d=Displays" }) };
    const QList<SXItem> hits { hit("d", "z", "Night light"), hit("d", "b", "Brightness"),
        hit("d", "a", "Auto brightness") };
    const QStringList ranked { "d", "d&b&Brightness", "d&a&Auto brightness", "d&z&Night light" };
    for (const QString& id : ranked) {
        const auto found = sections(hits, sidebar, "bri");
        ASSERT_EQ(found.size(), 1);
        const PPSiderbarSectionRef& section = found.first();
        EXPECT_EQ(section->rowCount(), ranked.size());
        const auto [row, at] = section->item(id);
        ASSERT_TRUE(row) << id.toStdString();
        EXPECT_EQ(row->id, id);
        EXPECT_EQ(at, ranked.indexOf(id));
        EXPECT_EQ(section->content().value(at), row) << "the row found is the row shown";
    }
    EXPECT_FALSE(sections(hits, sidebar, "bri").first()->item("d&x&None").first);
}

TEST_F(SidebarSearchTest, HitsFindTheRightRow)
{
    const auto host = extensionPane("com.host");
    const auto anna = personality(host, "u1", "Anna");
    const auto ben = personality(host, "u2", "Ben");
    auto people = PPSiderbarSection::make();
    people->setContent({ PPSiderbarItem::make(anna->identifier, anna), PPSiderbarItem::make(ben->identifier, ben),
        PPSiderbarItem::make("com.host") });
    // A personality's own title entry ("<host>*<uuid>*title") lands under that personality's row.
    EXPECT_EQ(results({ hit("com.host", "u2", "Ben") }, { people }, "be"), QStringList { "be: Ben" });

    // Only at a boundary: "com.a" is not a part of "com.ab".
    EXPECT_EQ(results({ hit("com.a", "x", "Thing") }, { layoutSection({ "com.ab=AB", "com.a=A" }) }, "th"),
        QStringList { "th: A, Thing" });

    // An available row of the pane beats an unavailable one listed earlier; a row of the pane beats
    // one that only matches the anchor.
    const auto twice = QList<PPSiderbarSectionRef> { layoutSection({ "p", "p=Available", "x=Anchor row" }) };
    EXPECT_EQ(results({ hit("p", "x", "Thing") }, twice, "th"), QStringList { "th: Available, Thing" });
    const auto unavailable = QList<PPSiderbarSectionRef> { layoutSection({ "x=Anchor row", "p" }) };
    EXPECT_TRUE(results({ hit("p", "x", "Thing") }, unavailable, "th").isEmpty());
}

TEST_F(SidebarSearchTest, OnlyHitsThatCanBeOpenedAreOfferedEachUnderItsOwnIdentifier)
{
    // A pane that is registered but not offered (unavailable, turned off, hidden) has a row that is not
    // shown: its hits are not offered, whatever else matches.
    registered.insert("p", pane("p", "P"));
    EXPECT_TRUE(results({ hit("p", "x", "Thing") }, { layoutSection({ "x=Anchor row", "p" }) }, "th").isEmpty());
    // A page shown inside a container pane is offered by its own section even when the layout lists it.
    embedded.insert("page", pane("page", "Page"));
    EXPECT_EQ(
        results({ hit("page", "y", "Thing") }, { layoutSection({ "page" }) }, "th"), QStringList { "th: Page, Thing" });

    // Before discovery the rows come from the cache: the anchor rows of a registered pane whose row has
    // no pane yet are named as anchor rows are, so that no two rows of a section share an identifier.
    auto fromCache = PPSiderbarItem::make("p");
    fromCache->_cachedItem = CachedSidebarItem {};
    fromCache->_cachedItem->label = "P";
    auto section = PPSiderbarSection::make();
    section->setContent({ fromCache });
    const auto found = sections({ hit("p", "x", "Thing"), hit("p", "z", "Other") }, { section }, "th");
    ASSERT_EQ(found.size(), 1);
    QStringList ids;
    for (const auto& row : found.first()->content())
        ids.append(row->id);
    EXPECT_EQ(ids, QStringList({ "p", "p&x&Thing", "p&z&Other" }));
}

TEST_F(SidebarSearchTest, TheAccountPaneComesFirstAndEmbeddedPanesHeadSectionsOfTheirOwn)
{
    const auto sidebar = QList<PPSiderbarSectionRef> { layoutSection(
        { "com.kelvane.pravell.KelvaneIDSettings=Account", "a=Alpha", "g=General" }) };
    EXPECT_EQ(results({ hit("a", "s", "Security"), hit("com.kelvane.pravell.KelvaneIDSettings", "title", "Konto"),
                          hit("com.kelvane.pravell.KelvaneIDSettings", "s", "Security keys") },
                  sidebar, "Se C"),
        QStringList({ "Se C: Account, Konto, Security keys", "sec: Alpha, Security" }));

    // A page shown inside the General pane heads a section of its own; its hits join it.
    embedded.insert("storage", pane("storage", "Storage"));
    EXPECT_EQ(results({ hit("storage", "apps", "Applications"), hit("storage", "docs", "Documents") }, sidebar, "st"),
        QStringList { "st: Storage, Applications, Documents" });
}

TEST_F(SidebarSearchTest, AGroupingThatTurnsStaleStopsAndGivesNothing)
{
    const auto sidebar = QList<PPSiderbarSectionRef> { layoutSection({ "d=Displays", "n=Network" }) };
    ss::SnapshotCache cache;
    const auto snapshot = ss::SearchSnapshot::take(sidebar, {}, cache);
    const QList<SXItem> hits { hit("d", "b", "Brightness"), hit("n", "w", "Wi-Fi"), hit("d", "c", "Colour") };
    ASSERT_TRUE(ss::results(hits, snapshot, "b", [] { return false; }));
    // Stale from the second hit on: the hits before it are not shown on their own.
    int checks = 0;
    EXPECT_FALSE(ss::results(hits, snapshot, "b", [&checks] { return ++checks > 1; }));
    EXPECT_EQ(checks, 2) << "stops at the first checkpoint that finds it stale";
}

// The results the view model shows for many hits over many panes, compared with those recorded from
// the grouping as it ran on the main thread (search-results.txt): the same sections, rows and order,
// whether the hits come all at once or a few at a time as the index finds them.
TEST_F(SidebarSearchTest, ManyHitsOverManyPanesGiveTheRecordedResults)
{
    const QStringList labels { "Sound", "Sounds Extra", "Ambient Sound", "Wi-Fi", "Network", "Display", "Displays",
        "about", "About", "Éclairage", "Accessibility", "Accent", "Säge", "Battery", "Bluetooth", "Dock", "A Dock",
        "Z Dock", "Storage", "Security", "Sharing", "Screen Time", "Siri", "Spotlight", "Keyboard", "Mouse", "Trackpad",
        "Printers", "Passwords", "Users" };
    const QStringList titles { "Alert sound", "Auto brightness", "Allow access", "Show in menu", "Sound output",
        "Sound input", "Wi-Fi options", "Network name", "about this", "About This", "Security keys", "Screen saver",
        "Automatic updates", "Accent colour", "Élan", "Ärger", "Sound", "Sicherheit", "Ab-Sound", "wifi" };
    const QString account = "com.kelvane.pravell.KelvaneIDSettings";
    QVariantList ordered { account };
    QVariantList sortable;
    QList<SettingsBundleRef> panes { pane(account, "Account") };
    for (int i = 0; i < labels.size(); ++i) {
        const QString id = QString("p%1").arg(i, 2, 10, QChar('0'));
        (i < 10 ? ordered : sortable).append(id);
        panes.append(pane(id, labels.at(i)));
    }
    setLayout({ QVariantMap { { "ordered_content", ordered } }, QVariantMap { { "sortable_content", sortable } },
        QVariantMap { { "catch_all", true } } });
    makeModel();
    offer(panes);

    // The same hits, in an order of their own for each text: pane titles (some in another language),
    // anchors (some twice, some titled as their pane), hits of panes that are not there.
    quint32 seed = 7;
    const auto next = [&seed](int below) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(below));
    };
    QList<SXItem> hits;
    for (int i = 0; i < panes.size(); ++i) {
        const QString id = panes.at(i)->identifier;
        hits.append(hit(id, "title", next(3) == 0 ? "Titel " + QString::number(i) : panes.at(i)->iconLabel().get()));
        for (int a = next(5); a > 0; --a) {
            const int t = next(titles.size());
            hits.append(hit(id, QString("a%1").arg(t), titles.at(t)));
            if (next(4) == 0) hits.append(hits.last());
        }
    }
    hits.append(hit("com.missing", "x", "Sound missing"));
    hits.append(hit(account, "keys", "Security keys"));

    QFile recorded(QStringLiteral(TESSARY_SIDEBAR_TEST_DATA "/search-results.txt"));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList expected = QString::fromUtf8(recorded.readAll()).split('\n', Qt::SkipEmptyParts);
    const QList<int> partSizes { 0, 5 };
    QList<QStringList> lines(partSizes.size());
    for (const QString text : { "a", "s", "wi fi", "Se C", "-", "é", "sound" }) {
        QList<SXItem> shuffled = hits;
        for (qsizetype i = shuffled.size() - 1; i > 0; --i)
            shuffled.swapItemsAt(i, next(int(i + 1)));
        search.answers = [&shuffled](const QString&) { return shuffled; };
        for (qsizetype p = 0; p < partSizes.size(); ++p) {
            search.partSize = partSizes.at(p);
            type("");
            type(text);
            awaitResults();
            for (const auto& section : model->shownList()) {
                QStringList ids;
                for (const auto& row : section->content())
                    ids.append(row->id);
                lines[p].append(text + " | " + section->highlightedText.value_or("-") + " | " + ids.join(", "));
            }
        }
    }
    for (qsizetype p = 0; p < partSizes.size(); ++p)
        EXPECT_EQ(lines.at(p), expected) << "parts of " << partSizes.at(p) << " hits (0: all at once)";
}
