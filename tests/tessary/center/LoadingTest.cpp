// What a completed load records: the legacy width of the window, the hosted extension's location in
// the user defaults, a visit from the history, and the undo actions of the pane left; and the pane
// selected after an install. Real extension processes and real legacy pane plug-ins where it matters.
#include "support/RequestsFakes.h"

#include "LegacyFixtures.h"

#include "tessary/panes/InstallAssistant.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/UndoManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace centertest;
using tessary::OpenBundleArguments;

namespace {

// Selects panes and compares the center's state with what the load left behind. A selection counts
// as finished when the current and the final bundle both name the pane, so the tests wait for
// that, or drain the queue when fakes are used, before they read anything. Legacy bundles must be
// on disk before the loading helper runs, and extensions before discovery. The extension host is
// shared, so tests that put a real extension in it end hosting before they finish.
bool loadLegacy(tessary::PPCenter& center)
{
    bool done = false;
    tessary::PPCenterTestAccess(center).loadLegacy([&done] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 10000);
}

// The pane of the identifier is loaded and shown.
bool shown(const tessary::PPCenter& center, const QString& identifier)
{
    const auto final = center.currentBundleFinal().get();
    return center.currentBundle() && center.currentBundle()->identifier == identifier && final
        && final->identifier == identifier;
}

// Reads the preference anew on each call. A removed key gives an invalid QVariant, which differs
// from a stored empty string.
QVariant currentExtensionURL()
{
    return lodrin::prefs::Domain(tessary::PPCenter::managedPreferenceDomain()).value("CurrentExtensionURL");
}

} // namespace

TEST_F(RequestsTest, ALoadRecordsTheLegacyWidthAndTheHostedExtension)
{
    const QString plugin = legacyfixtures::library("legacy_fixture_pane");
    ASSERT_TRUE(QFile::exists(plugin)) << plugin.toStdString();
    // The standard content width is 723: a legacy pane fits when it asks for at most 723 - 216.
    legacyfixtures::makePane(root, "Wide", "third.wide", plugin, { { "LDPrefPaneMinimumWidth", 508 } });
    // 723 - 216 = 507, so this pane fits exactly and the 508 above is one too many. A double
    // counts as a number; the string "300" below does not, although its value would fit, and is
    // treated like the pane without the key.
    legacyfixtures::makePane(root, "Fits", "third.fits", plugin, { { "LDPrefPaneMinimumWidth", 507.0 } });
    legacyfixtures::makePane(root, "Odd", "third.odd", plugin, { { "LDPrefPaneMinimumWidth", "300" } });
    legacyfixtures::makePane(root, "Plain", "third.plain", plugin);
    const QString extension = addExtension({ "com.example.ext" });
    discover();
    ASSERT_TRUE(loadLegacy(*center));
    center->setSidebarReady(false);
    drain();
    // The first step opens an extension, so this value has to be overwritten, not merely left in
    // place.
    lodrin::prefs::Domain(tessary::PPCenter::managedPreferenceDomain()).setValue("CurrentExtensionURL", "stale");

    // Both sides are compared as canonical paths, so a symbolic link in the temporary directory
    // cannot make equal locations look different.
    const QString extensionPath = QFileInfo(extension).canonicalFilePath();
    // The order matters, as each step starts from the state of the one before. The fitting pane
    // must turn the legacy width off again after the wide one, the second extension visit must
    // store the location that the legacy panes removed, and the last step must remove it once
    // more.
    const struct {
        QString pane;
        bool legacyWidth;
        bool storesExtension;
    } steps[] = {
        { "com.example.ext", false, true },
        { "third.wide", true, false },
        { "third.fits", false, false },
        { "third.odd", true, false }, // a width that is no number does not count
        { "com.example.ext", false, true },
        { "third.plain", true, false },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pane.toStdString());
        ASSERT_TRUE(center->ppBundleMap().contains(step.pane));
        center->selectBundle(step.pane, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*center, step.pane); }, 20000));
        EXPECT_EQ(center->usesLegacyWidth().get(), step.legacyWidth);
        const QVariant stored = currentExtensionURL();
        if (step.storesExtension) {
            EXPECT_EQ(QFileInfo(stored.toString()).canonicalFilePath(), extensionPath);
        } else {
            // A legacy pane removes the key altogether; an empty string would still be a valid
            // QVariant and fail here.
            EXPECT_FALSE(stored.isValid()) << stored.toString().toStdString();
        }
    }
    lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}

