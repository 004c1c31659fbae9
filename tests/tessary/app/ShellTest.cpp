// The pieces of the application shell that need no window: the width rules, the alert and sign-in
// states, the pane host view's title and subtitle, the accounts of the account pane, when the window is
// asked for ahead of discovery and how its first showing waits for the first page.
#include "ScopedEnv.h"
#include "TempDir.h"

#include "tessary/SecondStart.h"
#include "tessary/app/shell/AccountStore.h"
#include "tessary/app/shell/AlertManager.h"
#include "tessary/app/shell/ContentWidth.h"
#include "tessary/app/shell/KelvaneAccountAlertManager.h"
#include "tessary/app/shell/PaneToolbar.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/PPBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace tessary;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);

struct WidthCase {
    const char* name;
    bool allowHResizing;
    bool legacy;
    std::optional<float> maxContentWidth;
    ContentWidthLimits expected;
};

} // namespace

TEST(ContentWidth, LimitsFollowThePaneAndTheInternalSettings)
{
    const int standard = standardContentWidth();
    ASSERT_EQ(standard, 723);
    EXPECT_EQ(searchSuggestionsWidth(), 200);
    EXPECT_EQ(scaledWidth(723, 1.25), 904);
    EXPECT_EQ(scaledWidth(200, 1.25), 250);

    const int huge = QWIDGETSIZE_MAX;
    const WidthCase cases[] = {
        { "extension pane", false, false, std::nullopt, { 723, 723 } },
        { "legacy pane", false, true, std::nullopt, { 884, 884 } },
        { "resizable, no setting", true, false, 0.0f, { 500, 723 } },
        { "half again as wide", false, false, 0.5f, { 723, 977 } },
        { "legacy, half again", false, true, 0.5f, { 884, 1218 } },
        // A setting that would put the maximum below the minimum leaves the window laid out.
        { "negative setting", false, false, -3.0f, { 723, 723 } },
        { "negative, resizable", true, false, -0.5f, { 500, 500 } },
        { "very large setting", false, false, 1e30f, { 723, huge } },
        { "not a number", false, false, std::numeric_limits<float>::quiet_NaN(), { 723, 723 } },
    };
    for (const WidthCase& c : cases) {
        const ContentWidthLimits limits = contentWidthLimits(c.allowHResizing, c.legacy, c.maxContentWidth, standard);
        EXPECT_EQ(limits.minimum, c.expected.minimum) << c.name;
        EXPECT_EQ(limits.maximum, c.expected.maximum) << c.name;
        EXPECT_LE(limits.minimum, limits.maximum) << c.name;
    }
}

// The application's string tables of the staged root.
class ShellStrings : public ::testing::Test {
protected:
    void SetUp() override { resetLocalizationCache(); }
    void TearDown() override { resetLocalizationCache(); }
    ScopedEnv m_root { "LODRIN_ROOT", kStagedRoot };
};

TEST_F(ShellStrings, AlertTextsComeFromTheCallerThePaneOrTheError)
{
    AlertManager alerts;
    int notified = 0;
    lodrin::reactive::CancellableSet subscriptions;
    alerts.objectWillChange().sink([&](auto) { ++notified; }).store(subscriptions);

    const auto pane = std::make_shared<SettingsBundle>(QStringLiteral("com.example.pane"));
    SettingsBundleTestAccess::setIconLabel(*pane, QStringLiteral("Example"));
    alerts.show(QStringLiteral("Title"), std::nullopt, pane);
    EXPECT_TRUE(alerts.isPresented().get());
    EXPECT_EQ(alerts.description().get(), localizedString(QStringLiteral("CouldNotLoad "), { "Example" }));
    EXPECT_TRUE(alerts.description().get()->contains(QStringLiteral("Example")));

    // A given description wins over the pane's; a second alert replaces the texts of the first.
    alerts.show(QStringLiteral("Second"), QStringLiteral("Given"), pane);
    EXPECT_EQ(alerts.title().get(), QStringLiteral("Second"));
    EXPECT_EQ(alerts.description().get(), QStringLiteral("Given"));

    alerts.show(QStringLiteral("No message"), std::nullopt, nullptr);
    EXPECT_EQ(alerts.description().get(), std::nullopt);

    alerts.show(std::optional<QString>(QStringLiteral("disk full")));
    EXPECT_EQ(alerts.title().get(), localizedString(QStringLiteral("Preferences Error")));
    EXPECT_EQ(alerts.description().get(), QStringLiteral("disk full"));

    // Dismissed: the texts stay; writing equal values notifies nobody.
    alerts.setPresented(false);
    EXPECT_EQ(alerts.title().get(), localizedString(QStringLiteral("Preferences Error")));
    notified = 0;
    alerts.setPresented(false);
    alerts.setTitle(alerts.title().get());
    alerts.setDescription(alerts.description().get());
    EXPECT_EQ(notified, 0);
}

