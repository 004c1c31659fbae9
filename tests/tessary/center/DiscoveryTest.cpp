// Discovery of extensions: what becomes a pane, what is left out, and the marks and maps it leaves.
#include "support/CenterFixture.h"

#include "tessary/center/ExtensionDiscovery.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PersonalityBundle.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QTest>

using namespace centertest;
using tessary::PPExtensionBundle;

namespace {

// The folder decides how an extension fares. One below kSystem counts as part of the system; one
// below kLibrary is logged as "not on Root volume" and left out, unless development is allowed
// through makeCenter(true) or the second argument of the admit functions.
const QString kSystem = QStringLiteral("/System/Library/Morvex/Extensions");
const QString kLibrary = QStringLiteral("/Library/Morvex/Extensions");

// Lets a test write attributes as nested braces. The key is const because the pair has to match
// the value type of std::map, from which QMap can be built.
QVariantMap attrs(std::initializer_list<std::pair<const QString, QVariant>> list)
{
    return QVariantMap(list);
}

} // namespace

// Each extension carries the attribute that sends it down one path of discovery, so a pane missing
// or misplaced in the expected list points at the path that changed. The order of a.plain before
// b.scenes matters too, since both claim the alias "shared".
TEST_F(CenterTest, DiscoveryPublishesEachKindOfExtension)
{
    // Has to be set before discover(). The two tests that declare "scenes" both turn this feature
    // on first.
    setFeature("Morvex", "extensible_enablement", true);
    addExtension({ "a.plain", attrs({ { "url_alias", QStringList { "alias-a", "shared" } } }), kSystem, {}, "10" });
    addExtension({ "b.scenes",
        attrs({ { "scenes",
                    QVariantMap { { "one", QVariantMap { { "label", "One" } } },
                        { "two", QVariantMap { { "label", "Two" } } } } },
            { "url_alias", QStringList { "shared" } } }),
        kSystem, {}, "20" });
    addExtension({ "c.host", attrs({ { "hasPersonalities", true } }), kSystem, {}, "30" });
    // This one and the next differ just in the cache: d.conditional has no cached sidebar item and
    // is not offered yet, while e.cached-conditional has one and is offered at once.
    addExtension({ "d.conditional", attrs({ { "providesAvailabilityCheck", true } }), kSystem, {}, "40" });
    addExtension({ "e.cached-conditional", attrs({ { "providesAvailabilityCheck", true } }), kSystem, {}, "50" });
    // Attributes that are present but false must count like absent ones. A check for the mere key
    // would treat this extension as a host or a conditional one, and it would drop out of the list
    // of available panes or land in the queues below.
    addExtension({ "f.both-false", attrs({ { "hasPersonalities", false }, { "providesAvailabilityCheck", false } }),
        kSystem, {}, "60" });
    addExtension({ "com.kelvane.settings.Storage", {}, kSystem, {}, "70" });
    addExtension({ "g.outside", {}, kLibrary, {}, "80" });
    sidebar.cachedItems = { "e.cached-conditional" };
    // Cached personalities stand in for asking the host. Item "u1" of c.host becomes the pane
    // "c.host*u1", the host's identifier and the item's joined by "*".
    sidebar.cachedPersonalities.insert("c.host",
        { lodrin::extensions::SidebarItem { "u1", "One", {}, {}, {}, {} },
            lodrin::extensions::SidebarItem { "u2", "Two", {}, {}, {}, {} } });

    discover();

    // Scenes come before the pane that declares them, and a host gives way to its personalities,
    // so "c.host" itself is absent. Also absent are d.conditional (nothing cached), the embedded
    // Storage pane and g.outside.
    EXPECT_EQ(available(),
        QStringList({ "a.plain", "b.scenes:one", "b.scenes:two", "b.scenes", "c.host*u1", "c.host*u2",
            "e.cached-conditional", "f.both-false" }));
    // Both lists are optionals and are dereferenced below, so a missing one has to end the test
    // here.
    ASSERT_TRUE(inside().initPersonalityExtensions() && inside().initConditionalExtensions());
    ASSERT_EQ(inside().initPersonalityExtensions()->size(), 1);
    EXPECT_EQ(inside().initPersonalityExtensions()->first().id(), "c.host");
    QStringList conditional;
    for (const auto& ext : *inside().initConditionalExtensions())
        conditional.append(ext.id());
    // e.cached-conditional is queued although it is already offered: a cached item brings the pane
    // up early but does not take the extension off the list.
    EXPECT_EQ(conditional, QStringList({ "d.conditional", "e.cached-conditional" }));
    EXPECT_TRUE(center->embeddedBundles().contains("com.kelvane.settings.Storage"));
    EXPECT_FALSE(center->ppBundleMap().contains("com.kelvane.settings.Storage"));
    EXPECT_FALSE(center->ppBundleMap().contains("g.outside"));
    EXPECT_EQ(tessary::PPCenterTestAccess(*center).urlAliases().value("alias-a"), "a.plain");
    EXPECT_EQ(
        tessary::PPCenterTestAccess(*center).urlAliases().value("shared"), "b.scenes"); // the later extension wins

    // The first readiness declaration, then the hand-over; no pane hosts yet and nothing waits.
    EXPECT_EQ(readinessCalls(), QStringList({ "false" }));
    EXPECT_EQ(center->initialBundleCalls, 0);
    EXPECT_EQ(count("g.outside is not on Root volume, ignoring"), 1);
    EXPECT_EQ(count("Adding g.outside..."), 0);
    // The delayed start-up waits for a pane to begin hosting.
    // AnExtensionQueryThatAnswersLateStillBringsItsPanes sets it off with bundleDidBeginHosting.
    EXPECT_FALSE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
}

