// The personality pane: identity from its host and item, the item's texts and icon, the seven values
// it mirrors from its host, and the operations it forwards to the host.
#include "support/ExtensionBundleFixture.h"

#include "ServiceFakes.h"

#include "tessary/panes/PersonalityBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace tessary;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::SidebarItem;
using lodrin::extensions::TitlebarConfiguration;

namespace {

// A host whose hosting is recorded instead of begun.
class RecordingHost : public PPExtensionBundle {
public:
    using PPExtensionBundle::PPExtensionBundle;
    // Filled together with shownPanes, one entry each per call, so the same index in both lists
    // belongs to the same call.
    QList<OpenBundleArgumentsRef> instantiated;
    QList<SettingsBundleRef> shownPanes;
    QList<std::pair<OpenBundleArgumentsRef, bool>> applied;

    using PPExtensionBundle::instantiate;
    // Calls the completion before returning, so tests can check it without draining the queue. The
    // using declaration above keeps the base class's other overloads callable, which this override
    // would otherwise hide.
    void instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion,
        const SettingsBundleRef& shown) override
    {
        instantiated.append(arguments);
        shownPanes.append(shown);
        if (completion) completion();
    }
    // Only records; nothing reaches the base class. The shared pointer is stored as it came, so a
    // test can tell the caller's own object from a copy.
    void apply(const OpenBundleArgumentsRef& arguments, bool skipReveal) override
    {
        applied.append({ arguments, skipReveal });
    }
};

QByteArray png()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix from which Qt could derive it.
    image.save(&buffer, "PNG");
    return data;
}

// Members are destroyed in reverse order, so the host goes before the services and the temporary
// root. It is made in the constructor's body from the root, which exists by then.
class PersonalityTest : public ::testing::Test {
protected:
    PersonalityTest()
    {
        // Both attributes are set to true on purpose: a personality pane takes over the URL scheme
        // permission but must not claim sidebar items of its own.
        host = std::make_shared<RecordingHost>(panefixtures::makeExtension(root,
            { "com.test.Host", { { "allowsXKelvanePravellURLScheme", true }, { "providesSidebarItems", true } } }));
    }
    ~PersonalityTest() override
    {
        // The host holds the list, the list holds the panes and the panes hold the host. Without
        // clearing it, this ring of shared pointers would keep them all alive after the test.
        host->shownPanes.clear(); // they hold the host
        // Runs what is still queued while the services and the root exist, so nothing is left over
        // for the next test.
        lodrin::dispatch::drainMainQueue();
    }

    testsupport::TempRoot root;
    testfakes::FakeServices services;
    std::shared_ptr<RecordingHost> host;
    // In order: identifier, title, subtitle, icon data, icon type and badge count. The tests read
    // these values back through the pane.
    const SidebarItem item { "U1", "Office", "Connected", png(), "com.test.vpn", std::nullopt };
};

} // namespace

