// Sidebar rows and sections: what a row shows and how it follows its pane, the rows of search hits,
// the layout's sections, where a section puts a pane that becomes available, and finding rows.
#include "SidebarFixture.h"

#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/sidebar/model/Sidebar.h"

#include "lodrin/core/plist/Plist.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <sys/stat.h>

using namespace sidebartest;
using namespace tessary;

namespace {

// Encodes a 4 by 4 image in memory. The small size tells the source apart from the 38 by 38 image
// that a row draws from it.
QByteArray pngImage()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Fills in the labels alone; tests set the other fields they need afterwards. An omitted sub label
// stays absent, which is not the same as an empty one.
CachedSidebarItem cached(const QString& label, std::optional<QString> subLabel = {})
{
    CachedSidebarItem item;
    item.label = label;
    item.subLabel = std::move(subLabel);
    return item;
}

// Counts the change announcements of a row.
struct ChangeCounter {
    // The subscription holds a pointer to this counter, so a counter must stay where it was made
    // and not be copied.
    explicit ChangeCounter(const PPSiderbarItemRef& row)
        : subscription(row->objectWillChange().sink([this] { ++count; }))
    {
    }
    // Declared before the subscription so that it is already zero when the subscription is made.
    int count = 0;
    lodrin::reactive::Cancellable subscription;
};

QStringList ids(const QList<PPSiderbarItemRef>& rows)
{
    QStringList list;
    for (const auto& row : rows)
        list.append(row->id);
    return list;
}

// Builds a section of rows without panes. Rows are fixed unless told otherwise, meaning they keep
// their listed places when others are sorted in.
PPSiderbarSectionRef sectionOf(const QStringList& rowIds, bool fixed = true)
{
    auto section = PPSiderbarSection::make();
    QList<PPSiderbarItemRef> rows;
    for (const QString& id : rowIds) {
        auto row = PPSiderbarItem::make(id);
        row->fixedOrder = fixed;
        rows.append(row);
    }
    section->setContent(rows);
    return section;
}

// Has the form that PPSiderbarSection::make takes for turning a list of the layout into rows, and
// stands in for a real row source.
QList<PPSiderbarItemRef> bareRows(const QVariantList& identifiers, bool fixed)
{
    QList<PPSiderbarItemRef> rows;
    for (const QVariant& v : identifiers) {
        // The type is tested instead of converting, because a number would convert: 5 would become
        // a row called "5".
        if (v.typeId() != QMetaType::QString) continue;
        auto row = PPSiderbarItem::make(v.toString());
        row->fixedOrder = fixed;
        rows.append(row);
    }
    return rows;
}

// A pane shown through a host ("<host>*<uuid>").
SettingsBundleRef hosted(const QString& identifier, const QString& label)
{
    // The part before the star names the host, so "com.host*1" is given "com.host".
    auto bundle = std::make_shared<SettingsBundle>(identifier, identifier.section('*', 0, 0), false);
    SettingsBundleTestAccess::setIconLabel(*bundle, label);
    return bundle;
}

using SidebarRowsTest = SidebarTest;

} // namespace

