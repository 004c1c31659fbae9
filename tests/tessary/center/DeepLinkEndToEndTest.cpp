// A deep link against a started center: discovery over a system root with real extension processes,
// the sidebar ready, then "x-kelvane.pravell:<pane>?<anchor>" from outside the application. The pane
// must become the one shown, hosted in the shared host view controller, with the anchor's row
// revealed on its page. At a cold start the link waits for its pane, also for one offered late.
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

// A host's panes are its rows, which its extension gives only at a later step of start-up than the
// sidebar's first readiness: a link to the host waits for them, as a pane request does, and its sender
// hears how it ended.
namespace {

class HostLinkTest : public RequestsTest {
protected:
    // The root's initial pane, as every root has, still loading (its extension never answers): start-up
    // waits for its later steps, which these tests take one by one.
    HostLinkTest()
    {
        addExtension({ "com.kelvane.Appearance-Settings.extension", {}, "/System/Library/Morvex/Extensions",
            "mode=never-reply", "Appearance" });
    }

    // A link from outside, sent before the sidebar was ready, to a personality host that takes links;
    // then discovery, and a readiness step after the host was registered and before it was asked for
    // its rows.
    void linkBeforeTheRows(const QString& host, const QString& url, const tessary::PPCenter::TrustedKEReply& reply)
    {
        addExtension({ host, { { "hasPersonalities", true }, { "allowsXKelvanePravellURLScheme", true } } });
        makeCenter();
        center->openURL(url, std::nullopt, tessary::PPCenter::openURLSource::url, reply);
        discover();
        for (const auto& extension : *inside().initPersonalityExtensions())
            center->bundle(extension);
        ASSERT_TRUE(center->ppBundleMap().contains(host));
        center->setSidebarReady(false);
        drain();
    }
};

} // namespace

TEST_F(HostLinkTest, AtAColdStartADeepLinkWaitsForTheRowsOfItsHost)
{
    const auto controller = SettingsExtensionHostViewController::shared();
    QSignalSpy revealed(controller.get(), &SettingsExtensionHostViewController::anchorRevealed);
    QList<std::optional<QString>> answers;
    ASSERT_NO_FATAL_FAILURE(linkBeforeTheRows("c.host", "x-kelvane.pravell:c.host?logging-anchor",
        [&](const std::optional<QString>& refusal) { answers.append(refusal); }));
    ASSERT_TRUE(inside().pendingOpenURL());
    EXPECT_TRUE(answers.isEmpty());

    // The host is asked for its rows, as the delayed start-up does.
    for (const auto& extension : *inside().initPersonalityExtensions())
        inside().addPersonalityExtension(extension);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }, 20000)) << messages().join("\n").toStdString();
    EXPECT_EQ(revealed.last().at(1).toString(), "logging");
    EXPECT_EQ(center->selectedBundleID(), "c.host*one");
    EXPECT_EQ(center->pendingURLOpenedBundleID().get(), "c.host*one");
    EXPECT_EQ(answers, QList<std::optional<QString>>({ std::nullopt }));
    EXPECT_FALSE(inside().pendingOpenURL());
    controller->endHosting();
    drain();
}

// A pane request for one of a host's rows (a launcher's entry) at a cold start waits for the rows too:
// the host does not stand in for its row while start-up may still bring it.
TEST_F(HostLinkTest, AtAColdStartAPaneRequestForAHostsRowWaitsForTheRow)
{
    QList<std::optional<QString>> answers;
    addExtension({ "c.host", { { "hasPersonalities", true } } });
    makeCenter();
    center->handleTrustedKE(
        "c.host*one", nullptr, [&](const std::optional<QString>& refusal) { answers.append(refusal); });
    discover();
    for (const auto& extension : *inside().initPersonalityExtensions())
        center->bundle(extension);
    center->setSidebarReady(false);
    drain();
    EXPECT_NE(center->selectedBundleID(), "c.host");
    EXPECT_FALSE(available().contains("c.host"));
    EXPECT_TRUE(answers.isEmpty());

    for (const auto& extension : *inside().initPersonalityExtensions())
        inside().addPersonalityExtension(extension);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->selectedBundleID() == "c.host*one"; }, 20000))
        << messages().join("\n").toStdString();
    EXPECT_EQ(answers, QList<std::optional<QString>>({ std::nullopt }));
    EXPECT_FALSE(inside().pendingTrustedKE());
    SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}