TEST_F(ShellStrings, TheSignInSheetLetsGoOfItsPaneWhenDismissed)
{
    KelvaneAccountAlertManager signIn;
    auto first = std::make_shared<SettingsBundle>(QStringLiteral("com.example.first"));
    const auto second = std::make_shared<SettingsBundle>(QStringLiteral("com.example.second"));
    std::weak_ptr<SettingsBundle> watch = first;
    signIn.show(first);
    signIn.show(second);
    EXPECT_TRUE(signIn.isPresented().get());
    EXPECT_EQ(signIn.requestingBundle().get(), second);

    signIn.show(first);
    first.reset();
    signIn.dismiss();
    EXPECT_FALSE(signIn.isPresented().get());
    EXPECT_EQ(signIn.requestingBundle().get(), nullptr);
    EXPECT_TRUE(watch.expired()) << "the dismissed sheet still holds its pane";
}

TEST_F(ShellStrings, TitleAndSubtitleOfAPane)
{
    SettingsBundle pane(QStringLiteral("com.example.pane"));
    SettingsBundleTestAccess::setNavigationTitle(pane, QStringLiteral("Network"));
    EXPECT_EQ(PreferencePaneView::title(pane), QStringLiteral("Network"));
    SettingsBundleTestAccess::setNavigationTitlePrimary(pane, QStringLiteral("Wi-Fi"));
    EXPECT_EQ(PreferencePaneView::title(pane), QStringLiteral("Wi-Fi"));

    // Disabled without policy texts: the disabled title around the pane's title.
    pane.markDisabled(true);
    const QString disabled = PreferencePaneView::title(pane);
    EXPECT_EQ(disabled, localizedString(QStringLiteral("PREF_PANE_DISABLED_NAV_TITLE"), { "Wi-Fi" }));
    EXPECT_NE(disabled, QStringLiteral("Wi-Fi"));
    // With a policy title the pane keeps its ordinary title.
    pane.setDisabledNotice(QStringLiteral("Managed by your school"), pane.disabledSubLabel().get());
    EXPECT_EQ(PreferencePaneView::title(pane), QStringLiteral("Wi-Fi"));

    // The rich subtitle wins; a plain one is shown as text, not as markup.
    SettingsBundleTestAccess::setNavigationSubTitle(pane, QStringLiteral("<b>plain</b>"));
    EXPECT_EQ(PreferencePaneView::subtitle(pane), QStringLiteral("&lt;b&gt;plain&lt;/b&gt;"));
    SettingsBundleTestAccess::setNavigationSubtitleAttributed(pane, QStringLiteral("<i>rich</i>"));
    EXPECT_EQ(PreferencePaneView::subtitle(pane), QStringLiteral("<i>rich</i>"));
}