TEST_F(SidebarRowsTest, ARowShowsItsOwnValuesThenItsPaneThenItsCachedEntry)
{
    auto row = PPSiderbarItem::make("com.a");
    // With neither a pane nor a cached entry, a row falls back to its identifier as label and does
    // not count as available.
    EXPECT_EQ(row->label(), "com.a");
    EXPECT_FALSE(row->isAvailable());

    row->_cachedItem = cached("Cached", "cached sub");
    EXPECT_TRUE(row->isAvailable());
    EXPECT_EQ(row->label(), "Cached");
    EXPECT_EQ(row->subLabel(), "cached sub");

    const auto a = pane("com.a", "Pane");
    ASSERT_TRUE(row->insert(a));
    EXPECT_EQ(row->label(), "Pane");
    // Inserting a pane discards the cached entry altogether, so "cached sub" is gone even though
    // this pane has no sub label of its own. Adding through a section behaves differently, as
    // ASectionOfOnePaneFollowsItLikeAnyRow shows.
    EXPECT_FALSE(row->_cachedItem) << "the pane, not the cache, says what the row shows";
    EXPECT_FALSE(row->subLabel());
    SettingsBundleTestAccess::setIconSubLabel(*a, QStringLiteral("pane sub"));
    EXPECT_EQ(row->subLabel(), "pane sub");
    row->_label = "Own";
    EXPECT_EQ(row->label(), "Own");
    SettingsBundleTestAccess::setIconSubLabel(*a, std::nullopt);
    EXPECT_FALSE(row->subLabel());

    // Icons: a cached image is drawn as the image, not by type; a cached bundle identifier is an icon object.
    auto imaged = PPSiderbarItem::make("com.b");
    imaged->_cachedItem = cached("B");
    imaged->_cachedItem->iconData = pngImage();
    imaged->_cachedItem->iconTypeIdentifier = "public.folder";
    EXPECT_FALSE(imaged->isIcon());
    EXPECT_FALSE(imaged->icon().isNull());
    // Bytes that do not decode must not leave the row without an icon: it falls back to the type
    // identifier, which had been passed over while the image was readable.
    imaged->_cachedItem->iconData = QByteArray("not an image");
    EXPECT_EQ(imaged->isIcon(), (IconObject { IconObject::Kind::contentType, "public.folder" }));
    imaged->_cachedItem->iconTypeIdentifier.reset();
    imaged->_cachedItem->bundleIdentifier = "com.b";
    EXPECT_EQ(imaged->isIcon(), (IconObject { IconObject::Kind::bundleIdentifier, "com.b" }));
}

TEST_F(SidebarRowsTest, ARowFollowsOnlyItsOwnPaneAndOnceAlsoWhenThePaneComesBack)
{
    auto row = PPSiderbarItem::make("com.a");
    const auto a = pane("com.a", "A");
    // A pane with another identifier is refused and leaves the row empty. A second pane with the
    // same identifier is accepted, yet does not replace the first.
    EXPECT_FALSE(row->insert(pane("com.other")));
    EXPECT_FALSE(row->bundle());
    EXPECT_TRUE(row->insert(a));
    EXPECT_TRUE(row->insert(pane("com.a")));
    EXPECT_EQ(row->bundle(), a) << "the first pane stays";
    // Lets announcements caused by the insertions run out before the counter is attached, so that
    // they are not counted.
    drain();

    ChangeCounter changes(row);
    SettingsBundleTestAccess::setIconLabel(*a, "A2");
    drain();
    EXPECT_EQ(changes.count, 1);
    a->markDisabled(true);
    drain();
    // The count is cumulative: one for the label and one for the disabled state.
    EXPECT_EQ(changes.count, 2);

    // The pane leaves and returns.
    row->clearBundle();
    EXPECT_FALSE(row->isAvailable());
    changes.count = 0;
    SettingsBundleTestAccess::setIconLabel(*a, "gone");
    drain();
    EXPECT_EQ(changes.count, 0) << "a row does not follow a pane it let go";
    EXPECT_TRUE(row->insert(a));
    drain();
    // Reset after the drain, because putting the pane back may announce a change too. A
    // subscription left over from before clearBundle would then show up as two announcements for
    // one rename.
    changes.count = 0;
    SettingsBundleTestAccess::setIconLabel(*a, "A3");
    drain();
    EXPECT_EQ(changes.count, 1);
}

TEST_F(SidebarRowsTest, APersonalityRowFollowsItsItem)
{
    const auto host = extensionPane("com.host");
    const auto family = personality(host, "u1", "Anna", pngImage());
    auto row = PPSiderbarItem::make(family->identifier, family);
    EXPECT_EQ(row->personalityUUID, "u1");
    EXPECT_EQ(row->label(), "Anna");
    EXPECT_FALSE(row->image(IconStyle::sidebarAdaptive).isNull());
    EXPECT_EQ(row->image(IconStyle::sidebarAdaptive).size(), QSize(38, 38));
    // The update replaces the whole item, so the empty image field removes the picture. The row
    // then has no image of its own and is drawn by its type instead.
    family->update({ "u1", "Ben", "sub", {}, "public.person", 2 });
    drain();
    EXPECT_EQ(row->label(), "Ben");
    EXPECT_EQ(row->subLabel(), "sub");
    EXPECT_EQ(row->badgeCount, 2);
    EXPECT_TRUE(row->image(IconStyle::sidebarAdaptive).isNull());
    EXPECT_EQ(row->isIcon(), (IconObject { IconObject::Kind::contentType, "public.person" }));
}

