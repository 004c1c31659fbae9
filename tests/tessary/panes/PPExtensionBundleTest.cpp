// The extension pane bundle: construction from records, scenes and bundle paths, the queries its
// attributes drive, the trust check, the pane-object actions, and the service delegate's messages
// reaching the pane center and the quit monitor.
#include "support/ExtensionBundleFixture.h"

#include "ServiceFakes.h"

#include "tessary/panes/HostDelegate.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QFile>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessary;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::SettingsNavigationPath;
using lodrin::extensions::SidebarItem;
using panefixtures::ExtensionRecipe;
using testfakes::RecordingPane;

namespace {

// In these tests a pane under systemFolder passes the trust check and one under homeFolder fails
// it, so the folder argument is how a test picks a trusted or an untrusted extension.
const QString systemFolder = QStringLiteral("/System/Library/Morvex/Extensions");
const QString homeFolder = QStringLiteral("~/Library/Morvex/Extensions");

class ExtensionBundleTest : public ::testing::Test {
protected:
    // A destructor body runs before the members are destroyed, so work still queued on the main
    // queue runs while the fakes and the temporary root exist. Without the drain it could run
    // during a later test, against objects that are gone.
    ~ExtensionBundleTest() override { lodrin::dispatch::drainMainQueue(); }

    // Writes an extension into the temporary root and wraps it as a main pane, without a scene.
    // Tests that need a string table or a scene build the bundle themselves.
    std::shared_ptr<PPExtensionBundle> make(
        const QString& identifier, const QVariantMap& attributes = {}, const QString& folder = systemFolder)
    {
        return std::make_shared<PPExtensionBundle>(
            panefixtures::makeExtension(root, ExtensionRecipe { identifier, attributes, folder, {} }));
    }

