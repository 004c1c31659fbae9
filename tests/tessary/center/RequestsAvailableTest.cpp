// The list of available panes, personality panes of a host, and the title entries of the index.
#include "support/RequestsFakes.h"

#include "tessary/panes/Localization.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PersonalityBundle.h"

#include <QTest>

#include <utility>

using namespace centertest;
using lodrin::extensions::SidebarItem;

namespace {

SidebarItem item(const QString& uuid, const QString& name)
{
    return SidebarItem { uuid, name, {}, {}, {}, {} };
}

} // namespace

TEST_F(RequestsTest, TheListHoldsEachIdentifierOnce)
{
    readyCenter();
    int publications = 0;
    auto subscription = center->availablePanes().publisher().sink([&](const auto&) { ++publications; });
    publications = 0;

    auto first = std::make_shared<TestPane>("a.pane");
    auto second = std::make_shared<TestPane>("a.pane");
    center->addPanes({ first, second });
    EXPECT_EQ(available(), QStringList({ "a.pane" }));
    EXPECT_EQ(center->ppBundleMap().value("a.pane"), first);
    center->setPane(second, true);
    EXPECT_EQ(available(), QStringList({ "a.pane" }));
    EXPECT_EQ(publications, 1);
    center->setPane(std::make_shared<TestPane>("b.pane"), false);
    EXPECT_EQ(publications, 2);

    // A pane that goes while it is loaded gives way to the initial pane first.
    auto initial = offer(center->initialBundleID());
    center->selectBundle("a.pane", nullptr);
    drain();
    tessary::PPCenterTestAccess(*center).prefPaneAvailabilityChanged("a.pane", false);
    drain();
    EXPECT_EQ(center->selectedBundleID(), center->initialBundleID());
    EXPECT_EQ(center->currentBundle(), initial);
    EXPECT_FALSE(available().contains("a.pane"));

    // A disabled pane cannot be chosen and says why.
    center->setPolicyDisabled(initial, true);
    EXPECT_FALSE(center->isSelectable(center->initialBundleID()));
    EXPECT_TRUE(center->isSelectable("a.pane"));
    drain();
    ASSERT_EQ(requestsApp.alerts.size(), 1);
    EXPECT_EQ(requestsApp.alerts.first().title,
        tessary::localizedString("PREF_PANE_HIDDEN_TITLE ", { center->initialBundleID() }));
    EXPECT_EQ(requestsApp.alerts.first().description, tessary::localizedString("MDMDisabledSettingsPane"));
}

TEST_F(RequestsTest, ChangesOfTheListComeAsRowRanges)
{
    readyCenter();
    auto host = tessary::PPExtensionBundle::fromBundlePath(addExtension({ "c.host", {} }));
    ASSERT_TRUE(host);
    center->registerBundle(host);

    // A list model that keeps rows of its own: it applies each change to its rows, which must then be
    // the change's list.
    struct Row {
        tessary::PaneListChange::Kind kind;
        qsizetype first;
        qsizetype count;
    };
    QList<Row> rows;
    QStringList mirror;
    int mismatches = 0;
    auto subscription = center->availablePanesChanges().sink([&](const tessary::PaneListChange& change) {
        rows.append({ change.kind, change.first, change.count });
        QStringList after;
        for (const auto& pane : change.panes)
            after.append(pane->identifier);
        using Kind = tessary::PaneListChange::Kind;
        if (change.kind == Kind::inserted) {
            for (qsizetype i = 0; i < change.count; ++i)
                mirror.insert(change.first + i, after.value(change.first + i));
        } else if (change.kind == Kind::removed) {
            mirror.remove(change.first, change.count);
        }
        if (mirror != after || change.count < 1) ++mismatches;
    });
    const auto take = [&] { return std::exchange(rows, {}); };
    using Kind = tessary::PaneListChange::Kind;
    const auto expect = [&](const QList<Row>& expected) {
        const QList<Row> got = take();
        ASSERT_EQ(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, expected[i].kind) << i;
            EXPECT_EQ(got[i].first, expected[i].first) << i;
            EXPECT_EQ(got[i].count, expected[i].count) << i;
        }
    };

    auto a = std::make_shared<TestPane>("a.pane");
    center->addPanes({ a, std::make_shared<TestPane>("b.pane"), std::make_shared<TestPane>("a.pane") });
    expect({ { Kind::inserted, 0, 2 } });

    // A personality pane appears, takes a changed item in place, and leaves.
    center->updateSidebar({ item("u1", "One") }, "c.host", false);
    expect({ { Kind::inserted, 2, 1 } });
    center->updateSidebar({ item("u1", "Uno") }, "c.host", false);
    expect({ { Kind::changed, 2, 1 } });
    center->setPane(a, false);
    expect({ { Kind::removed, 0, 1 } });
    center->updateSidebar({}, "c.host", false);
    expect({ { Kind::removed, 1, 1 } });

    // Nothing that changes no row announces one.
    center->addPanes({ center->ppBundleMap().value("b.pane") });
    center->setPane(a, false);
    expect({});
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(mirror, available());
    EXPECT_EQ(mirror, QStringList({ "b.pane" }));
}