TEST_F(CenterTest, EmptyDiscoveryStillRunsItsEndSteps)
{
    discover();
    EXPECT_TRUE(available().isEmpty());
    EXPECT_EQ(readinessCalls(), QStringList({ "false" }));
    // The list must be set yet empty. An unset optional would mean that discovery had not reached
    // its end, which is a different state from having found no hosts.
    ASSERT_TRUE(inside().initPersonalityExtensions().has_value());
    EXPECT_TRUE(inside().initPersonalityExtensions()->isEmpty());
    bool ended = false;
    for (const auto& signpost : log.signposts())
        ended = ended || signpost.message == "initial setup is done";
    EXPECT_TRUE(ended);
}

// Legacy identifiers follow the opposite rule to URL aliases: here the first extension to claim
// one keeps it, whereas a later extension takes over a shared alias.
TEST_F(CenterTest, LegacyIdentifiersCountOnlyForAcceptedExtensionsAndTheFirstKeepsThem)
{
    // The attribute may be a list, as here, or a single string, as for b.second. The empty entry
    // must be skipped, or a lookup of "" would find a.first.
    addExtension(
        { "a.first", attrs({ { "legacyBundleIdentifier", QStringList { "legacy.one", "" } } }), kSystem, {}, "1" });
    // Losing "legacy.one" to a.first does not cost this extension its other claims: the bundle
    // name "Second" is still registered for it.
    addExtension(
        { "b.second", attrs({ { "legacyBundleIdentifier", "legacy.one" }, { "legacyPrefPaneBundleName", "Second" } }),
            kSystem, {}, "2" });
    addExtension({ "c.outside", attrs({ { "legacyBundleIdentifier", "legacy.outside" } }), kLibrary, {}, "3" });
    // A system bundle that others can write to fails the trust check.
    const QString untrusted = addExtension(
        { "d.untrusted", attrs({ { "legacyBundleIdentifier", "legacy.untrusted" } }), kSystem, {}, "4" });
    ::chmod(QFile::encodeName(untrusted).constData(), 0777);

    discover();

    EXPECT_EQ(extensionMap.extensionIDForLegacyBundleID("legacy.one"), "a.first");
    EXPECT_EQ(extensionMap.extensionIDForLegacyBundleName("Second"), "b.second");
    EXPECT_FALSE(extensionMap.extensionIDForLegacyBundleID("legacy.outside"));
    EXPECT_FALSE(extensionMap.extensionIDForLegacyBundleID("legacy.untrusted"));
    EXPECT_FALSE(extensionMap.extensionIDForLegacyBundleID(""));
    EXPECT_EQ(available(), QStringList({ "a.first", "b.second" }));
}