    // The declaration order counts: the three references below bind to parts of fakes, so fakes
    // has to be constructed before them.
    testsupport::TempRoot root;
    testfakes::FakeServices fakes;
    testfakes::FakePaneCenter& center = fakes.center;
    testfakes::FakeApp& app = fakes.app;
    testfakes::FakeHistory& history = fakes.history;
};

// Writes a feature flag file that turns one feature of a domain on. The file replaces what the
// domain had before, so a second call for the same domain would leave only the later feature on.
void switchOn(const testsupport::TempRoot& root, const QString& domain, const QString& feature)
{
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + feature
        + "</key><dict><key>Enabled</key><true/></dict></dict></plist>\n";
    // The mode is set explicitly, so that only the owner can write the file whatever the umask of
    // the test run is.
    const QString path = root.writeFile("/System/Library/FeatureFlags/Domain/" + domain + ".plist", xml.toUtf8());
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

} // namespace

TEST_F(ExtensionBundleTest, ScenesTakeTheirNameAndIconFromTheSceneInformation)
{
    // The table holds only SCENE_NIGHT, so a scene label with another key has no translation and
    // shows the key itself.
    const auto ext = panefixtures::makeExtension(
        root, ExtensionRecipe { "com.test.Display", {}, systemFolder, { { "SCENE_NIGHT", "Night Shift" } } });
    const QString ownIcon = ext.iconPath().value();

    struct Case {
        const char* name;
        std::optional<QString> scene;
        std::optional<PPExtensionBundle::SceneInfo> info;
        QString identifier;
        QString label;
        std::optional<QString> isIcon;
        std::optional<QString> assetName;
        bool hasOverrideIcon;
    };
    // The icon is chosen in a fixed order: the type identifier first, then the image asset, then
    // the extension's own icon. Only the asset case has an override icon, and there isIcon is
    // empty, so a reader has to look at both. A scene adds ":" and its name to the identifier, as
    // in "com.test.Display:night", even when its information is empty or absent.
    const std::vector<Case> cases = {
        { "main pane", std::nullopt, std::nullopt, "com.test.Display", "Display", ownIcon, {}, false },
        { "localized label and type icon", "night",
            PPExtensionBundle::SceneInfo { { "label", "SCENE_NIGHT" }, { "iconTypeIdentifier", "public.moon" } },
            "com.test.Display:night", "Night Shift", "public.moon", {}, false },
        { "label missing from the table", "x", PPExtensionBundle::SceneInfo { { "label", "NO_SUCH_KEY" } },
            "com.test.Display:x", "NO_SUCH_KEY", ownIcon, {}, false },
        { "type identifier wins over an asset", "both",
            PPExtensionBundle::SceneInfo { { "iconTypeIdentifier", "public.sun" }, { "image_asset", "Asset" } },
            "com.test.Display:both", "Display", "public.sun", {}, false },
        { "asset only", "asset", PPExtensionBundle::SceneInfo { { "image_asset", "Asset" } }, "com.test.Display:asset",
            "Display", std::nullopt, "Asset", true },
        { "empty information", "empty", PPExtensionBundle::SceneInfo {}, "com.test.Display:empty", "Display", ownIcon,
            {}, false },
        { "no information", "none", std::nullopt, "com.test.Display:none", "Display", ownIcon, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = std::make_shared<PPExtensionBundle>(ext, c.scene, c.info);
        EXPECT_EQ(bundle->identifier, c.identifier);
        EXPECT_EQ(bundle->id, c.identifier);
        EXPECT_EQ(bundle->hostIdentifier, c.identifier); // a scene is its own host
        EXPECT_EQ(bundle->scene, c.scene);
        EXPECT_EQ(bundle->iconLabel().get(), c.label);
        EXPECT_EQ(bundle->navigationTitle().get(), c.label);
        EXPECT_EQ(bundle->isIcon().get(), c.isIcon);
        EXPECT_EQ(bundle->iconImageAssetName(), c.assetName);
        EXPECT_EQ(!bundle->icon().isNull(), c.hasOverrideIcon);
        EXPECT_FALSE(bundle->didUpdateSidebar());
        EXPECT_FALSE(bundle->isEmbeddedIntoSidebar());
    }
}

TEST_F(ExtensionBundleTest, IconFilesAreLookedForWhenTheIconIsFirstRead)
{
    // Discovery makes a pane for every extension; only the rows drawn look for their icon files.
    const auto ext = panefixtures::makeExtension(root, ExtensionRecipe { "com.test.Later", {}, systemFolder, {} });
    const QString resources = ext.bundle()->resourcesPath();
    // Both files are hidden while the bundles are constructed and come back before the first read.
    // A constructor that looked for them would find nothing, and the checks below would fail.
    for (const QString name : { "icon", "Asset" })
        ASSERT_TRUE(QFile::rename(resources + "/" + name + ".png", resources + "/" + name + ".later"));
    const auto pane = std::make_shared<PPExtensionBundle>(ext);
    const auto scene = std::make_shared<PPExtensionBundle>(
        ext, QString("s"), PPExtensionBundle::SceneInfo { { "image_asset", "Asset" } });
    for (const QString name : { "icon", "Asset" })
        ASSERT_TRUE(QFile::rename(resources + "/" + name + ".later", resources + "/" + name + ".png"));

    EXPECT_EQ(pane->isIcon().get(), resources + "/icon.png");
    EXPECT_FALSE(scene->icon().isNull());
}

TEST_F(ExtensionBundleTest, AlternativeNameAndIconOnlyWhileThePaneSwitchIsOn)
{
    if (geteuid() != 0) GTEST_SKIP() << "switch files are trusted only when owned by root";
    const QVariantMap alt { { "alt_name", "ALT" }, { "alt_icon_type", "public.alt" } };
    const QString switched = "com.kelvane.LoginItems-Settings.extension";
    // This hides the fixture's make, because these panes also need the ALT entry in their string
    // table.
    const auto make = [&](const QString& identifier) {
        return std::make_shared<PPExtensionBundle>(panefixtures::makeExtension(
            root, ExtensionRecipe { identifier, alt, systemFolder, { { "ALT", "Open at Login" } } }));
    };

    // The pane is made and read before the flag file exists, so the alternative name is declared
    // but not used.
    const auto off = make(switched);
    EXPECT_EQ(off->iconLabel().get(), "LoginItems-Settings");
    EXPECT_EQ(off->isIcon().get(), off->extension().iconPath());

    // From here on the feature is on for the rest of the test. The bundles below differ only in
    // identifier, scene or attributes, which shows what else the alternative name depends on.
    switchOn(root, "Morvex", "extensible_enablement");
    const auto on = make(switched);
    EXPECT_EQ(on->iconLabel().get(), "Open at Login");
    EXPECT_EQ(on->navigationTitle().get(), "Open at Login");
    EXPECT_EQ(on->isIcon().get(), QString("public.alt"));

    // A pane without a switch of its own ignores the attributes; so does a scene of a switched pane.
    const auto other = make("com.test.Other");
    EXPECT_EQ(other->iconLabel().get(), "Other");
    // The scene shares the switched pane's extension and its attributes, so only the scene name
    // can make the difference.
    const auto scene = std::make_shared<PPExtensionBundle>(on->extension(), QString("s"), std::nullopt);
    EXPECT_EQ(scene->iconLabel().get(), "LoginItems-Settings");

    // Without an "alt_icon_type" the extension's own icon stays.
    const auto nameOnly = std::make_shared<PPExtensionBundle>(panefixtures::makeExtension(
        root, ExtensionRecipe { switched, { { "alt_name", "ALT" } }, homeFolder, { { "ALT", "Open at Login" } } }));
    EXPECT_EQ(nameOnly->iconLabel().get(), "Open at Login");
    EXPECT_EQ(nameOnly->isIcon().get(), nameOnly->extension().iconPath());
}

TEST_F(ExtensionBundleTest, QueriesFollowTheAttributes)
{
    struct Case {
        const char* name;
        QVariantMap attributes;
        bool providesSidebarItems;
        bool allowsScheme;
        std::optional<QStringList> schemes;
        bool allowsTermination;
    };
    // Numbers count as Booleans, 1 as true and 0 as false, but the text "yes" does not. The
    // termination value is compared with its letter case: "default" forbids quitting while a modal
    // is open, "Default" and the number 0 leave it allowed. One entry that is not text spoils the
    // whole scheme list, so "vpn" with 3 gives no list instead of a list with "vpn" alone.
    const std::vector<Case> cases = {
        { "nothing declared", {}, false, false, std::nullopt, true },
        { "Booleans and a scheme list",
            { { "providesSidebarItems", true }, { "allowsXKelvanePravellURLScheme", true },
                { "urlSchemes", QVariantList { "vpn", "x-test" } }, { "AppTerminationWhenModalBehavior", "default" } },
            true, true, QStringList { "vpn", "x-test" }, false },
        { "numbers as Booleans, other letter case",
            { { "providesSidebarItems", 1 }, { "allowsXKelvanePravellURLScheme", 0 },
                { "AppTerminationWhenModalBehavior", "Default" } },
            true, false, std::nullopt, true },
        { "malformed values",
            { { "providesSidebarItems", "yes" }, { "urlSchemes", QVariantList { "vpn", 3 } },
                { "AppTerminationWhenModalBehavior", 0 } },
            false, false, std::nullopt, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = make("com.test.Queries", c.attributes);
        EXPECT_EQ(bundle->providesSidebarItems, c.providesSidebarItems);
        EXPECT_EQ(bundle->allowsXKelvanePravellURLScheme(), c.allowsScheme);
        EXPECT_EQ(bundle->urlSchemes(), c.schemes);
        EXPECT_EQ(bundle->allowsTerminationWhenModal(), c.allowsTermination);
        EXPECT_TRUE(bundle->canLoad());
        EXPECT_TRUE(bundle->hasRemoteView());
        EXPECT_FALSE(bundle->usesLegacyWidth());
    }
}

TEST_F(ExtensionBundleTest, FromBundlePathAndTheServiceOnFirstUse)
{
    QString error;
    const auto bundle
        = PPExtensionBundle::fromBundlePath(panefixtures::writeExtension(root, { "com.test.Path", {} }), &error);
    ASSERT_TRUE(bundle) << error.toStdString();
    EXPECT_EQ(bundle->identifier, "com.test.Path");
    EXPECT_FALSE(bundle->scene);

    // A folder without an extension in it gives a null pointer and a filled error text, so callers
    // have to test the pointer before they use the bundle.
    EXPECT_FALSE(PPExtensionBundle::fromBundlePath(root.mkdir("/System/Library/Empty.extension"), &error));
    EXPECT_FALSE(error.isEmpty());

    // Repeated calls return the same service object. The bundle itself is its delegate, which is
    // how messages from the extension reach the methods tested further down.
    auto& service = bundle->service();
    EXPECT_EQ(&bundle->service(), &service);
    EXPECT_EQ(service.delegate(), bundle.get());
    EXPECT_EQ(service.extension(), bundle->extension());
}

TEST_F(ExtensionBundleTest, SignedOnlyWhenTheBundlePassesTheTrustCheck)
{
    const auto trusted = make("com.test.Trusted");
    const auto untrusted = make("com.test.Untrusted", {}, homeFolder);
    lodrin::log::LogCapture capture;

    EXPECT_TRUE(trusted->isSignedByKelvane());
    EXPECT_TRUE(trusted->passesTrustCheck());
    // This has to come before the untrusted bundle is asked, because the capture keeps collecting
    // and that check writes the entry looked for here.
    EXPECT_FALSE(capture.contains("StaticCodeCheckValidity"));

    EXPECT_FALSE(untrusted->isSignedByKelvane());
    EXPECT_FALSE(untrusted->passesTrustCheck());
    EXPECT_TRUE(capture.contains("StaticCodeCheckValidity"));

    // Checked anew at each call: a bundle made writable by others loses its trust.
    ::chmod(QFile::encodeName(trusted->extension().bundle()->path() + "/Info.plist").constData(), 0666);
    EXPECT_FALSE(trusted->isSignedByKelvane());
}

TEST_F(ExtensionBundleTest, ApplyHandsTheArgumentsToThePaneObject)
{
    const auto bundle = make("com.test.Apply");
    // The two tokens differ in whether they hold a path. Without one the token has no effect on
    // the calls expected below, and the anchor decides.
    const NavigationToken withPath { "Page", true, SettingsNavigationPath({ "a", "b" }) };
    const NavigationToken withoutPath { "Page", false, std::nullopt };
    const QUrl doc = QUrl::fromLocalFile("/tmp/doc.profile");
    const lodrin::extensions::KEDescCodable::RawDescriptor raw { 0x61657674, QByteArray("odoc") };
    const auto keDesc = lodrin::extensions::KEDescCodable::make(&raw).value();

    struct Case {
        const char* name;
        OpenBundleArgumentsRef arguments;
        bool skipReveal;
        QStringList calls;
    };
    // Unless the reveal is skipped, a path is handled alone: anchor, document and event are all
    // left out. Without a path the anchor is revealed, and the document is passed only if there
    // was no anchor to reveal. The event is independent of the anchor, so "key" with an event
    // gives both calls, the reveal first. With skipReveal set, path and anchor are both ignored,
    // so the same arguments that gave only "setNavigation:a/b" now give the document and then the
    // event.
    const std::vector<Case> cases = {
        { "no arguments", nullptr, false, {} },
        { "path wins over everything", std::make_shared<OpenBundleArguments>("key", doc, keDesc, withPath), false,
            { "setNavigation:a/b" } },
        { "skipping the reveal passes document and event",
            std::make_shared<OpenBundleArguments>("key", doc, keDesc, withPath), true,
            { "openDocument:doc.profile", "handleOpenParameter" } },
        { "anchor without a path, document not passed",
            std::make_shared<OpenBundleArguments>("key", doc, std::nullopt, withoutPath), false,
            { "revealElement:key" } },
        { "anchor then event", std::make_shared<OpenBundleArguments>("key", std::nullopt, keDesc), false,
            { "revealElement:key", "handleOpenParameter" } },
        { "anchor skipped", std::make_shared<OpenBundleArguments>("key", doc), true, { "openDocument:doc.profile" } },
        { "document only", std::make_shared<OpenBundleArguments>(std::nullopt, doc), false,
            { "openDocument:doc.profile" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pane for each case starts with an empty call list, so the calls of one case cannot
        // hide in the next.
        auto pane = std::make_shared<RecordingPane>();
        SettingsBundleTestAccess::setObject(*bundle, pane);
        bundle->apply(c.arguments, c.skipReveal);
        EXPECT_EQ(pane->calls, c.calls);
    }

    // Without a pane object the arguments go nowhere, but the entry is written.
    SettingsBundleTestAccess::setObject(*bundle, nullptr);
    lodrin::log::LogCapture capture;
    bundle->apply(std::make_shared<OpenBundleArguments>("key"), false);
    EXPECT_TRUE(capture.contains("skipReveal:false"));
}

TEST_F(ExtensionBundleTest, PopUnselectAndUndoReachThePaneObject)
{
    const auto bundle = make("com.test.Pane");
    auto pane = std::make_shared<RecordingPane>();
    SettingsBundleTestAccess::setObject(*bundle, pane);
    QWidget accessory;
    SettingsBundleTestAccess::setAccessoryView(*bundle, &accessory);

    bundle->popNavigationStack();
    bundle->undoLast();
    bundle->didUnselect();
    EXPECT_EQ(pane->calls,
        QStringList({ "popNavigationStack", "undoLast", "willResignActive", "willUnselect", "didUnselect" }));
    EXPECT_TRUE(bundle->accessoryView().get().isNull());
    EXPECT_EQ(bundle->object(), pane); // kept for the next selection

    // Recording a visit happens in a later turn, so the queue has to be drained before an empty
    // history means anything.
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(history.visits.isEmpty()); // no subpane: nothing recorded

    // With a subpane open, popping closes it in a later turn and records the pane's current page;
    // the pane object is not asked. Unselecting closes a subpane at once.
    SettingsBundleTestAccess::setCurrentNavigationToken(
        *bundle, NavigationToken { "Current", false, SettingsNavigationPath({ "c" }) });
    // An empty view controller is enough here, because only its presence decides whether popping
    // closes a subpane or goes to the pane object.
    SettingsBundleTestAccess::setSubpaneExtensionViewController(
        *bundle, std::make_shared<lodrin::extensions::SettingsExtensionHostViewController>());
    bundle->setHasPushedContent(true);
    pane->calls.clear();
    bundle->popNavigationStack();
    // Still set straight after the pop: the closing is queued, and the controller goes only once
    // the queue is drained. Code that pops must not expect the subpane to be gone when the call
    // returns.
    EXPECT_TRUE(bundle->subpaneExtensionViewController());
    lodrin::dispatch::drainMainQueue();
    EXPECT_FALSE(bundle->subpaneExtensionViewController());
    EXPECT_FALSE(bundle->hasPushedContent().get());
    ASSERT_EQ(history.visits.size(), 1);
    // The visit names the pane with its own current token, page "Current" with path "c", and no
    // personality, so going back in the history leads to the pane and not to the closed subpane.
    EXPECT_EQ(history.visits[0].bundle, bundle);
    EXPECT_FALSE(history.visits[0].personality);
    EXPECT_EQ(history.visits[0].token, bundle->currentNavigationToken());
    EXPECT_TRUE(pane->calls.isEmpty());

    SettingsBundleTestAccess::setSubpaneExtensionViewController(
        *bundle, std::make_shared<lodrin::extensions::SettingsExtensionHostViewController>());
    // No drain follows, so the check on the next line fails if unselecting puts the closing off to
    // a later turn as popping does.
    bundle->didUnselect();
    EXPECT_FALSE(bundle->subpaneExtensionViewController());
}

// Hosting that cannot begin is reported to the pane center once, instead of the completion, and
// leaves no pane object behind.
TEST_F(ExtensionBundleTest, FailedInstantiationIsReportedOnceInsteadOfTheCompletion)
{
    const auto bundle = make("com.test.Broken"); // its executable exits at once
    lodrin::log::LogCapture capture;
    // A pane object is put in first, so finding none at the end shows that the failure removed it
    // and not merely that none was made.
    SettingsBundleTestAccess::setObject(*bundle, std::make_shared<RecordingPane>());
    int completions = 0;
    bundle->instantiate(std::make_shared<OpenBundleArguments>(
                            "anchor", std::nullopt, std::nullopt, std::nullopt, false, QString("item")),
        [&] { ++completions; });
    // The launch fails asynchronously, so the event loop runs until the first report, for at most
    // 15 seconds. The drain after it gives a second report or a late completion the chance to show
    // up before the counts are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !center.failures.isEmpty(); }, 15000));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(completions, 0);
    ASSERT_EQ(center.failures.size(), 1);
    EXPECT_EQ(center.failures[0], bundle);
    EXPECT_FALSE(bundle->object());

    // The measured interval has to be closed on the failure path too, and exactly once: no end
    // would leave it open, and two would mean that two paths both finished the same attempt.
    size_t ends = 0;
    for (const auto& s : capture.signposts())
        ends += s.kind == lodrin::log::SignpostKind::End;
    EXPECT_EQ(ends, 1u);
}

TEST_F(ExtensionBundleTest, SidebarItemsAndAvailabilityReachThePaneCenterInALaterTurn)
{
    const auto bundle = make("com.test.Host", { { "providesSidebarItems", true } });
    const QList<SidebarItem> items { { "u1", "One", {}, {}, {}, {} }, { "u2", "Two", "sub", {}, "public.folder", 2 } };

    // Both calls only queue their work. The pane center and the bundle's own didUpdateSidebar flag
    // stay as they were until the queue is drained, so a caller cannot read the effect right after
    // the call.
    bundle->updateSidebarWithItems(items);
    bundle->updateAvailabilityWithAvailable(false);
    EXPECT_TRUE(center.sidebarUpdates.isEmpty());
    EXPECT_TRUE(center.availability.isEmpty());
    EXPECT_FALSE(bundle->didUpdateSidebar());

    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.sidebarUpdates.size(), 1);
    EXPECT_EQ(center.sidebarUpdates[0].items, items);
    EXPECT_EQ(center.sidebarUpdates[0].identifier, "com.test.Host");
    EXPECT_TRUE(center.sidebarUpdates[0].updateSX);
    EXPECT_TRUE(bundle->didUpdateSidebar());
    ASSERT_EQ(center.availability.size(), 1);
    EXPECT_EQ(center.availability[0].first, bundle);
    EXPECT_FALSE(center.availability[0].second);

    // Messages that arrive for a bundle already gone are dropped.
    std::weak_ptr<PPExtensionBundle> weak = bundle;
    {
        // The bundle goes out of scope while its message is still queued. The count stays at 1
        // after the drain, so the queued work neither keeps the bundle alive to deliver it nor
        // reports for a bundle that is gone.
        auto gone = make("com.test.Gone");
        gone->updateAvailabilityWithAvailable(true);
    }
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.availability.size(), 1);
}

TEST_F(ExtensionBundleTest, TransactionsAndDeviceManagementRequests)
{
    const auto trusted = make("com.test.Managed");
    const auto untrusted = make("com.test.Intruder", {}, homeFolder);
    const QString request = R"({"settings_identifier":"com.test.Wifi","enabled_state":false,"body_title":"T"})";
    // Another pane's transaction is there from the start, at index 0. It shows that opening and
    // closing touch only the entry with the pane's own identifier.
    app.transactions = { { "com.test.Other", "busy", std::nullopt } };
    lodrin::log::LogCapture capture;
    // Both panes are shown (their hostings have not ended): only then do transactions hold off quitting.
    const PPExtensionBundle::HostDelegate trustedHosting(trusted, std::nullopt);
    const PPExtensionBundle::HostDelegate untrustedHosting(untrusted, std::nullopt);

    // Ordinary transactions: one per pane, replaced by a later one.
    trusted->openTransactionWithReason("saving", std::nullopt);
    trusted->openTransactionWithReason("still saving", QString("disk"));
    // The total is 2 after two calls: the other pane's entry and one for this pane, whose reason
    // and description are those of the later call.
    ASSERT_EQ(app.transactions.size(), 2);
    EXPECT_EQ(app.transactions[1].id, "com.test.Managed");
    EXPECT_EQ(app.transactions[1].reason, "still saving");
    EXPECT_EQ(app.transactions[1].description, QString("disk"));
    EXPECT_TRUE(capture.contains("com.test.Managed reason:still saving description:disk"));

    // A request from a trusted extension goes to the pane center and records nothing.
    trusted->openTransactionWithReason(request, QString("request"));
    EXPECT_TRUE(center.requests.isEmpty()); // in a later turn
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.requests.size(), 1);
    EXPECT_EQ(center.requests[0].value("settings_identifier"), "com.test.Wifi");
    EXPECT_EQ(center.requests[0].value("enabled_state"), false);
    EXPECT_EQ(app.transactions.size(), 2);

    // The same request from an extension that fails the trust check is dropped, with an entry.
    untrusted->openTransactionWithReason(request, QString("request"));
    // The drain matters for the negative check, because a request that was let through would reach
    // the pane center only now.
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.requests.size(), 1);
    EXPECT_EQ(app.transactions.size(), 2);
    EXPECT_TRUE(capture.contains("untrusted extension com.test.Intruder"));

    // Text that is not a JSON object is an ordinary transaction, also from an untrusted extension.
    untrusted->openTransactionWithReason("[1,2]", QString("request"));
    untrusted->openTransactionWithReason("{broken", QString("request"));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.requests.size(), 1);
    ASSERT_EQ(app.transactions.size(), 3);
    EXPECT_EQ(app.transactions[2].reason, "{broken");
    EXPECT_EQ(app.transactions[2].description, QString("request"));

    // Closing removes only the pane's own transaction and saves, also when it had none.
    trusted->closeTransaction();
    // The other pane's entry and the untrusted pane's remain, so 3 becomes 2.
    EXPECT_EQ(app.transactions.size(), 2);
    EXPECT_EQ(app.transactions[0].id, "com.test.Other");
    // The count is taken after the first close, so the one save expected below belongs to the
    // second close, which finds nothing to remove.
    const int saves = app.saves;
    trusted->closeTransaction();
    EXPECT_EQ(app.saves, saves + 1);
    EXPECT_EQ(app.transactions.size(), 2);
}