TEST_F(PersonalityTest, IdentityTextsIconAndSearchEntryComeFromHostAndItem)
{
    int sent = 0;
    auto pane = std::make_shared<PersonalityBundle>(host, item);
    EXPECT_EQ(pane->identifier, "com.test.Host*U1");
    EXPECT_EQ(pane->id, "com.test.Host*U1");
    EXPECT_EQ(pane->hostIdentifier, "com.test.Host");
    EXPECT_FALSE(pane->providesSidebarItems);
    EXPECT_EQ(pane->iconLabel().get(), "Office");
    EXPECT_EQ(pane->navigationTitle().get(), "Office");
    EXPECT_EQ(pane->iconSubLabel().get(), QString("Connected"));
    EXPECT_EQ(pane->isIcon().get(), QString("com.test.vpn"));
    EXPECT_FALSE(pane->icon().isNull());
    EXPECT_TRUE(pane->allowsXKelvanePravellURLScheme());
    EXPECT_EQ(pane->isSignedByKelvane(), host->isSignedByKelvane());
    EXPECT_TRUE(pane->isSignedByKelvane());
    EXPECT_FALSE(pane->urlSchemes());
    EXPECT_TRUE(pane->canLoad());
    // Construction alone already updates the sidebar cache once; the updates below add to this
    // count.
    EXPECT_EQ(services.sidebar.cacheUpdates, 1);

    const PaneSearchEntry entry = pane->makeSearchItem();
    // The unique identifier is built from the pane's own identifier, the domain from the host's
    // alone. Panes of one host thus share a domain while their entries stay distinct.
    EXPECT_EQ(entry.uniqueIdentifier, "com.test.Host*U1*title");
    EXPECT_EQ(entry.domainIdentifier, "com.test.Host.title");
    EXPECT_FALSE(entry.isEmbeddedTitle);
    EXPECT_EQ(entry.item.searchAnchor(), QString("com.test.Host*U1"));
    ASSERT_EQ(entry.item.titles().size(), 1);
    EXPECT_EQ(entry.item.titles().first(), "Office");
    ASSERT_EQ(entry.item.keywords().size(), 1);
    EXPECT_EQ(entry.item.keywords()[0].first(), "");

    // update(with:): a nameless item blanks the texts, an item without a type keeps the icon, and an
    // equal item is still read and sent again.
    auto sub = pane->representedSidebarItemUpdates()->sink([&](const SidebarItem&) { ++sent; });
    // The identifier stays "U1": an update changes what the item shows, not which item the pane
    // stands for.
    pane->update(SidebarItem { "U1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4 });
    EXPECT_EQ(pane->iconLabel().get(), "");
    EXPECT_EQ(pane->navigationTitle().get(), "");
    EXPECT_FALSE(pane->iconSubLabel().get());
    EXPECT_EQ(pane->isIcon().get(), QString("com.test.vpn"));
    EXPECT_EQ(pane->representingItem().badgeCount, 4);
    // The picture is cleared although the icon type above is kept; the two are handled separately.
    EXPECT_TRUE(pane->icon().isNull());
    pane->update(pane->representingItem());
    // Two updates, two deliveries: the item from construction is not replayed to a new subscriber,
    // and the equal item is not filtered out.
    EXPECT_EQ(sent, 2);
    // One from construction and one for each of the two updates.
    EXPECT_EQ(services.sidebar.cacheUpdates, 3);
}

TEST_F(PersonalityTest, MirrorsTheHostsSevenValuesInALaterTurn)
{
    // Set before the pane exists, to show that a title the host already has does not replace the
    // item's.
    SettingsBundleTestAccess::setNavigationTitle(*host, "Host title");
    auto pane = std::make_shared<PersonalityBundle>(host, item);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->navigationTitle().get(), "Office"); // the host's title at subscription is skipped
    // Drops whatever the setup reported, so the count below covers only the changes that follow.
    services.center.stackChanges.clear();

    host->markDisabled(true);
    host->setHasPushedContent(true);
    SettingsBundleTestAccess::setNavigationTitle(*host, "Details");
    SettingsBundleTestAccess::setNavigationTitlePrimary(*host, QString("Primary"));
    SettingsBundleTestAccess::setNavigationSubTitle(*host, QString("Subtitle"));
    SettingsBundleTestAccess::setNavigationSubtitleAttributed(*host, QString("<b>Rich</b>"));
    // The host's values arrive through the main queue, so a pane read in the same turn still shows
    // the old state.
    EXPECT_FALSE(pane->isDisabled().get()); // nothing during the change itself
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(pane->isDisabled().get());
    EXPECT_TRUE(pane->hasPushedContent().get());
    EXPECT_EQ(pane->navigationTitle().get(), "Details");
    EXPECT_EQ(pane->navigationTitlePrimary().get(), QString("Primary"));
    EXPECT_EQ(pane->navigationSubTitle().get(), QString("Subtitle"));
    EXPECT_EQ(pane->navigationSubtitleAttributed().get(), QString("<b>Rich</b>"));
    // The pane center hears of the personality pane, not of its host.
    ASSERT_EQ(services.center.stackChanges.size(), 1);
    EXPECT_EQ(services.center.stackChanges[0], pane);

    // A title-bar configuration sets subtitle and title; the pane keeps none of its own.
    SettingsBundleTestAccess::setTitlebarConfiguration(*host,
        TitlebarConfiguration { "Bar title", "Sub", QStringList { "wifi", "lock" }, QStringList { " A", " B" } });
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->navigationTitle().get(), "Bar title");
    // The subtitle and the two labels are joined without a separator: "Sub" + " A" + " B" gives
    // "Sub A B", the spaces being part of the labels. The image names "wifi" and "lock" do not
    // appear in the text.
    EXPECT_EQ(pane->navigationSubTitle().get(), QString("Sub A B"));
    EXPECT_FALSE(pane->titlebarConfiguration().get());
    SettingsBundleTestAccess::setTitlebarConfiguration(*host, std::nullopt);
    lodrin::dispatch::drainMainQueue();
    // Removing the configuration clears the subtitle but leaves the title, as there is no new
    // title to put in its place.
    EXPECT_FALSE(pane->navigationSubTitle().get());
    EXPECT_EQ(pane->navigationTitle().get(), "Bar title");

    // A pane created while the host holds a configuration with a title takes that title.
    SettingsBundleTestAccess::setTitlebarConfiguration(
        *host, TitlebarConfiguration { "Held", std::nullopt, std::nullopt, std::nullopt });
    auto late = std::make_shared<PersonalityBundle>(host, SidebarItem { "U2", "Home", {}, {}, {}, {} });
    // The held configuration is treated differently from the host's plain title, which is skipped
    // at subscription. It does get through, but only in a later turn, so the item's title shows
    // first.
    EXPECT_EQ(late->navigationTitle().get(), "Home");
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(late->navigationTitle().get(), "Held");

    // A pane destroyed with values on their way ignores them.
    services.center.stackChanges.clear();
    // The order matters: the change is queued first, then both panes are released, and only then
    // is the queue drained. A delivery that relied on a living pane would fail here.
    host->setHasPushedContent(false);
    pane.reset();
    late.reset();
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(services.center.stackChanges.isEmpty());
}

