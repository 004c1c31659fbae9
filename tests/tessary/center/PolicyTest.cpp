// Managed policy and device-management requests: the two sources of a disabled mark.
#include "support/CenterFixture.h"

#include "tessary/panes/PPExtensionBundle.h"

#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QTest>

using namespace centertest;

namespace {

// Changes managed preferences or sends requests, then checks the disabled mark, the map of
// disabled panes and what a selection does. Policy is applied when panes are registered and again
// on a reload; a request sets a mark of its own, and a pane is disabled while either source says
// so. Scene and personality panes follow the extension or host they belong to. New preferences
// alone do not touch known panes, so tests reload or post the profile notification afterwards. The
// struct is one row of the policy table, with the expected answer.
struct PolicyCase {
    const char* name;
    QVariantMap managed;
    QString identifier;
    bool disabled;
};

} // namespace

TEST_F(CenterTest, ManagedPreferencesDecideWhetherAPaneIsDisabled)
{
    makeCenter();
    // The two preference pane lists may name legacy identifiers, while the questions below use the
    // extension's. These entries connect them.
    extensionMap.registerLegacyBundleID("legacy.net", "ext.net");
    extensionMap.registerLegacyBundleID("legacy.sound", "ext.sound");
    // An empty list is not the same as a missing key: as DisabledTessary it disables nothing, as
    // EnabledPreferencePanes it enables nothing and so disables the pane.
    const QStringList none;
    // A valid DisabledTessary list decides alone, even when empty. Otherwise the pane must be on
    // EnabledPreferencePanes, if that is present, and must not be on DisabledPreferencePanes. With
    // "legacy.net" on both, "ext.net" passes the first list through the map, is then found on the
    // second and ends up disabled.
    const PolicyCase cases[] = {
        { "nothing managed", {}, "ext.net", false },
        { "listed in DisabledTessary", { { "DisabledTessary", QStringList { "ext.net" } } }, "ext.net", true },
        { "DisabledTessary empty wins over the rest",
            { { "DisabledTessary", none }, { "EnabledPreferencePanes", none } }, "ext.net", false },
        { "exempt pane", { { "DisabledTessary", QStringList { "com.kelvane.Quenlor.AboutExtension" } } },
            "com.kelvane.Quenlor.AboutExtension", false },
        { "EnabledPreferencePanes empty", { { "EnabledPreferencePanes", none } }, "ext.net", true },
        { "enabled through the legacy map", { { "EnabledPreferencePanes", QStringList { "legacy.net" } } }, "ext.net",
            false },
        { "not enabled", { { "EnabledPreferencePanes", QStringList { "legacy.net" } } }, "ext.sound", true },
        { "enabled by its own identifier", { { "EnabledPreferencePanes", QStringList { "third.party" } } },
            "third.party", false },
        { "enabled, then disabled",
            { { "EnabledPreferencePanes", QStringList { "legacy.net" } },
                { "DisabledPreferencePanes", QStringList { "legacy.net" } } },
            "ext.net", true },
        { "disabled by its own identifier", { { "DisabledPreferencePanes", QStringList { "third.party" } } },
            "third.party", true },
        { "unknown entry disables nothing", { { "DisabledPreferencePanes", QStringList { "legacy.other" } } },
            "ext.net", false },
        { "a single string counts as absent", { { "EnabledPreferencePanes", "legacy.sound" } }, "ext.net", false },
        { "a list with a number counts as absent", { { "DisabledTessary", QVariantList { "ext.net", 3 } } }, "ext.net",
            false },
    };
    for (const auto& c : cases) {
        // All cases use one center, which must answer from the preferences in force at each
        // question and not from an earlier result.
        setManagedPreferences(c.managed);
        EXPECT_EQ(tessary::PPCenterTestAccess(*center).isDisabledByMDM(c.identifier), c.disabled) << c.name;
    }
}

TEST_F(CenterTest, ThePreferencesOfTheUserNeverDisableAPane)
{
    makeCenter();
    lodrin::prefs::Domain domain("com.kelvane.pravell");
    // The key and value would disable the pane if they were managed. Written as an ordinary user
    // value, they have no effect.
    domain.setValue("DisabledTessary", QStringList { "ext.net" });
    EXPECT_FALSE(tessary::PPCenterTestAccess(*center).isDisabledByMDM("ext.net"));
}

