// A deep link against a started center: discovery over a system root with real extension processes,
// the sidebar ready, then "x-kelvane.pravell:<pane>?<anchor>" from outside the application. The pane
// must become the one shown, hosted in the shared host view controller, with the anchor's row
// revealed on its page.
#include "support/RequestsFakes.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QSignalSpy>
#include <QTest>

using namespace centertest;
using lodrin::extensions::SettingsExtensionHostViewController;

TEST_F(RequestsTest, ADeepLinkShowsItsPaneWithTheAnchorRevealed)
{
    const QString pane = "com.example.network";
    addExtension({ pane, { { "allowsXKelvanePravellURLScheme", true } } });
    addExtension({ "com.example.other" });
    discover();
    center->setSidebarReady(false);
    drain();
    ASSERT_TRUE(available().contains(pane));

    const auto controller = SettingsExtensionHostViewController::shared();
    QSignalSpy revealed(controller.get(), &SettingsExtensionHostViewController::anchorRevealed);
    center->openURL(
        QUrl("x-kelvane.pravell:" + pane + "?logging-anchor"), std::nullopt, tessary::PPCenter::openURLSource::url);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto shown = center->currentBundleFinal().get();
            return shown && shown->identifier == pane;
        },
        20000));
    EXPECT_EQ(center->currentBundleFinal().get(), center->ppBundleMap().value(pane));
    EXPECT_EQ(center->pendingURLOpenedBundleID().get(), pane);
    EXPECT_TRUE(center->openingDeepLink());
    ASSERT_TRUE(controller->extension());
    EXPECT_EQ(controller->extension()->id(), pane);

    // The anchor lives on the sub-page "advanced" of the test extension, on the row "logging".
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }, 10000));
    EXPECT_EQ(revealed.last().at(0).toString(), "advanced");
    EXPECT_EQ(revealed.last().at(1).toString(), "logging");
    ASSERT_TRUE(controller->currentPage());
    EXPECT_EQ(controller->currentPage()->id, "advanced");
    controller->endHosting();
    drain();
}

TEST_F(RequestsTest, AtAColdStartADeepLinkToTheInitialPaneKeepsItsAnchor)
{
    const QString pane = "com.kelvane.Appearance-Settings.extension";
    addExtension({ pane, { { "allowsXKelvanePravellURLScheme", true } }, "/System/Library/Morvex/Extensions", {},
        "Appearance" });
    makeCenter();
    ASSERT_EQ(center->initialBundleID(), pane);
    const auto controller = SettingsExtensionHostViewController::shared();
    QSignalSpy revealed(controller.get(), &SettingsExtensionHostViewController::anchorRevealed);

    // The link waits for the sidebar; the end of discovery makes the initial pane and replays the link
    // while that pane is still loading.
    center->openURL(
        QUrl("x-kelvane.pravell:" + pane + "?logging-anchor"), std::nullopt, tessary::PPCenter::openURLSource::url);
    discover();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }, 20000));
    EXPECT_EQ(revealed.last().at(1).toString(), "logging");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto shown = center->currentBundleFinal().get();
            return shown && shown->identifier == pane;
        },
        20000));
    EXPECT_EQ(center->selectedBundleID(), pane);
    controller->endHosting();
    drain();
}