TEST_F(CenterTest, FindAndCheckAdmitsExtensionsWithoutRegisteringThem)
{
    addExtension({ "a.system", attrs({ { "legacyBundleIdentifier", "legacy.a" } }), kSystem, {}, "1" });
    addExtension({ "b.outside", {}, kLibrary, {}, "2" });
    const QString untrusted = addExtension({ "c.untrusted", {}, kSystem, {}, "3" });
    ::chmod(QFile::encodeName(untrusted).constData(), 0777);

    lodrin::extensions::ExtensionQuery query(
        QString::fromLatin1(lodrin::extensions::SettingsExtension::UIExtensionPointIdentifier));
    query.setSearchLocations({ root.real(kSystem), root.real(kLibrary) });
    // Stays unset until the answer comes, so that waiting can tell an empty answer from none. The
    // wait below runs the event loop for up to ten seconds to let the callback in.
    std::optional<QList<lodrin::extensions::ExtensionIdentity>> identities;
    lodrin::extensions::ExtensionQueryController::execute(
        query, [&](QList<lodrin::extensions::ExtensionIdentity> found) { identities = std::move(found); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return identities.has_value(); }, 10000));
    // The query returns the outside and the untrusted extension as well. Sorting them out is the
    // work of admitExtensions, not of the query.
    ASSERT_EQ(identities->size(), 3);

    const auto ids = [](const QList<lodrin::extensions::SettingsExtension>& records) {
        QStringList list;
        for (const auto& record : records)
            list.append(record.id());
        return list;
    };
    EXPECT_EQ(ids(tessary::admitExtensions(*identities, false)), QStringList({ "a.system" }));
    // Allowing extensions from outside the system relaxes just the place check. c.untrusted, which
    // anyone can write to, stays out in both calls.
    EXPECT_EQ(ids(tessary::admitExtensions(*identities, true)), QStringList({ "a.system", "b.outside" }));
    EXPECT_EQ(count("b.outside is not on Root volume, ignoring"), 1);
    // One line for each of the two calls above, while b.outside is ignored just in the first and
    // so is counted once. The counts are taken before the loop below puts the same identities
    // through admission again.
    EXPECT_EQ(messages().filter("c.untrusted is not trusted, ignoring").size(), 2);

    // Each one left out says why.
    using Reason = tessary::AdmissionError;
    for (const auto& identity : std::as_const(*identities)) {
        const auto admitted = tessary::admitExtension(identity, false);
        const QString id = identity.bundleIdentifier();
        SCOPED_TRACE(id.toStdString());
        if (id == "a.system") {
            EXPECT_TRUE(admitted);
            continue;
        }
        // error() may be asked only of a result without a value, so an extension admitted by
        // mistake has to stop the test here.
        ASSERT_FALSE(admitted);
        EXPECT_EQ(admitted.error().domain(), "extension discovery");
        EXPECT_EQ(
            admitted.error().code(), static_cast<int>(id == "b.outside" ? Reason::outsideSystem : Reason::untrusted));
        // The caller gets the same text in the error that the log shows, so the two must be
        // changed together.
        EXPECT_TRUE(messages().contains(admitted.error().message()));
    }
    // Nothing of what an admitted extension brings is registered; no pane center is needed.
    EXPECT_FALSE(extensionMap.extensionIDForLegacyBundleID("legacy.a"));
}