TEST_F(CenterTest, DeviceManagementRequests)
{
    addExtension({ "a.pane" });
    discover();
    const auto pane = center->ppBundleMap().value("a.pane");
    ASSERT_TRUE(pane);

    center->process({ { "enabled_state", false } });
    center->process({ { "settings_identifier", 3 }, { "enabled_state", false } });
    // The state is missing here too, but the unknown identifier is reported first, so this request
    // does not add to the count of missing states.
    center->process({ { "settings_identifier", "nobody" } });
    // The state has to be a boolean: a string is reported as missing and not converted, and the
    // pane keeps its state.
    center->process({ { "settings_identifier", "a.pane" }, { "enabled_state", "no" } });
    EXPECT_FALSE(pane->isDisabled().get());
    EXPECT_TRUE(center->ppDisabledBundleMap().isEmpty());
    int missingID = 0, cannotFind = 0, missingState = 0;
    for (const QString& message : messages()) {
        missingID += message.startsWith("Dropping request ") && message.endsWith(" (missing `settings_identifier`)");
        cannotFind += message.startsWith("Dropping request ") && message.endsWith(" (can not find nobody");
        missingState += message.endsWith(" (missing `enabled_state`)");
    }
    // One request without an identifier and one whose identifier is a number; a value of the wrong
    // type counts as missing.
    EXPECT_EQ(missingID, 2);
    EXPECT_EQ(cannotFind, 1);
    EXPECT_EQ(missingState, 1);

    center->process({ { "settings_identifier", "a.pane" }, { "enabled_state", false }, { "body_title", "Managed" },
        { "other", 1 } });
    center->process(
        { { "settings_identifier", "a.pane" }, { "enabled_state", false }, { "body_subtitle", "By your school" } });
    EXPECT_TRUE(pane->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().value("a.pane"), pane);
    // The second request replaces both texts of the first. It brings no title, so "Managed" is
    // gone and only the new subtitle remains.
    EXPECT_FALSE(pane->disabledLabel().get());
    EXPECT_EQ(pane->disabledSubLabel().get(), "By your school");

    // Enabling takes back everything the disabling request left: the mark, the entry in the map
    // and the subtitle.
    center->process({ { "settings_identifier", "a.pane" }, { "enabled_state", true } });
    EXPECT_FALSE(pane->isDisabled().get());
    EXPECT_FALSE(center->ppDisabledBundleMap().contains("a.pane"));
    EXPECT_FALSE(pane->disabledSubLabel().get());
}

TEST_F(CenterTest, PolicyAndRequestsAreTwoSources)
{
    addExtension({ "a.policy", {}, "/System/Library/Morvex/Extensions", {}, "1" });
    addExtension({ "b.request", {}, "/System/Library/Morvex/Extensions", {}, "2" });
    setManagedPreferences({ { "DisabledTessary", QStringList { "a.policy" } } });
    discover();
    const auto policy = center->ppBundleMap().value("a.policy");
    const auto request = center->ppBundleMap().value("b.request");
    ASSERT_TRUE(policy && request);

    // A request that enables a pane that policy disables leaves it disabled.
    center->process({ { "settings_identifier", "a.policy" }, { "enabled_state", true } });
    EXPECT_TRUE(policy->isDisabled().get());
    EXPECT_TRUE(center->ppDisabledBundleMap().contains("a.policy"));

    // A profile change does not undo what a request disabled.
    center->process({ { "settings_identifier", "b.request" }, { "enabled_state", false } });
    setManagedPreferences({});
    tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    // With the policy gone and no request against it, this pane is on again. The other one is held
    // by its request alone, which the reload leaves in place.
    EXPECT_FALSE(policy->isDisabled().get());
    EXPECT_TRUE(request->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().keys(), QStringList({ "b.request" }));
}