TEST_F(SidebarRowsTest, FollowUpRowsAskTheFollowUpService)
{
    const auto host = extensionPane("com.kelvane.FollowUpSettings.FollowUpSettingsExtension");
    followUps.singleActions = { "single" };
    // The direct case takes two lookups: "direct" leads to the network extension, and that
    // identifier leads to "network-follow-up", which is what the row keeps. "single" is found in
    // the first list and "plain" in none, so each row takes a different path.
    followUps.loads.insert("direct", "com.kelvane.Network-Settings.extension");
    followUps.followUpIDs.insert("com.kelvane.Network-Settings.extension", "network-follow-up");
    const auto single = personality(host, "single", "Single");
    const auto direct = personality(host, "direct", "Direct");
    const auto plain = personality(host, "plain", "Plain");
    const auto singleRow = PPSiderbarItem::make(single->identifier, single);
    const auto directRow = PPSiderbarItem::make(direct->identifier, direct);
    const auto plainRow = PPSiderbarItem::make(plain->identifier, plain);
    EXPECT_TRUE(singleRow->followUpAction);
    EXPECT_FALSE(singleRow->followUpDirectLoadID);
    EXPECT_FALSE(directRow->followUpAction);
    EXPECT_EQ(directRow->followUpDirectLoadID, "network-follow-up");
    EXPECT_FALSE(plainRow->followUpAction || plainRow->followUpDirectLoadID);
}

TEST_F(SidebarRowsTest, AccountRowsAndTheRowsOfSearchHits)
{
    // The account test is a prefix match without a boundary, so "KelvaneIDSettingsMore" counts as
    // well. A scene after a colon is the exception.
    for (const auto& [id, account] :
        std::initializer_list<std::pair<QString, bool>> { { "com.kelvane.pravell.KelvaneIDSettings", true },
            { "com.kelvane.pravell.KelvaneIDSettings*u", true }, { "com.kelvane.pravell.KelvaneIDSettingsMore", true },
            { "com.kelvane.pravell.KelvaneIDSettings:scene", false }, { "com.kelvane.Other", false } })
        EXPECT_EQ(PPSiderbarItem::make(id)->isKelvaneID, account) << id.toStdString();

    const auto displays = pane("com.displays", "Displays");
    // The identifier joins pane, anchor and title with "&" and escapes nothing. As this anchor
    // contains the same sign, the identifier cannot be split back into its parts; the anchor has
    // to be read from searchAnchor.
    const auto withAnchor
        = PPSiderbarItem::make(SXItem { "com.displays", "Bright&ness", "Brightness & more" }, displays, {});
    EXPECT_EQ(withAnchor->id, "com.displays&Bright&ness&Brightness & more");
    EXPECT_EQ(withAnchor->label(), "Brightness & more");
    EXPECT_EQ(withAnchor->searchAnchor, "Bright&ness");
    EXPECT_FALSE(withAnchor->subLabel());
    EXPECT_EQ(withAnchor->bundle(), displays);
    // Without an anchor the row stands for the pane itself and takes the plain pane identifier.
    EXPECT_EQ(
        PPSiderbarItem::make(SXItem { "com.displays", std::nullopt, "Displays" }, displays, {})->id, "com.displays");
    EXPECT_EQ(withAnchor->description(),
        "`com.displays&Bright&ness&Brightness & more` Brightness & more () Anchor: Optional(\"Bright&ness\")");
    // The description tells a missing label apart, where label() would answer with the identifier.
    EXPECT_EQ(PPSiderbarItem::make("com.x")->description(), "`com.x` <no label> () Anchor: nil");

    // Without a pane, the hit's URL must name a registered pane.
    const auto registered = [&](const QString& id) { return id == "com.displays" ? displays : nullptr; };
    const SXItem viaURL { "x-kelvane.pravell:com.displays?more", std::nullopt, "More", "com.thumb", "public.image" };
    // The pane is looked up by the part between the scheme and the question mark, "com.displays",
    // while the row keeps the full URL as its identifier.
    const auto urlRow = PPSiderbarItem::make(viaURL, nullptr, registered);
    ASSERT_TRUE(urlRow);
    EXPECT_EQ(urlRow->id, viaURL.id);
    EXPECT_EQ(urlRow->bundle(), displays);
    EXPECT_EQ(urlRow->iconTypeIdentifier, "com.thumb");
    // With an unregistered pane no row is made at all, so callers have to check the result for
    // null.
    EXPECT_FALSE(
        PPSiderbarItem::make(SXItem { "x-kelvane.pravell:com.unknown", std::nullopt, "U" }, nullptr, registered));
}