// So does one that comes after the sidebar's first readiness step, before the end of start-up (a start
// by the bus, whose request arrives once discovery has ended): before the delayed start-up has registered
// the host, after it while the host's answer is still to come, and when start-up's last readiness step
// comes before that answer (a slow extension process); a link as a pane request. The host never stands
// in for its row, and the link is not refused.
TEST_F(HostLinkTest, DuringStartUpARequestForAHostsRowWaitsForTheRow)
{
    enum class Moment { hostNotRegistered, hostRegistered, lastStepBeforeTheAnswer };
    addExtension({ "c.host", { { "hasPersonalities", true }, { "allowsXKelvanePravellURLScheme", true } } });
    for (const bool link : { false, true }) {
        for (const auto& [moment, name] : { std::pair { Moment::hostNotRegistered, "host not registered yet" },
                 std::pair { Moment::hostRegistered, "host registered" },
                 std::pair { Moment::lastStepBeforeTheAnswer, "last step before the host's answer" } }) {
            SCOPED_TRACE(std::string(link ? "link, " : "pane request, ") + name);
            center.reset();
            drain();
            QList<std::optional<QString>> answers;
            const auto reply = [&](const std::optional<QString>& refusal) { answers.append(refusal); };
            makeCenter();
            discover();
            const auto hosts = *inside().initPersonalityExtensions();
            if (moment != Moment::hostNotRegistered) {
                for (const auto& extension : hosts)
                    center->bundle(extension);
            }
            if (link) {
                // Twice, as a second click on it while it waits: both senders hear how it ended.
                for (int click = 0; click < 2; ++click) {
                    center->openURL(QString("x-kelvane.pravell:c.host*one"), std::nullopt,
                        tessary::PPCenter::openURLSource::url, reply);
                    drain();
                }
            } else {
                center->handleTrustedKE("c.host*one", nullptr, reply);
            }
            center->setSidebarReady(false);
            drain();
            EXPECT_NE(center->selectedBundleID(), "c.host");
            EXPECT_FALSE(available().contains("c.host"));
            EXPECT_TRUE(answers.isEmpty());
            // Meanwhile the window of this first start shows the initial pane.
            EXPECT_EQ(center->loadingBundleID(), center->initialBundleID());

            for (const auto& extension : hosts)
                inside().addPersonalityExtension(extension);
            // The host's answer comes through the main queue, after this.
            if (moment == Moment::lastStepBeforeTheAnswer) center->setSidebarReady(true);
            EXPECT_TRUE(QTest::qWaitFor([&] { return center->selectedBundleID() == "c.host*one"; }, 20000))
                << center->selectedBundleID().value_or("nothing").toStdString() << " selected";
            EXPECT_EQ(answers, QList<std::optional<QString>>(link ? 2 : 1, std::nullopt));
            EXPECT_FALSE(inside().pendingTrustedKE());
            EXPECT_FALSE(inside().pendingOpenURL());
            EXPECT_FALSE(available().contains("c.host"));
            SettingsExtensionHostViewController::shared()->endHosting();
            drain();
        }
    }
}

TEST_F(HostLinkTest, ADeepLinkToAHostWithoutRowsIsRefusedAtTheEndOfStartUp)
{
    QStringList answers;
    const auto asking = [&](const QString& sender) {
        return [&answers, sender](
                   const std::optional<QString>& refusal) { answers.append(sender + ": " + refusal.value_or("ok")); };
    };
    ASSERT_NO_FATAL_FAILURE(
        linkBeforeTheRows("c.account", "x-kelvane.pravell:c.account?logging-anchor", asking("launch")));
    EXPECT_TRUE(answers.isEmpty());

    // Start-up ends before the host gave rows: the link is refused with its reason, logged as a pane
    // request's refusal is; so is a link after start-up. Neither goes to the host's extension instead
    // (which without rows shows nothing, and the sender would hear that the link was taken).
    center->setSidebarReady(true);
    drain();
    center->openURL(QString("x-kelvane.pravell:c.account"), std::nullopt, tessary::PPCenter::openURLSource::url,
        asking("second start"));
    drain();
    EXPECT_EQ(answers,
        QStringList(
            { "launch: the sidebar does not offer c.account", "second start: the sidebar does not offer c.account" }));
    EXPECT_EQ(count("Not opening a link: the sidebar does not offer c.account"), 2);
}