TEST_F(CenterTest, AProfileChangeReevaluatesEveryKnownPane)
{
    addExtension({ "a.listed", {}, "/System/Library/Morvex/Extensions", {}, "1" });
    addExtension({ "com.kelvane.settings.Storage", {}, "/System/Library/Morvex/Extensions", {}, "2" });
    addExtension({ "c.host", { { "hasPersonalities", true } }, "/System/Library/Morvex/Extensions", {}, "3" });
    // With these items in the cache, the host's two panes exist right after discovery, without
    // asking the extension.
    sidebar.cachedPersonalities.insert("c.host",
        { lodrin::extensions::SidebarItem { "u1", "One", {}, {}, {}, {} },
            lodrin::extensions::SidebarItem { "u2", "Two", {}, {}, {}, {} } });
    discover();
    // A registered pane that is not on the list.
    auto unlisted = std::make_shared<tessary::SettingsBundle>("d.unlisted");
    center->registerBundle(unlisted);

    // Set only after discovery, so that every pane starts enabled and the marks below can come
    // only from the notification.
    setManagedPreferences(
        { { "DisabledTessary", QStringList { "a.listed", "com.kelvane.settings.Storage", "c.host", "d.unlisted" } } });
    // The relevant domain stands second, so the whole list of profile types has to be searched,
    // not just its first entry.
    lodrin::notify::DistributedCenter::shared().post("LDProfilePreferencesChangedNotification",
        { { "ProfileTypes", QStringList { "other", "com.kelvane.pravell" } } });
    // The notification is delivered asynchronously, hence the wait. The four entries are the
    // identifiers named by the policy; the host's two panes are disabled with it but have no
    // entries of their own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->ppDisabledBundleMap().size() == 4; }, 5000));

    EXPECT_TRUE(center->embeddedBundles().value("com.kelvane.settings.Storage")->isDisabled().get());
    EXPECT_TRUE(unlisted->isDisabled().get());
    EXPECT_TRUE(center->ppBundleMap().value("c.host*u1")->isDisabled().get());
    EXPECT_TRUE(center->ppBundleMap().value("c.host*u2")->isDisabled().get());
    EXPECT_EQ(count("Disabling...c.host"), 1);

    // The same policy again changes nothing and logs nothing.
    tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    EXPECT_EQ(count("Disabling...c.host"), 1);

    // A notification about other domains starts nothing.
    setManagedPreferences({});
    // The test's own observer shows that the notification has been delivered. Without it, an
    // unchanged map could just mean that nothing had arrived yet.
    bool delivered = false;
    auto watch = lodrin::notify::DistributedCenter::shared().addObserver(
        "LDProfilePreferencesChangedNotification",
        [&](const lodrin::notify::DistributedNotification&) { delivered = true; },
        lodrin::notify::SenderFilter::AnyUser);
    lodrin::notify::DistributedCenter::shared().post(
        "LDProfilePreferencesChangedNotification", { { "ProfileTypes", QStringList { "other" } } });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, 5000));
    drain();
    // The preferences are already empty at this point, so any reload would have cleared the map.
    // Four entries mean that none took place.
    EXPECT_EQ(center->ppDisabledBundleMap().size(), 4);

    tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    EXPECT_TRUE(center->ppDisabledBundleMap().isEmpty());
    EXPECT_FALSE(center->ppBundleMap().value("c.host*u1")->isDisabled().get());
    EXPECT_EQ(count("enabling...c.host"), 1);
}

TEST_F(CenterTest, ScenePanesFollowTheirExtensionsDisabledMark)
{
    // The key of the scene is appended to the extension's identifier after a colon, which gives
    // "a.scenes:one".
    const QVariantMap scenes { { "scenes", QVariantMap { { "one", QVariantMap { { "label", "One" } } } } } };
    setManagedPreferences({ { "DisabledTessary", QStringList { "a.scenes" } } });
    addExtension({ "a.scenes", scenes });
    discover();
    const auto scene = center->ppBundleMap().value("a.scenes:one");
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->isDisabled().get());

    // Chosen, it is shown with its notice and never hosted.
    center->select("a.scenes:one", nullptr);
    drain();
    EXPECT_EQ(center->currentBundleFinal().get(), scene);
    // Hosting a pane logs a signpost with this prefix, so its absence shows that no load was
    // begun.
    for (const auto& signpost : log.signposts())
        EXPECT_FALSE(QString::fromStdString(signpost.message).startsWith("Instantiate begin for"));

    // Profile changes and device-management requests reach it through its extension.
    setManagedPreferences({});
    tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    EXPECT_FALSE(scene->isDisabled().get());
    center->process({ { "settings_identifier", "a.scenes" }, { "enabled_state", false } });
    EXPECT_TRUE(scene->isDisabled().get());
    // Takes back the request before the policy is tried again. Otherwise the last check would pass
    // on the request's mark alone.
    center->process({ { "settings_identifier", "a.scenes" }, { "enabled_state", true } });
    setManagedPreferences({ { "DisabledTessary", QStringList { "a.scenes" } } });
    tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    EXPECT_TRUE(scene->isDisabled().get());
    // The scene stayed the chosen pane while it was enabled for a time, so it may have been loaded
    // into the shared host.
    lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}