TEST_F(RequestsTest, PersonalityPanesFollowTheirHostsItemsAndTheirTitleEntries)
{
    addExtension({ "c.host", { { "hasPersonalities", true } } });
    discover();
    center->setSidebarReady(false);
    drain();
    auto initial = offer(center->initialBundleID());
    // The delayed start-up registers the host before it asks for its items.
    ASSERT_TRUE(inside().initPersonalityExtensions() && inside().initPersonalityExtensions()->size() == 1);
    ASSERT_TRUE(center->bundle(inside().initPersonalityExtensions()->first()));
    // The items come from this test alone: the delayed start-up, which the host's hosting would start,
    // does not ask the real host for its own.
    inside().forgetPersonalityExtensions();

    center->updateSidebar({ item("u1", "One"), item("u2", "Two") }, "c.host", true);
    EXPECT_TRUE(available().contains("c.host*u1"));
    EXPECT_TRUE(available().contains("c.host*u2"));
    EXPECT_EQ(index.writes, QStringList({ "-domain:c.host.title", "+c.host*u1*title|One", "+c.host*u2*title|Two" }));
    EXPECT_EQ(index.domains, QStringList({ "c.host.title", "c.host.title" }));
    const auto two = center->ppBundleMap().value("c.host*u2");
    center->selectBundle("c.host*u1", nullptr);
    drain();

    // Again, with one renamed, one gone and one new: the kept pane is the same object, the selected
    // pane that went gives way to the initial pane.
    index.writes.clear();
    inside().waitInTrustedKESlot("c.host*u3", nullptr);
    center->updateSidebar({ item("u2", "Deux"), item("u3", "Three") }, "c.host", true);
    drain();
    EXPECT_EQ(center->ppBundleMap().value("c.host*u2"), two);
    EXPECT_EQ(two->iconLabel().get(), "Deux");
    EXPECT_FALSE(center->ppBundleMap().contains("c.host*u1"));
    EXPECT_FALSE(available().contains("c.host*u1"));
    EXPECT_EQ(index.writes, QStringList({ "-domain:c.host.title", "+c.host*u2*title|Deux", "+c.host*u3*title|Three" }));
    // The waiting trusted event for the new item was replayed.
    EXPECT_FALSE(inside().pendingTrustedKE());
    EXPECT_EQ(center->selectedBundleID(), "c.host*u3");

    // Reports without updateSX leave the index alone; a disabled host disables its personalities.
    index.writes.clear();
    center->setPolicyDisabled(center->ppBundleMap().value("c.host"), true);
    center->updateSidebar({ item("u2", "Deux"), item("u4", "Four") }, "c.host", false);
    EXPECT_TRUE(index.writes.isEmpty());
    EXPECT_TRUE(center->ppBundleMap().value("c.host*u4")->isDisabled().get());
    EXPECT_TRUE(two->isDisabled().get());

    // Items for a host that is not an extension change nothing.
    const QStringList before = available();
    center->updateSidebar({ item("x", "X") }, initial->identifier, true);
    EXPECT_EQ(available(), before);

    // A host removed from the sidebar takes its domain with it.
    center->updateSidebar(center->ppBundleMap().value("c.host"));
    EXPECT_EQ(index.writes.last(), "-domain:c.host.title");
}

TEST_F(RequestsTest, LegacyPanesHaveOneTitleEntryEachAndLoseItWhenRemoved)
{
    addLegacyPane("/Library/PreferencePanes", "Zeta", "org.other.Zeta");
    addLegacyPane("/Library/PreferencePanes", "Alpha", "org.other.Alpha");
    readyCenter();
    bool loaded = false;
    tessary::PPCenterTestAccess(*center).loadLegacy([&] { loaded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 5000));
    EXPECT_EQ(index.writes,
        QStringList({ "-domain:com.kelvane.tessary.legacyPane", "+org.other.Alpha*title|Alpha",
            "+org.other.Zeta*title|Zeta" }));
    EXPECT_EQ(index.domains, QStringList(2, "com.kelvane.tessary.legacyPane"));

    index.writes.clear();
    center->updateSidebar(center->ppBundleMap().value("org.other.Zeta"));
    EXPECT_EQ(index.writes, QStringList({ "-id:org.other.Zeta*title" }));
    EXPECT_FALSE(center->ppBundleMap().contains("org.other.Zeta"));
    EXPECT_FALSE(available().contains("org.other.Zeta"));

    // Nothing to index: the domain is emptied all the same.
    index.writes.clear();
    center->indexLegacyPanes({ std::make_shared<TestPane>("not.legacy") });
    EXPECT_EQ(index.writes, QStringList({ "-domain:com.kelvane.tessary.legacyPane" }));
}