TEST_F(CenterTest, DevelopmentBuildsKeepExtensionsOutsideTheSystem)
{
    addExtension({ "g.outside", attrs({ { "legacyBundleIdentifier", "legacy.outside" } }), kLibrary });
    makeCenter(true);
    discover();
    EXPECT_EQ(available(), QStringList({ "g.outside" }));
    // The place is still noticed and logged, with other words than for an extension that is left
    // out. Once allowed, the extension gets its legacy identifier registered like one of the
    // system.
    EXPECT_EQ(count("g.outside is not on Root volume, allowing for development"), 1);
    EXPECT_EQ(extensionMap.extensionIDForLegacyBundleID("legacy.outside"), "g.outside");
}

TEST_F(CenterTest, PolicyDisabledPanesStayListedAndMarked)
{
    // The list names one pane of each sort: a plain one, an embedded one, a host and one that
    // policy cannot disable.
    setManagedPreferences({ { "DisabledTessary",
        QStringList { "a.plain", "com.kelvane.settings.Storage", "c.host", "com.kelvane.pravell.GeneralSettings" } } });
    addExtension({ "a.plain", {}, kSystem, {}, "1" });
    addExtension({ "com.kelvane.settings.Storage", {}, kSystem, {}, "2" });
    addExtension({ "c.host", attrs({ { "hasPersonalities", true } }), kSystem, {}, "3" });
    addExtension({ "com.kelvane.pravell.GeneralSettings", {}, kSystem, {}, "4" });
    sidebar.cachedPersonalities.insert("c.host", { lodrin::extensions::SidebarItem { "u1", "One", {}, {}, {}, {} } });

    discover();

    ASSERT_TRUE(center->ppBundleMap().contains("a.plain"));
    EXPECT_TRUE(center->ppBundleMap().value("a.plain")->isDisabled().get());
    // Disabling does not move a pane from one map to the other. Both hold the same object, so a
    // mark set through one is seen through the other.
    EXPECT_EQ(center->ppDisabledBundleMap().value("a.plain"), center->ppBundleMap().value("a.plain"));
    // The embedded pane is one object in both maps.
    const auto storage = center->embeddedBundles().value("com.kelvane.settings.Storage");
    ASSERT_TRUE(storage);
    EXPECT_TRUE(storage->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().value("com.kelvane.settings.Storage").get(), storage.get());
    // The personality panes of a disabled host are disabled too, and hang on the marked host.
    const auto personality = center->ppBundleMap().value("c.host*u1");
    // Policy names just "c.host", so the mark on "c.host*u1" can come only from its host.
    ASSERT_TRUE(personality);
    EXPECT_TRUE(personality->isDisabled().get());
    EXPECT_EQ(center->ppBundleMap().value("c.host"), center->ppDisabledBundleMap().value("c.host"));
    // Exempt.
    EXPECT_FALSE(center->ppDisabledBundleMap().contains("com.kelvane.pravell.GeneralSettings"));
    EXPECT_EQ(available(), QStringList({ "a.plain", "c.host*u1", "com.kelvane.pravell.GeneralSettings" }));
}

TEST_F(CenterTest, AnInitialPaneBuiltEarlyStillGoesThroughDiscovery)
{
    setManagedPreferences({ { "DisabledTessary", QStringList { "x.initial" } } });
    setFeature("Morvex", "extensible_enablement", true);
    const QString path = addExtension({ "x.initial",
        attrs({ { "scenes", QVariantMap { { "s", QVariantMap { { "label", "S" } } } } },
            { "url_alias", QStringList { "x" } } }) });
    makeCenter();
    // What an early open event does before discovery reaches the extension.
    auto initial = PPExtensionBundle::fromBundlePath(path);
    ASSERT_TRUE(initial);
    // The pane is adopted, registered and listed before discovery meets its extension. Discovery
    // then has to finish this object: add its scenes, alias and policy mark without making a
    // second pane for the identifier.
    inside().adoptInitialBundle(initial);
    center->registerBundle(initial);
    center->addPanes({ initial });

    discover();

    // Identity matters, not just an equal identifier. With a second object in the map, the mark
    // and later changes would miss the pane that the center adopted.
    EXPECT_EQ(center->ppBundleMap().value("x.initial").get(), initial.get());
    EXPECT_TRUE(initial->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().value("x.initial").get(), initial.get());
    EXPECT_EQ(tessary::PPCenterTestAccess(*center).urlAliases().value("x"), "x.initial");
    // The pane precedes its scene here, unlike b.scenes in the first test, because it was listed
    // before discovery added the scene.
    EXPECT_EQ(available(), QStringList({ "x.initial", "x.initial:s" }));
}