TEST_F(CenterTest, AProfileChangeDuringDiscoveryReachesPanesNotYetRegistered)
{
    const QString system = "/System/Library/Morvex/Extensions";
    addExtension({ "a.plain", {}, system, {}, "1" });
    addExtension({ "b.scenes", { { "scenes", QVariantMap { { "one", QVariantMap { { "label", "One" } } } } } }, system,
        {}, "2" });
    // Discovery consults the sidebar cache for this conditional extension, and that question
    // triggers the hook below.
    addExtension({ "z.conditional", { { "providesAvailabilityCheck", true } }, system, {}, "3" });
    makeCenter();
    // Examined last: the profile changes while discovery asks the sidebar cache about it.
    sidebar.onCachedItem = [&](const QString&) {
        // By now the two other extensions have been examined under the old preferences but are not
        // yet registered. A reload that reached only registered panes would miss them, and a mark
        // decided earlier would be out of date.
        setManagedPreferences({ { "DisabledTessary", QStringList { "a.plain", "b.scenes" } } });
        tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    };
    discover();

    const auto plain = center->ppBundleMap().value("a.plain");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().value("a.plain"), plain);
    ASSERT_TRUE(center->ppBundleMap().contains("b.scenes:one"));
    // The mark must arrive at the extension and at its scene pane, since both are registered after
    // the change.
    EXPECT_TRUE(center->ppBundleMap().value("b.scenes")->isDisabled().get());
    EXPECT_TRUE(center->ppBundleMap().value("b.scenes:one")->isDisabled().get());
}

TEST_F(CenterTest, APolicyNamingAPersonalityHostTurnsOffItsPanesWhenTheyArriveLive)
{
    // Nothing in the sidebar cache: the host's panes come only from its live answer after start-up.
    setManagedPreferences({ { "DisabledTessary", QStringList { "c.host" } } });
    addExtension({ "a.plain", {}, "/System/Library/Morvex/Extensions", {}, "1" });
    addExtension({ "c.host", { { "hasPersonalities", true } }, "/System/Library/Morvex/Extensions", {}, "2" });
    discover();
    // Puts the question directly instead of waiting for a first hosted pane to start the delayed
    // start-up.
    for (const auto& extension : *inside().initPersonalityExtensions())
        inside().addPersonalityExtension(extension);
    ASSERT_TRUE(QTest::qWaitFor([&] { return available().contains("c.host*one"); }, 20000))
        << messages().join("\n").toStdString();
    drain();

    // One host object, the one that carries the mark; its panes follow it.
    const auto host = center->ppBundleMap().value("c.host");
    ASSERT_TRUE(host);
    // The map of all panes and that of disabled panes must hold the same object. With a second
    // host object, the mark could sit on one while the panes follow the other.
    EXPECT_EQ(center->ppDisabledBundleMap().value("c.host"), host);
    EXPECT_TRUE(host->isDisabled().get());
    const auto personality = center->ppBundleMap().value("c.host*one");
    ASSERT_TRUE(personality);
    EXPECT_TRUE(personality->isDisabled().get());

    // Requests by identifier (the pane's, its host's) show the notice instead of the pane; so does
    // the sidebar's row, which shows it with its notice, never hosted.
    for (const QString identifier : { "c.host*one", "c.host" }) {
        // The count is taken anew in each round, because every refused request adds one alert to
        // the same list.
        const qsizetype alerts = app.alerts.size();
        EXPECT_FALSE(center->handleTrustedKE(identifier, nullptr)) << identifier.toStdString();
        drain();
        EXPECT_EQ(app.alerts.size(), alerts + 1) << identifier.toStdString();
    }
    // The refused requests selected nothing, so the state checked after the next selection comes
    // from that selection alone.
    EXPECT_FALSE(center->selectedBundleID());
    center->select("c.host*one", nullptr);
    drain();
    EXPECT_EQ(center->currentBundleFinal().get(), personality);
    // The pane is final although it was never loaded: no load is pending that could still host it.
    EXPECT_FALSE(center->loadingBundleID());

    // Lifted, the host and its panes are on again, and the pane shown with its notice is loaded.
    const auto instantiated = [&] {
        for (const auto& signpost : log.signposts())
            if (QString::fromStdString(signpost.message).startsWith("Instantiate begin for")) return true;
        return false;
    };
    // Checked before the policy is lifted, so that the same test turning true below can be put
    // down to the reload.
    EXPECT_FALSE(instantiated());
    setManagedPreferences({});
    tessary::PPCenterTestAccess(*center).reloadAvailablePanesForMDM();
    EXPECT_FALSE(host->isDisabled().get());
    EXPECT_FALSE(personality->isDisabled().get());
    EXPECT_TRUE(center->isSelectable("c.host*one"));
    // No new selection is made here: the reload alone starts loading the pane that was shown with
    // its notice. A real process is involved, hence the long wait.
    EXPECT_TRUE(QTest::qWaitFor(instantiated, 20000));
    EXPECT_EQ(center->currentBundle(), personality);
    lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}