TEST_F(SidebarRowsTest, TheLayoutGivesOneSectionPerDictionaryAsTheFormatSays)
{
    const auto section
        = PPSiderbarSection::make(QVariantMap { { "ordered_content", QVariantList { "com.b", 5, "com.a" } },
                                      { "sortable_content", QVariantList { "Item 10", "item 2", "Item 1" } },
                                      { "catch_all", "yes" }, { "unknown", true } },
            bareRows);
    // The ordered list keeps its order and loses the 5, which is not a string. The sortable list
    // is ordered without regard to case and with digits read as numbers; plain character order
    // would give "Item 1", "Item 10", "item 2".
    EXPECT_EQ(ids(section->content()), QStringList({ "com.b", "com.a", "Item 1", "item 2", "Item 10" }));
    EXPECT_FALSE(section->catchAll) << "a catch-all flag that is not a Boolean counts as absent";
    EXPECT_TRUE(section->content().at(0)->fixedOrder);
    EXPECT_FALSE(section->content().at(2)->fixedOrder);
    // A string in place of the list yields no rows but does not spoil the section: its catch-all
    // flag is still honoured.
    const auto wrongKinds
        = PPSiderbarSection::make(QVariantMap { { "ordered_content", "com.a" }, { "catch_all", true } }, bareRows);
    EXPECT_TRUE(wrongKinds->content().isEmpty());
    EXPECT_TRUE(wrongKinds->catchAll);

    // Each call overwrites the same file. It is closed before reading so that the buffered bytes
    // are on disk.
    const auto read = [&](const QVariant& root) {
        QFile file(layoutPath);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(lodrin::plist::writeXml(root));
        file.close();
        return sidebarlayout::read(layoutPath);
    };
    EXPECT_EQ(read(QVariantList { QVariantMap(), QVariantMap { { "a", 1 } } })->size(), 2);
    // An empty array is a valid layout with no sections. That differs from the refusals below,
    // which give no layout: one entry that is not a dictionary rejects the whole array.
    EXPECT_EQ(read(QVariantList())->size(), 0);
    EXPECT_FALSE(read(QVariantList { QVariantMap(), "string" }));
    EXPECT_FALSE(read(QVariantMap()));
    EXPECT_FALSE(sidebarlayout::read(layoutPath + ".missing"));

    // The layout of the new top-level order has a resource of its own.
    EXPECT_EQ(sidebarlayout::resourceName(), "Sidebar");
    const QString flags = root.writeFile("/System/Library/FeatureFlags/Domain/PravellApp.plist",
        lodrin::plist::writeXml(QVariantMap { { "UpdatedPrimaryListOrdering", true } }));
    ::chmod(QFile::encodeName(flags).constData(), 0644);
    // The same call answered "Sidebar" a moment ago, so the flag has to be looked up again on each
    // call; a remembered answer would fail here.
    EXPECT_EQ(sidebarlayout::resourceName(), "Sidebar124");
    EXPECT_TRUE(sidebarlayout::resourcePath().endsWith("/System/Applications/Tessary.app/Resources/Sidebar124.plist"));
}