TEST_F(PersonalityTest, InstantiateAndApplyForwardToTheHost)
{
    auto pane = std::make_shared<PersonalityBundle>(host, item);
    int completions = 0;

    // Null arguments are allowed. The host still receives an arguments object, made for the call,
    // with the personality as the only value set among those checked.
    pane->instantiate(nullptr, [&] { ++completions; });
    ASSERT_EQ(host->instantiated.size(), 1);
    ASSERT_TRUE(host->instantiated[0]);
    EXPECT_EQ(host->instantiated[0]->personality, QString("U1"));
    EXPECT_FALSE(host->instantiated[0]->keyString);
    EXPECT_FALSE(host->instantiated[0]->historyEvent);
    EXPECT_EQ(host->shownPanes[0], pane); // a failure is reported for the personality pane

    // The caller's arguments stay as they were; the host gets a copy with the personality.
    const NavigationToken token { "Page", false, std::nullopt };
    auto arguments = std::make_shared<OpenBundleArguments>("anchor", std::nullopt, std::nullopt, token, true);
    pane->instantiate(arguments, [&] { ++completions; });
    ASSERT_EQ(host->instantiated.size(), 2);
    // A different object, because writing the personality into the caller's own arguments would
    // change them for every other holder.
    EXPECT_NE(host->instantiated[1], arguments);
    EXPECT_EQ(host->instantiated[1]->personality, QString("U1"));
    EXPECT_EQ(host->instantiated[1]->keyString, QString("anchor"));
    EXPECT_EQ(host->instantiated[1]->navigationToken, token);
    EXPECT_TRUE(host->instantiated[1]->historyEvent);
    EXPECT_FALSE(arguments->personality);
    // One for each call: the completion is handed on to the host, with and without arguments.
    EXPECT_EQ(completions, 2);

    pane->apply(arguments, true);
    ASSERT_EQ(host->applied.size(), 1);
    // Unlike instantiate(), apply() passes on the very same object and adds no personality to it.
    EXPECT_EQ(host->applied[0].first, arguments);
    EXPECT_TRUE(host->applied[0].second);
    EXPECT_FALSE(arguments->personality);
}

TEST_F(PersonalityTest, PopNavigationStackStepsBackInTheHost)
{
    auto pane = std::make_shared<PersonalityBundle>(host, item);
    auto object = std::make_shared<testfakes::RecordingPane>();
    // The pane has no navigation of its own, so the host needs an object that can receive the step
    // back.
    SettingsBundleTestAccess::setObject(*host, object);
    pane->popNavigationStack();
    EXPECT_EQ(object->count("popNavigationStack"), 1);

    // With a subpane open in the host, the subpane closes and the host's page is recorded.
    SettingsBundleTestAccess::setSubpaneExtensionViewController(
        *host, std::make_shared<lodrin::extensions::SettingsExtensionHostViewController>());
    // Set to true so that the reset to false after the pop can be seen.
    host->setHasPushedContent(true);
    SettingsBundleTestAccess::setCurrentNavigationToken(*host, NavigationToken { "Current", false, std::nullopt });
    pane->popNavigationStack();
    // Closing is deferred: right after the call the subpane is still there, and code in the same
    // turn must not assume it is gone.
    EXPECT_TRUE(host->subpaneExtensionViewController()); // in a later turn
    lodrin::dispatch::drainMainQueue();
    EXPECT_FALSE(host->subpaneExtensionViewController());
    EXPECT_FALSE(host->hasPushedContent().get());
    // Still one, from the first pop: with a subpane open, the step is used up by closing it and
    // does not reach the host's object as well.
    EXPECT_EQ(object->count("popNavigationStack"), 1);
    // The visit comes from closing the subpane; the first pop recorded none. It is entered under
    // the host, without a personality, and with the host's current token.
    ASSERT_EQ(services.history.visits.size(), 1);
    EXPECT_EQ(services.history.visits[0].bundle, host);
    EXPECT_FALSE(services.history.visits[0].personality);
    EXPECT_EQ(services.history.visits[0].token, host->currentNavigationToken());
}