TEST_F(CenterTest, AnInitialPaneAskedForDuringDiscoveryIsTheOneDiscoveryMade)
{
    const QString initialID = QStringLiteral("com.kelvane.Appearance-Settings.extension");
    setManagedPreferences({ { "DisabledTessary", QStringList { initialID } } });
    addExtension({ initialID, {}, kSystem, {}, "Appearance" });
    // Examined after it: the open request comes while discovery asks the cache about this one.
    addExtension({ "z.conditional", attrs({ { "providesAvailabilityCheck", true } }), kSystem, {}, "z" });
    makeCenter();
    ASSERT_EQ(center->initialBundleID(), initialID);
    // Calls back into the center from the middle of discovery. When the cache is asked about
    // z.conditional, the initial extension has been examined, so makeInitialBundle has to pick up
    // the registered pane and not build another.
    sidebar.onCachedItem = [&](const QString&) { center->makeInitialBundle(); };

    discover();

    const auto registered = center->ppBundleMap().value(initialID);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered, inside().initialBundle());
    EXPECT_EQ(registered, center->currentBundle());
    EXPECT_TRUE(registered->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().value(initialID), registered);
    EXPECT_EQ(available(), QStringList({ initialID }));
}

TEST_F(CenterTest, ADisabledInitialPaneIsShownWithItsNoticeAndNeverHosted)
{
    const QString initialID = QStringLiteral("com.kelvane.Appearance-Settings.extension");
    setManagedPreferences({ { "DisabledTessary", QStringList { initialID } } });
    addExtension({ initialID, {}, kSystem, {}, "Appearance" });
    addExtension({ "z.conditional", attrs({ { "providesAvailabilityCheck", true } }), kSystem, {}, "z" });
    // Both orders must end alike: with the pane made first, discovery has to mark an existing
    // pane; with the request during discovery, the pane is marked already when it is asked for.
    for (const bool duringDiscovery : { true, false }) {
        SCOPED_TRACE(duringDiscovery ? "asked for during discovery" : "asked for before discovery");
        // Signposts of the first round would otherwise be searched again in the second.
        log.clear();
        makeCenter();
        ASSERT_EQ(center->initialBundleID(), initialID);
        if (duringDiscovery) {
            sidebar.onCachedItem = [&](const QString&) { center->makeInitialBundle(); };
        } else {
            // The hook of the first round is still set and would ask for the initial pane a second
            // time, during discovery.
            sidebar.onCachedItem = nullptr;
            center->makeInitialBundle();
        }
        discover();

        const auto pane = center->ppBundleMap().value(initialID);
        ASSERT_TRUE(pane);
        EXPECT_TRUE(pane->isDisabled().get());
        EXPECT_EQ(center->currentBundleFinal().get(), pane);
        // Being the current pane is not enough to tell whether it was hosted; the absence of an
        // "Instantiate begin for" signpost is what shows that its extension was not started.
        for (const auto& signpost : log.signposts())
            EXPECT_FALSE(QString::fromStdString(signpost.message).startsWith("Instantiate begin for"));
        // The host controller is shared by all centers, so hosting is ended before this center
        // goes. Draining after the reset runs what is still queued before the next round makes its
        // own center.
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
        center.reset();
        drain();
    }
}