TEST_F(SidebarRowsTest, APaneFindsItsRowItsHostsRowOrItsPlaceInACatchAllSection)
{
    // Its own row, whether or not the row already holds a pane.
    auto own = sectionOf({ "com.x", "com.a" });
    EXPECT_TRUE(own->add(pane("com.a")));
    EXPECT_TRUE(own->content().at(1)->bundle());
    // A section that is not a catch-all refuses a pane for which it has neither a row nor a host
    // row.
    EXPECT_FALSE(own->add(pane("com.elsewhere")));

    // Beside its host's row: before a fixed host row, in arrival order; by label among unfixed rows.
    auto fixedHost = sectionOf({ "com.first", "com.host", "com.last" });
    // Each hosted pane goes directly before the host's row, so the second lands between the first
    // and the host. The labels, Zed before Amy, play no part here.
    fixedHost->add(hosted("com.host*1", "Zed"));
    fixedHost->add(hosted("com.host*2", "Amy"));
    EXPECT_EQ(
        ids(fixedHost->content()), QStringList({ "com.first", "com.host*1", "com.host*2", "com.host", "com.last" }));
    auto sortedHost = sectionOf({ "com.fixed" });
    for (const char* id : { "B-row", "com.host", "D-row" }) {
        auto row = PPSiderbarItem::make(id);
        row->fixedOrder = false;
        sortedHost->insertSorted(row);
    }
    // The fixed row stays in front although its label would sort after "B-row". Rows without panes
    // sort by their identifier, and case is ignored.
    EXPECT_EQ(ids(sortedHost->content()), QStringList({ "com.fixed", "B-row", "com.host", "D-row" }));
    sortedHost->add(hosted("com.host*1", "C-row"));
    EXPECT_EQ(ids(sortedHost->content()), QStringList({ "com.fixed", "B-row", "com.host*1", "com.host", "D-row" }));
    auto allFixed = sectionOf({ "b", "a" });
    // Sorting does not move a row past fixed ones: "0" would come first by label but goes to the
    // end, as both rows here are fixed.
    allFixed->insertSorted(PPSiderbarItem::make("0"));
    EXPECT_EQ(ids(allFixed->content()), QStringList({ "b", "a", "0" }));

    // A catch-all section adds rows in label order; a row it already has (from the layout) takes the pane.
    auto catchAll = sectionOf({ "com.listed" });
    catchAll->catchAll = true;
    EXPECT_TRUE(catchAll->add(pane("com.z", "Zebra")));
    EXPECT_TRUE(catchAll->add(pane("com.a", "apple")));
    const auto listed = pane("com.listed", "Mango");
    EXPECT_TRUE(catchAll->add(listed));
    // By label the order is apple, Mango, Zebra, with case ignored. The listed row takes its place
    // among them even though sectionOf marked it fixed.
    EXPECT_EQ(ids(catchAll->content()), QStringList({ "com.a", "com.listed", "com.z" }));
    EXPECT_EQ(catchAll->item("com.listed").first->bundle(), listed);
    EXPECT_EQ(catchAll->content().size(), 3);
    // With the second argument set, the row is appended unsorted. Whoever adds rows this way has
    // to call sortPending afterwards, which here moves banana between apple and Mango.
    catchAll->add(pane("com.b", "banana"), true);
    EXPECT_EQ(catchAll->content().last()->id, "com.b") << "deferred";
    catchAll->sortPending();
    EXPECT_EQ(ids(catchAll->content()), QStringList({ "com.a", "com.b", "com.listed", "com.z" }));
}

