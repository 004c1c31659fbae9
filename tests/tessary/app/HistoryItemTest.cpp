// History entries: equality, the icons an entry takes from its row and its token (and what it refuses),
// and the menus: their rows, their jumps and where each row's icon comes from.
#include "HistoryFixture.h"

#include "CenterStage.h"

#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PersonalityBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/ui/Icons.h"

#include "FixtureBundles.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMenu>

using namespace historytest;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::SettingsNavigationPath;
using tessary::HistoryItem;
using tessary::HistoryMenuIcon;
using Source = HistoryMenuIcon::Source;

namespace {

NavigationToken token(const QStringList& path, std::optional<QString> icon = {}, std::optional<QByteArray> data = {})
{
    NavigationToken t;
    // Follows the rule the fixture's panes use: {root} has no pushed content, {root, x} has.
    t.hasPushedContent = path.size() > 1;
    t.navigationPath = SettingsNavigationPath(path);
    t.icon = std::move(icon);
    t.iconData = std::move(data);
    return t;
}

std::shared_ptr<HistoryItem> entry(const QString& key, std::optional<NavigationToken> t = std::nullopt)
{
    // The key fills all three text arguments, so entries made here differ in nothing but key and
    // token.
    return std::make_shared<HistoryItem>(std::move(t), key, false, key, key, std::nullopt);
}

QByteArray encoded(const QImage& image, const char* format)
{
    // The buffer writes straight into `bytes`, which ends up holding a complete image file that a
    // test can use as icon data or extend.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int side, QColor color)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// The colour in the middle of the icon drawn at the entries' size; invalid for a null icon.
QColor colorOf(const QIcon& icon)
{
    // The invalid colour returned for a null icon equals the QColor() that the cases expect for a
    // refused icon, so one comparison covers both outcomes. The middle pixel is read because
    // scaling can blend the edges.
    if (icon.isNull()) return {};
    const QImage image = icon.pixmap(HistoryItem::iconSize).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Adds real extension bundles, written below the temporary root, so that icon lookups go through
// files on disk.
class HistoryItems : public HistoryTest {
protected:
    // An extension pane registered with the center, whose bundle holds a red image "gear" and, when
    // asked, a blue icon file.
    std::shared_ptr<tessary::PPExtensionBundle> extensionPane(const QString& identifier, bool withIcon = false,
        std::optional<tessary::PPExtensionBundle::SceneInfo> scene = std::nullopt)
    {
        fixtures::BundleRecipe recipe;
        recipe.folder = root.mkdir("/System/Library/Morvex/Extensions");
        recipe.name = identifier;
        recipe.identifier = identifier;
        const QString path = fixtures::writeBundle(recipe);
        filled(8, Qt::red).save(path + "/Resources/gear.png");
        if (withIcon) {
            filled(8, Qt::blue).save(path + "/Resources/icon.png");
            // The manifest is read back and extended so that the recipe's own keys survive. This
            // has to happen before fromBundlePath() below opens the bundle.
            QVariantMap manifest = lodrin::plist::readFile(path + "/Info.plist")->toMap();
            manifest.insert("LDBundleIconFile", "icon");
            fixtures::writePlist(path + "/Info.plist", manifest);
        }
        auto main = tessary::PPExtensionBundle::fromBundlePath(path);
        // A scene pane shares the extension of the pane built from the path, so its image assets
        // come from the same bundle. The pane is registered with the center but not offered as an
        // available one.
        auto pane = scene ? std::make_shared<tessary::PPExtensionBundle>(main->extension(), "scene", scene) : main;
        center->registerBundle(pane);
        return pane;
    }
};

TEST_F(HistoryItems, EqualityIsSameKeyAndSamePlace)
{
    struct Case {
        std::shared_ptr<HistoryItem> left, right;
        bool equal;
    };
    const auto root = token({ "root" });
    const auto deep = token({ "root", "x" });
    // No token and the root page count as the same place, in either order, while no token and
    // root/x do not. Deeper pages compare by path, and a different icon does not matter. The two
    // subpane items have just the key "s" in common and are still equal.
    const Case cases[] = {
        { entry("a"), entry("a"), true },
        { entry("a"), entry("a", root), true },
        { entry("a", root), entry("a"), true },
        { entry("a"), entry("a", deep), false },
        { entry("a", deep), entry("a", token({ "root", "x" }, "icon")), true },
        { entry("a", deep), entry("a", token({ "root", "y" })), false },
        { entry("a"), entry("b"), false },
        { entry("a", deep), entry("b", deep), false },
        { std::make_shared<tessary::HistorySubpaneItem>("s", "One", "p1", "scene1"),
            std::make_shared<tessary::HistorySubpaneItem>("s", "Two", "p2", "scene2"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left->description().toStdString() + " vs " + c.right->description().toStdString());
        EXPECT_EQ(*c.left == *c.right, c.equal);
        // Ids tell entries apart even when they compare equal, so an id cannot stand for a place.
        EXPECT_NE(c.left->id(), c.right->id());
    }
}

TEST_F(HistoryItems, IconDataIsTakenOnlyAsSmallPNGOrSVG)
{
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                           "<rect width='16' height='16' fill='#00ff00'/></svg>";
    struct Case {
        const char* name;
        QByteArray data;
        QColor color;
    };
    // An invalid colour marks data that must be refused. The oversized case is a valid PNG with
    // maxIconDataSize zero bytes appended, so its length passes the limit by the size of the PNG.
    // The 1200-pixel image is one flat colour and compresses well, yet needs 1200 x 1200 x 4 =
    // 5,760,000 bytes once decoded, so it tests the decoded size instead of the length.
    const Case cases[] = {
        { "PNG", encoded(filled(16, Qt::red), "PNG"), Qt::red },
        { "SVG", svg, QColor(0, 255, 0) },
        { "another image format", encoded(filled(16, Qt::red), "JPEG"), {} },
        { "an archive of objects", QByteArray("bplist00\xd4\x01\x02", 11), {} },
        { "more bytes than the limit",
            encoded(filled(16, Qt::red), "PNG") + QByteArray(HistoryItem::maxIconDataSize, 0), {} },
        { "an image larger than decoding may allocate", encoded(filled(1200, Qt::red), "PNG"), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a decoding error found below belongs to this case and not
        // to an earlier one.
        log.clear();
        const QIcon icon = entry("a", token({ "root" }, std::nullopt, c.data))->navigationISIcon();
        EXPECT_EQ(colorOf(icon), c.color);
        // Refusal is never silent: the error is logged exactly when no icon comes out.
        EXPECT_EQ(log.contains("Decoding error '"), !c.color.isValid());
    }
}

TEST_F(HistoryItems, IconTextNamesOnlyImagesOfTheExtensionsOwnBundle)
{
    // Both bundles hold a gear.png, and so does the folder outside them. A case that expects no
    // icon for those files therefore shows a refusal, not a missing file.
    auto pane = extensionPane("com.test.pane");
    auto other = extensionPane("com.test.other");
    const QString bundle = pane->extensionBundlePath().value();
    const QString stranger = root.mkdir("/tmp/elsewhere");
    filled(8, Qt::red).save(stranger + "/gear.png");
    // The personality pane has an identifier of its own but no bundle; its image assets are looked
    // up in the host pane's bundle.
    auto person = std::make_shared<tessary::PersonalityBundle>(
        pane, lodrin::extensions::SidebarItem { "uuid", "Person", {}, {}, {}, {} });
    center->registerBundle(person);
    makeHistory();

    struct Case {
        const char* name;
        QString key;
        QString icon;
        bool shown;
    };
    // The climbing URL goes up five levels, past the bundle, Extensions, Morvex, Library and
    // System, and lands at the temporary root, where tmp/elsewhere/gear.png exists. A check of the
    // URL's prefix alone would let it through.
    const Case cases[] = {
        { "an image asset of the pane's extension", "com.test.pane", "image_asset:gear", true },
        { "an image asset of a personality pane, from its host", person->identifier, "image_asset:gear", true },
        { "an image asset the bundle does not have", "com.test.pane", "image_asset:missing", false },
        { "a file URL of the bundle with an image asset", "com.test.pane",
            QUrl::fromLocalFile(bundle).toString() + "?image_asset=gear", true },
        { "a file URL of another extension's bundle", "com.test.pane",
            QUrl::fromLocalFile(other->extensionBundlePath().value()).toString() + "?image_asset=gear", false },
        { "a file URL outside every bundle", "com.test.pane", QUrl::fromLocalFile(stranger + "/gear.png").toString(),
            false },
        { "a file URL that climbs out of the bundle", "com.test.pane",
            QUrl::fromLocalFile(bundle).toString() + "/../../../../../tmp/elsewhere/gear.png", false },
        { "a content type", "com.test.pane", "public.folder", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QIcon icon = entry(c.key, token({ "root" }, c.icon))->navigationIcon(*center, sidebar);
        EXPECT_EQ(colorOf(icon), c.shown ? QColor(Qt::red) : QColor());
    }
    // The two failures are logged differently: an asset missing from the right bundle could not be
    // loaded, while a file elsewhere is refused.
    EXPECT_TRUE(log.contains("Could not load image_asset:missing from com.test.pane"));
    EXPECT_TRUE(log.contains("Refusing an icon outside the extension's bundle: "));

    // The sidebar row comes first: a follow-up row has an empty square, a scene's image asset shows
    // without any token.
    auto scene
        = extensionPane("com.test.scenes", false, tessary::PPExtensionBundle::SceneInfo { { "image_asset", "gear" } });
    sidebar.rows
        = { { "com.kelvane.FollowUpSettings.x", nullptr, false, {} }, { scene->identifier, scene, false, {} } };
    const QIcon followUp = entry("com.kelvane.FollowUpSettings.x", token({ "root" }, "image_asset:gear"))
                               ->navigationIcon(*center, sidebar);
    // A null icon would mean that nothing was found. The follow-up row must give a real icon that
    // is fully transparent, even though the token names an image asset.
    ASSERT_FALSE(followUp.isNull());
    EXPECT_EQ(colorOf(followUp).alpha(), 0);
    EXPECT_EQ(colorOf(entry(scene->identifier)->navigationIcon(*center, sidebar)), QColor(Qt::red));
}

TEST_F(HistoryItems, MenusListTheWayBackAndForwardAndJump)
{
    for (const char* name : { "a", "b", "c", "d" })
        offer(name);
    makeHistory();
    // Panes are on offer but none has been shown, so there are no entries in either direction.
    EXPECT_TRUE(history->historyMenu(false).isEmpty());
    EXPECT_TRUE(history->historyMenu(true).isEmpty());
    for (const char* name : { "a", "b", "c", "d" })
        show(name);
    back();
    ASSERT_EQ(entries(), "a:root, b:root, *c:root, d:root");

    auto titles = [this](bool forward) {
        QStringList list;
        for (const auto& row : history->historyMenu(forward))
            list.append(row.title);
        return list;
    };
    EXPECT_EQ(titles(false), QStringList({ "root", "root" }));
    // The rows run from the nearest entry outwards: from c the way back lists b, then a. Both
    // titles are "root", the last component of the page, so the items are compared to tell them
    // apart.
    EXPECT_EQ(history->historyMenu(false).first().item, history->history()[1]);
    EXPECT_EQ(history->historyMenu(false).last().item, history->history()[0]);
    EXPECT_EQ(history->historyMenu(true).size(), 1);

    // Choosing A opens A once, passing over B.
    const auto a = history->history()[0];
    // Counted before the jump, because b has already been loaded by its own visit.
    const qsizetype bLoads = panes["b"]->instantiations.size();
    history->jumpBack(a);
    // Index and pending flags change within the call, before the queue is drained. The published
    // flags are checked after the drain, when a is shown.
    EXPECT_EQ(history->currentIndex(), 0);
    EXPECT_FALSE(history->canGoBackPending());
    EXPECT_TRUE(history->canGoForwardPending());
    drain();
    // One load from the first visit and one from the jump.
    EXPECT_EQ(panes["a"]->instantiations.size(), 2);
    EXPECT_EQ(panes["b"]->instantiations.size(), bLoads);
    EXPECT_EQ(flags(), "0 1");

    // A row of a menu built earlier whose entry is gone from that direction does nothing.
    const auto staleRow = history->historyMenu(true).last().item;
    history->removeNavigationPathsFromHistory("d", std::nullopt, std::nullopt);
    history->jumpForward(staleRow);
    EXPECT_EQ(history->currentIndex(), 0);
    EXPECT_FALSE(history->targetItem());

    // The toolbar's menu: one action per row, which jumps.
    QMenu menu;
    history->fillHistoryMenu(&menu, true);
    // With d gone, b and c remain ahead of a; triggering the last action moves to c at index 2.
    ASSERT_EQ(menu.actions().size(), 2);
    menu.actions().last()->trigger();
    drain();
    EXPECT_EQ(entries(), "a:root, b:root, *c:root");
}

TEST_F(HistoryItems, MenuRowsTakeTheirIconByTheFirstRuleThatGivesOne)
{
    // Content types are drawn from the desktop's icon theme (Adwaita where the desktop names none),
    // which the offscreen platform does not look for in the system's folders.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    // The standard folder is appended, so existing search paths keep their precedence, and it has
    // to be in place before the theme is set up.
    QIcon::setThemeSearchPaths(searchPaths + QStringList { "/usr/share/icons" });
    lodrin::ui::setUpIconTheme();
    // Search paths are shared by the whole process. The destructor restores them on leaving the
    // test, including an early return from a failed assertion.
    struct RestorePaths {
        QStringList paths;
        ~RestorePaths() { QIcon::setThemeSearchPaths(paths); }
    } restore { searchPaths };
    const QString red = root.mkdir("/icons") + "/red.png";
    filled(8, Qt::red).save(red);
    // The host's icon is red and the member's row icon, set below, is blue, so the colour shows
    // which of them was used.
    auto family = extensionPane("com.kelvane.Family-Settings.extension");
    tessary::SettingsBundleTestAccess::setIsIcon(*family, red);
    auto member = std::make_shared<tessary::PersonalityBundle>(
        family, lodrin::extensions::SidebarItem { "kid", "Kid", {}, {}, {}, {} });
    auto withAsset = extensionPane("com.test.asset");
    auto plain = offer("plain");
    // Registered with an icon file of its own, while its row below has no pane and no row icon is
    // set for it. That leaves the registered pane as the source.
    auto unavailable = extensionPane("com.test.unavailable", true);
    auto embedded = extensionPane("com.test.embedded", true);
    // This pane is registered too, but it is left out of the rows below, which is what leads to
    // the embedded pane's icon.
    testfakes::CenterStage(*center).addEmbeddedPane(embedded);
    sidebar.rows = {
        { member->identifier, member, false, {} },
        { "com.test.asset", withAsset, false, {} },
        { "plain", plain, false, {} },
        { "com.test.unavailable", nullptr, false, {} },
        { "row.without.pane", nullptr, false, {} },
    };
    sidebar.icons.insert("plain", QIcon(red));
    sidebar.icons.insert("row.without.pane", QIcon(red));
    // The member's row shows the person's picture, not the host's icon.
    sidebar.icons.insert(member->identifier, QIcon(QPixmap::fromImage(filled(8, Qt::blue))));
    makeHistory();

    const QByteArray png = encoded(filled(16, Qt::green), "PNG");
    struct Case {
        const char* name;
        std::shared_ptr<HistoryItem> item;
        Source source;
    };
    // "plain" has a row icon throughout, so its cases show the order: image data in the token
    // wins, then icon text as a content type, and the row's icon serves when there is no token.
    // The family member reverses this, with its row's icon ahead of the token's green image.
    const Case cases[] = {
        { "a member of the Family pane: its row's icon before the token's",
            entry(member->identifier, token({ "root" }, {}, png)), Source::rowIcon },
        { "the token's image", entry("plain", token({ "root" }, {}, png)), Source::tokenImage },
        { "an image asset", entry("com.test.asset", token({ "root" }, "image_asset:gear")), Source::navigationIcon },
        { "the token's icon text as a content type", entry("plain", token({ "root" }, "public.folder")),
            Source::tokenType },
        { "the row's own icon", entry("plain"), Source::rowIcon },
        { "a row without its pane: the registered extension's icon", entry("com.test.unavailable"),
            Source::registeredPaneIcon },
        { "a row without a pane of an unknown identifier: the row's icon", entry("row.without.pane"), Source::rowIcon },
        { "an embedded pane without a row", entry("com.test.embedded"), Source::embeddedPaneIcon },
        { "nothing known", entry("nobody"), Source::none },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryMenuIcon icon = history->menuIcon(*c.item);
        EXPECT_EQ(static_cast<int>(icon.source), static_cast<int>(c.source));
        // Source and icon have to agree: a null icon comes with `none` and with no other source.
        EXPECT_EQ(icon.icon.isNull(), c.source == Source::none);
    }
    // Checks the picture itself, since the source alone would not reveal the host's red icon in
    // place of the person's blue one. Pixel (4, 4) lies in the middle of the 8-pixel image.
    EXPECT_EQ(
        history->menuIcon(*entry(member->identifier)).icon.pixmap(8).toImage().pixelColor(4, 4), QColor(Qt::blue));
}