// The window is named by its pane, and without one (none chosen yet, an initial pane that is not
// installed) by the application: a reader says the window's name when it becomes active.
TEST_F(ShellStrings, TheWindowIsNamedByItsPaneOrWithoutOneByTheApplication)
{
    QWidget window;
    PaneToolbar toolbar;
    auto* view = new PreferencePaneView(toolbar, {}, &window);
    const auto named = [&] {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    ASSERT_FALSE(QGuiApplication::applicationDisplayName().isEmpty());

    // A pane turned off by a policy shows its notice, with no extension to start.
    auto pane = std::make_shared<SettingsBundle>(QStringLiteral("com.example.pane"));
    SettingsBundleTestAccess::setNavigationTitle(*pane, QStringLiteral("Network"));
    pane->markDisabled(true);
    pane->setDisabledNotice(QStringLiteral("Managed by your school"), std::nullopt);
    view->setBundle(pane);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Network"));
    EXPECT_EQ(named(), QStringLiteral("Network"));

    view->setBundle(nullptr);
    EXPECT_EQ(window.windowTitle(), QGuiApplication::applicationDisplayName());
    EXPECT_EQ(named(), QGuiApplication::applicationDisplayName());
}

TEST(ShellTitles, AMissingDisabledTitleTextFallsBackToThePlainTitle)
{
    // A root without the application's string tables.
    testsupport::TempRoot root;
    resetLocalizationCache();
    SettingsBundle pane(QStringLiteral("com.example.pane"));
    SettingsBundleTestAccess::setNavigationTitle(pane, QStringLiteral("Network"));
    pane.markDisabled(true);
    EXPECT_EQ(PreferencePaneView::title(pane), QStringLiteral("Network"));
    resetLocalizationCache();
}

TEST(AccountStore, AnAccountIsSignedInWhileTheAccountPaneKeepsAName)
{
    testsupport::TempRoot root;
    lodrin::prefs::Domain::clearCache();
    AccountStore accounts;
    EXPECT_FALSE(accounts.hasPrimaryAccount());

    // The account pane's process writes its own domain.
    lodrin::prefs::Domain(AccountStore::accountDomain).setValue(AccountStore::accountNameKey, QStringLiteral("ada"));
    EXPECT_TRUE(accounts.hasPrimaryAccount());
    lodrin::prefs::Domain(AccountStore::accountDomain).setValue(AccountStore::accountNameKey, QStringLiteral("  "));
    EXPECT_FALSE(accounts.hasPrimaryAccount());
    lodrin::prefs::Domain(AccountStore::accountDomain).setValue(AccountStore::accountNameKey, 7);
    EXPECT_FALSE(accounts.hasPrimaryAccount());
    lodrin::prefs::Domain::clearCache();
}

TEST(LaunchPreferences, QuittingNeverKeepsWindowsAfterALaunch)
{
    testsupport::TempRoot root;
    lodrin::prefs::Domain::clearCache();
    const QString key = QStringLiteral("LDQuitAlwaysKeepsWindows");
    lodrin::prefs::Domain(QStringLiteral("com.kelvane.pravell")).setValue(key, true);
    tessary::prepareLaunchPreferences();
    lodrin::prefs::Domain::clearCache();
    EXPECT_EQ(lodrin::prefs::Domain(QStringLiteral("com.kelvane.pravell")).value(key), QVariant(false));

    // Absent, it is written false as well.
    lodrin::prefs::Domain(QStringLiteral("com.kelvane.pravell")).remove(key);
    tessary::prepareLaunchPreferences();
    lodrin::prefs::Domain::clearCache();
    EXPECT_EQ(lodrin::prefs::Domain(QStringLiteral("com.kelvane.pravell")).value(key), QVariant(false));
    lodrin::prefs::Domain::clearCache();
}

TEST(EarlyWindow, TheWindowIsAskedForWhenTheFirstPaneShowsOnlyWhileTheSidebarIsNotReady)
{
    // With the sidebar ready first, asking for the window is the center's (its signal).
    for (const bool readyFirst : { false, true }) {
        SCOPED_TRACE(readyFirst ? "sidebar ready first" : "pane shown first");
        PPCenter::Options options;
        options.startDiscovery = false;
        PPCenter center(options);
        int asked = 0;
        lodrin::reactive::CancellableSet subscriptions;
        openWindowWhenFirstPaneShows(
            center, [&asked] { ++asked; }, subscriptions);
        if (readyFirst) center.setSidebarReady(false);
        lodrin::dispatch::drainMainQueue();
        EXPECT_EQ(asked, 0);

        center.bundleDidBeginHosting(std::make_shared<SettingsBundle>(QStringLiteral("org.first")));
        lodrin::dispatch::drainMainQueue();
        EXPECT_EQ(asked, readyFirst ? 0 : 1);
        EXPECT_EQ(center.sidebarIsReady(), readyFirst);
    }
}

TEST(EarlyWindow, TheFirstShowingWaitsForThePageAtMostItsLimit)
{
    using namespace std::chrono_literals;
    lodrin::dispatch::ManualClock clock;
    bool pageShown = false;
    int shown = 0;
    FirstPageWait wait([&pageShown] { return pageShown; }, [&shown] { ++shown; }, 200ms);

    // Asked for before the page is there: the window waits, also through changes without the page.
    wait.ask();
    wait.pageChanged();
    clock.advance(199ms);
    EXPECT_EQ(shown, 0);
    // The page comes: the window shows with it, and from then on at once.
    pageShown = true;
    wait.pageChanged();
    EXPECT_EQ(shown, 1);
    clock.advance(1s);
    EXPECT_EQ(shown, 1);
    pageShown = false;
    wait.ask();
    EXPECT_EQ(shown, 2);

    // A page that never comes keeps the window back for the limit only; its late arrival shows nothing
    // more.
    FirstPageWait slow([] { return false; }, [&shown] { ++shown; }, 200ms);
    shown = 0;
    slow.ask();
    slow.ask();
    clock.advance(199ms);
    EXPECT_EQ(shown, 0);
    clock.advance(1ms);
    EXPECT_EQ(shown, 1);
    slow.pageChanged();
    EXPECT_EQ(shown, 1);
}