TEST_F(SidebarRowsTest, ASectionOfOnePaneFollowsItLikeAnyRow)
{
    auto single = sectionOf({ "com.a" });
    const auto row = single->content().first();
    row->_cachedItem = cached("Cached", "cached sub");
    row->_cachedItem->flexibleWidth = true;
    const auto first = pane("com.a", "First");
    ASSERT_TRUE(single->add(first));
    EXPECT_EQ(row->bundle(), first);
    // The pane comes in place of the row's pane: the cached entry still supplies what it does not.
    EXPECT_EQ(row->label(), "First");
    EXPECT_EQ(row->subLabel(), "cached sub");
    EXPECT_TRUE(row->flexibleWidth());
    SettingsBundleTestAccess::setIconSubLabel(*first, QStringLiteral("own sub"));
    EXPECT_EQ(row->subLabel(), "own sub");
    row->clearBundle();
    // The cached entry fills gaps for a pane that is there, but does not keep the row visible once
    // clearBundle has taken the pane away.
    EXPECT_FALSE(row->isAvailable()) << "a row whose pane left is not shown from the cache";
    ASSERT_TRUE(single->add(first));
    drain();
    ChangeCounter changes(row);
    SettingsBundleTestAccess::setIconLabel(*first, "Renamed");
    drain();
    EXPECT_EQ(changes.count, 1) << "a label change redraws the row";

    const auto second = pane("com.a", "Second");
    // Adding through a section replaces the pane that the row holds, while the row's own insert
    // keeps the first one.
    ASSERT_TRUE(single->add(second));
    EXPECT_EQ(row->bundle(), second);
    drain();
    changes.count = 0;
    SettingsBundleTestAccess::setIconLabel(*first, "Old");
    drain();
    // The row must drop its subscription to the first pane when the second takes over, or a change
    // to a pane no longer shown would redraw it.
    EXPECT_EQ(changes.count, 0) << "the replaced pane is no longer followed";
    second->markDisabled(true);
    drain();
    EXPECT_EQ(changes.count, 1);
}

TEST_F(SidebarRowsTest, ASectionOfAnExtensionThatPublishesItsOwnItemsShowsThem)
{
    const auto extension = extensionPane("com.own", { { "providesSidebarItems", true } });
    auto single = sectionOf({ "com.own" });
    int replaced = 0;
    // Set before the extension is added, so that the replacement cannot be missed.
    single->contentReplaced = [&](PPSiderbarSection&) { ++replaced; };
    ASSERT_TRUE(single->add(extension));
    // The section accepts the extension at once but leaves its placeholder row without a pane. The
    // extension's items come later, and the whole content is then swapped in one go, which is why
    // the test waits for the callback.
    EXPECT_FALSE(single->content().first()->bundle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return replaced == 1; }, 10000));
    EXPECT_EQ(ids(single->content()), QStringList { "s1" });
    EXPECT_EQ(single->content().first()->label(), "S1");
    EXPECT_TRUE(single->content().first()->isAvailable()) << "the extension's own rows are shown";
    // The published row has its own identifier, "s1", but its pane is still the extension that
    // supplied it.
    EXPECT_EQ(single->content().first()->bundle(), extension);
    EXPECT_TRUE(extension->isEmbeddedIntoSidebar());
}

TEST_F(SidebarRowsTest, RowsMatchAnIdentifierOnlyAtABoundary)
{
    // The order of the rows matters, since the first match wins. For "com.a" as a prefix,
    // "com.a:scene" and "com.ab" are passed over because neither a colon nor a letter is a
    // boundary; "com.a*u1" matches before the exact "com.a" is reached.
    const QList<PPSiderbarSectionRef> list { sectionOf({ "com.a:scene", "com.ab", "com.a*u1", "com.a", "com.b" }) };
    const struct {
        // An absent identifier and an empty one are separate cases, and both must find nothing; an
        // empty prefix would otherwise match every row.
        std::optional<QString> identifier;
        bool prefix;
        const char* expected;
    } cases[] = {
        { "com.a", true, "com.a*u1" },
        { "com.a", false, "com.a" },
        { "com.ab", true, "com.ab" },
        { "com", true, nullptr },
        { "com.a*u", true, nullptr },
        { QString(), true, nullptr },
        { std::nullopt, true, nullptr },
        { "com.a:scene", true, "com.a:scene" },
    };
    for (const auto& c : cases) {
        const auto found = findSidebarItem(c.identifier, c.prefix, list);
        // A null expectation becomes a null string, which equals the one used when no row is
        // found, so both outcomes go through one comparison.
        EXPECT_EQ(found ? found->id : QString(), QString::fromLatin1(c.expected))
            << c.identifier.value_or("(none)").toStdString() << " prefix " << c.prefix;
    }
}