TEST_F(RequestsTest, OnlyAVisitFromTheHistoryIsAnnouncedOnceItsPaneIsLoaded)
{
    readyCenter();
    auto a = offer("a.pane");
    auto b = offer("b.pane");
    QStringList events;
    auto subscription = center->historyNavigationEvents().sink([&](const QString& id) { events.append(id); });

    // Holding the completion splits the load in two, so the test can look at the events while the
    // pane is selected but not yet loaded.
    a->holdCompletion = true;
    // The last argument, true, marks the visit as one from the history. The later selections, with
    // only a key or with no arguments, lack it.
    center->selectBundle(
        "a.pane", std::make_shared<OpenBundleArguments>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
    drain();
    EXPECT_TRUE(events.isEmpty()); // not before the pane is loaded
    a->complete();
    drain();
    EXPECT_EQ(events, QStringList({ "a.pane" }));
    a->holdCompletion = false;

    center->bundleDidBeginHosting(a);
    center->selectBundle("b.pane", std::make_shared<OpenBundleArguments>(QString("key")));
    drain();
    center->bundleDidBeginHosting(b);
    center->selectBundle("a.pane", nullptr);
    drain();
    EXPECT_EQ(center->currentBundle(), a);
    // The pane was announced once before, but that does not stick to it: returning without the
    // history mark adds no second event.
    EXPECT_EQ(events, QStringList({ "a.pane" }));
}

// Undo actions are grouped by target. A personality pane is shown by its host's extension, so its
// actions are registered on the host object, and leaving the pane has to clear that target and not
// the pane's own.
TEST_F(RequestsTest, LeavingAPersonalityPaneDropsTheUndoActionsOfItsHost)
{
    addExtension({ "c.host", { { "hasPersonalities", true } } });
    discover();
    center->setSidebarReady(false);
    drain();
    // The delayed start-up registers the host before it asks for its items.
    ASSERT_TRUE(inside().initPersonalityExtensions() && inside().initPersonalityExtensions()->size() == 1);
    const auto host = center->bundle(inside().initPersonalityExtensions()->first());
    ASSERT_TRUE(host);
    // The items come from this test alone: the delayed start-up, which the host's hosting would start,
    // does not ask the real host for its own.
    inside().forgetPersonalityExtensions();
    // The host's identifier and the item's are joined by an asterisk, which gives the pane
    // "c.host*u1" looked up below.
    center->updateSidebar({ lodrin::extensions::SidebarItem { "u1", "One", {}, {}, {}, {} } }, "c.host", true);
    const auto personality = center->ppBundleMap().value("c.host*u1");
    ASSERT_TRUE(personality);
    auto other = offer("other.pane");
    lodrin::ui::UndoManager undo;
    center->setUndoManager(&undo);

    center->selectBundle("c.host*u1", nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->currentBundle() == personality; }, 20000));
    // Registered only once the personality is current, so that the next selection is what removes
    // them. The action on the other pane shows that one target is cleared, not the whole manager.
    undo.registerUndo(host.get(), [] {});
    undo.registerUndo(other.get(), [] {});

    center->selectBundle("other.pane", nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->currentBundle() == other; }, 20000));
    EXPECT_EQ(undo.actionCount(host.get()), 0);
    EXPECT_EQ(undo.actionCount(other.get()), 1);
    lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}

TEST_F(RequestsTest, APaneInstalledForTheUserIsSelected)
{
    const QString plugin = legacyfixtures::library("legacy_fixture_pane");
    ASSERT_TRUE(QFile::exists(plugin)) << plugin.toStdString();
    installingCenter();
    center->setSidebarReady(false);
    drain();
    addLegacyPane("/Downloads", "Third", "org.third.pane");
    const QString source = root.real("/Downloads/Third.prefPane");
    // The bundle needs a real plug-in, because after the installation the pane is actually loaded
    // and shown.
    ASSERT_TRUE(QFile::copy(plugin, source + "/Third.so"));

    center->openURL(QUrl::fromLocalFile(source), std::nullopt, tessary::PPCenter::openURLSource::url);
    auto& assistant = center->installAssistant();
    ASSERT_TRUE(QTest::qWaitFor([&] { return assistant.showInstallDialog().get(); }, 5000));
    // Opening the bundle only brings up the install dialog; the pane stays unknown to the center
    // until it is installed.
    EXPECT_FALSE(center->ppBundleMap().contains("org.third.pane"));

    // The assistant's proposed path is used unchanged. The check for Info.plist below shows that
    // it lies in the user's own pane directory.
    assistant.install(assistant.installPath(), false, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*center, "org.third.pane"); }, 10000));
    EXPECT_EQ(center->selectedBundleID(), "org.third.pane");
    EXPECT_TRUE(QFileInfo::exists(root.real("~/Library/PreferencePanes/Third.prefPane/Info.plist")));
    EXPECT_TRUE(available().contains("org.third.pane"));
    EXPECT_TRUE(requestsApp.alerts.isEmpty());
}
