// The service registry: null objects that answer until a subsystem is installed, installing and
// uninstalling, and the start-up check.
#include "ServiceFakes.h"

#include "tessary/services/Services.h"
#include "tessary/sidebar/model/ViewMenuItem.h"

#include "lodrin/core/log/Log.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;

namespace {

// The comparison adds 1 or 0 for each entry, so a message that contains the text twice still
// counts once.
int countMessages(const lodrin::log::LogCapture& capture, const std::string& text)
{
    int n = 0;
    for (const auto& entry : capture.entries())
        n += entry.message.find(text) != std::string::npos;
    return n;
}

} // namespace

TEST(Services, NullObjectsAnswerNeutrallyAndSayOnceThatTheServiceIsMissing)
{
    // The interface name serves twice: it labels the case in a failure, and it is part of the log
    // message that the loop looks for.
    struct Case {
        const char* interface;
        // Calls the null object twice; false when an answer is not the neutral one.
        std::function<bool()> callTwice;
    };
    // Each entry makes its own null object and calls it at least twice, because a single call
    // could not show that the message is logged only once. Where the methods return nothing, the
    // entry answers true and the case rests on the message count alone.
    const std::vector<Case> cases = {
        { "PaneCenterServices",
            [] {
                NullPaneCenterServices null;
                null.select(QStringLiteral("a.pane"), nullptr);
                // The initial pane is the one answer here that is not empty: even without a center
                // there is a pane ID to start with.
                return !null.bundle(QStringLiteral("a.pane"), true) && !null.undoManager()
                    && null.initialBundleID() == QStringLiteral("com.kelvane.Appearance-Settings.extension");
            } },
        { "AppServices",
            [] {
                NullAppServices null;
                null.showAlert(QStringLiteral("text"));
                return null.quitTransactions().isEmpty();
            } },
        { "HistoryServices",
            [] {
                NullHistoryServices null;
                return !null.historyTargetItem() && !null.canGoBack();
            } },
        { "SidebarServices",
            [] {
                NullSidebarServices null;
                return !null.cachedItem(QStringLiteral("a")) && !null.cachedSidebarItems(QStringLiteral("a"));
            } },
        { "SearchIndexServices",
            [] {
                NullSearchIndexServices null;
                null.removeSearchableItems(QStringLiteral("domain"));
                null.removeSearchableItems(QStringList { QStringLiteral("id") });
                return true;
            } },
        { "AnalyticsServices",
            [] {
                NullAnalyticsServices null;
                null.recordNavigation(NavigationMethods::sidebar, std::nullopt);
                null.recordNavigation(NavigationMethods::dock, QStringLiteral("a"));
                return true;
            } },
        { "AccountServices",
            [] {
                NullAccountServices null;
                // The second call runs only when the first has answered false, so a wrong answer
                // fails the case at once.
                return !null.hasPrimaryAccount() && !null.hasPrimaryAccount();
            } },
        { "DockMenuCache",
            [] {
                NullDockMenuCache null;
                null.update({});
                null.update({});
                return true;
            } },
        { "HistorySidebar",
            [] {
                NullHistorySidebar null;
                null.selectItem(QStringLiteral("a"));
                return !null.selectedRow() && !null.row(QStringLiteral("a"))
                    && null.rowIcon(QStringLiteral("a")).isNull();
            } },
        { "SidebarSearchQuery",
            [] {
                NullSidebarSearchQuery null;
                bool answered = false;
                // The handler is not called, not even with an empty result, whether the text is a
                // word or a null string. A caller that waits for it gets no answer from the null
                // object.
                null.search(QStringLiteral("a"), [&](const auto&) { answered = true; });
                null.search(QString(), [&](const auto&) { answered = true; });
                null.cancelSearchQuery();
                return !answered;
            } },
        { "FollowUpService",
            [] {
                NullFollowUpService null;
                return !null.isSingleAction(QStringLiteral("a")) && !null.isSingleAction(QStringLiteral("a"))
                    && !null.extensionIdentifierToLoad(QStringLiteral("a"))
                    && !null.followUpIdentifier(QStringLiteral("a"));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface);
        // The capture starts before the calls and ends with the case, so each case counts only its
        // own messages. Exactly one is expected: none would hide the missing service, two would
        // mean it repeats.
        lodrin::log::LogCapture capture;
        EXPECT_TRUE(c.callTwice());
        EXPECT_EQ(countMessages(capture, std::string("No ") + c.interface + " installed"), 1);
    }
}

TEST(Services, AnInstalledServiceAnswersUntilItIsUninstalled)
{
    testfakes::FakeSidebar first;
    testfakes::FakeSidebar second;
    // The second installation replaces the first without an uninstall in between. Uninstalling
    // names the object it is for, so the late call for the first one finds another service in
    // place and leaves it there.
    setSidebarServices(&first);
    setSidebarServices(&second);
    // The end of an earlier installation does not undo a later one.
    uninstallSidebarServices(&first);
    sidebarServices().updateCacheIfNeeded();
    EXPECT_EQ(second.cacheUpdates, 1);
    EXPECT_EQ(first.cacheUpdates, 0);

    // After this the null object answers again, so sidebarServices still returns something that
    // can be called. The count of the second fake stays at 1, and there is no cached item.
    uninstallSidebarServices(&second);
    sidebarServices().updateCacheIfNeeded();
    EXPECT_EQ(second.cacheUpdates, 1);
    EXPECT_FALSE(sidebarServices().cachedItem(QStringLiteral("a")));
}

TEST(Services, TheStartUpCheckNamesEachMissingService)
{
    {
        // Making the fakes installs all the services, and the end of this block takes them out
        // again. The check after the block relies on that.
        testfakes::FakeServices fakes;
        lodrin::log::LogCapture capture;
        EXPECT_TRUE(missingServices().isEmpty());
        EXPECT_TRUE(checkServicesInstalled());
        EXPECT_EQ(countMessages(capture, "Start-up check"), 0);

        // Two services are taken out while the rest stay, to show that the check names just the
        // missing ones, with one message for each, and answers false.
        uninstallSidebarServices(&fakes.sidebar);
        uninstallAnalyticsServices(&fakes.analytics);
        EXPECT_EQ(missingServices(), QStringList({ "SidebarServices", "AnalyticsServices" }));
        EXPECT_FALSE(checkServicesInstalled());
        EXPECT_EQ(countMessages(capture, "Start-up check: no SidebarServices installed"), 1);
        EXPECT_EQ(countMessages(capture, "Start-up check: no AnalyticsServices installed"), 1);
    }
    // With the fakes gone, all services are missing: eleven, as many as the null objects tested
    // above.
    EXPECT_EQ(missingServices().size(), 11);
}