TEST_F(CenterTest, AnExtensionQueryThatAnswersLateStillBringsItsPanes)
{
    // Time moves just when the test advances it, so the limit can be made to pass with the answer
    // still waiting in the queue.
    lodrin::dispatch::ManualClock clock;
    addExtension({ "a.plain", {}, kSystem, {}, "1" });
    addExtension({ "c.host", attrs({ { "hasPersonalities", true } }), kSystem, {}, "2" });
    for (const bool paneHostedFirst : { false, true }) {
        SCOPED_TRACE(paneHostedFirst ? "after the delayed start-up began" : "before the delayed start-up");
        makeCenter();
        bool ended = false;
        center->discoverExtensions([&ended] { ended = true; });
        // The answer comes through the main queue; the time limit passes before it is taken.
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(ended);
        EXPECT_TRUE(available().isEmpty());
        // Unset means that no answer has been taken yet. An empty list here would tell search that
        // there are no extensions.
        EXPECT_FALSE(center->admittedExtensions().get().has_value());
        if (paneHostedFirst) {
            // A hosted pane sets off the delayed start-up, which goes through the lists of hosts
            // while they are still empty. A host that arrives afterwards would be forgotten if it
            // were merely queued.
            center->bundleDidBeginHosting(std::make_shared<tessary::SettingsBundle>("early.pane"));
            drain();
            ASSERT_TRUE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
        }

        ASSERT_TRUE(QTest::qWaitFor([&] { return available().contains("a.plain"); }, 10000));
        if (paneHostedFirst) {
            // The delayed start-up has asked its extensions already: the late host is asked at once.
            ASSERT_TRUE(QTest::qWaitFor([&] { return available().contains("c.host*one"); }, 20000));
        } else {
            // The delayed start-up has not run in this round, so queuing the host is enough: it
            // will be asked when that start-up begins.
            ASSERT_TRUE(inside().initPersonalityExtensions());
            ASSERT_EQ(inside().initPersonalityExtensions()->size(), 1);
            EXPECT_EQ(inside().initPersonalityExtensions()->first().id(), "c.host");
        }
        // Search files what the late answer brought.
        ASSERT_TRUE(QTest::qWaitFor([&] { return center->admittedExtensions().get().has_value(); }, 10000));
        const auto records = center->admittedExtensions().get();
        QStringList admitted;
        for (const auto& extension : *records)
            admitted.append(extension.id());
        // The host is among the admitted records although it is not listed as an available pane
        // itself.
        EXPECT_EQ(admitted, QStringList({ "a.plain", "c.host" }));
        center.reset();
        drain();
    }
}

TEST_F(CenterTest, APolicyChangeDuringDiscoveryHoldsForTheExtensionsExaminedAfterIt)
{
    // Both extensions are disabled when discovery starts. The hook fires at a.conditional, so
    // b.plain is examined under the new, empty policy; a copy of the policy taken at the start
    // would still disable it.
    setManagedPreferences({ { "DisabledTessary", QStringList { "a.conditional", "b.plain" } } });
    addExtension({ "a.conditional", attrs({ { "providesAvailabilityCheck", true } }), kSystem, {}, "a" });
    addExtension({ "b.plain", {}, kSystem, {}, "b" });
    makeCenter();
    // The administrator enables every pane while discovery looks at the first extension.
    sidebar.onCachedItem = [&](const QString&) {
        // The preferences have to change before the reload, which is what makes the center take up
        // the new policy.
        setManagedPreferences({});
        tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    };

    discover();

    ASSERT_TRUE(center->ppBundleMap().contains("b.plain"));
    EXPECT_FALSE(center->ppBundleMap().value("b.plain")->isDisabled().get());
    // The entry for a.conditional must not linger either, although the policy changed while that
    // very extension was being examined.
    EXPECT_TRUE(center->ppDisabledBundleMap().isEmpty());
}
