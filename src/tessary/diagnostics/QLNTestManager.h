#pragma once
// QLNTestManager: the application's performance test "LaunchPrefPane", which opens one pane and
// measures its launch. A harness runs it through the toolkit's performance-test hook (the URL
// "qlntest:LaunchPrefPane" opened in the running application, lodrin/ui/PerformanceTests.h), with the
// pane's identifier in the application's environment variable "EXTENSION_ID"; the sidebar view
// registers the test and hands its test case to runTest().
//
// A run waits until the first pane has begun hosting (the center's finishedExtendedAppLaunch()) and
// the center has found the panes (sidebarIsReady(): the first pane may be hosted before), then opens
// the pane through the pane center and finishes the test case when the center shows that
// pane (currentBundleFinal()). The launch is bracketed by the application log's signpost interval
// "PrefPaneLaunch", begun with "Launching <pane>" and ended with "Finished loading <pane>".
//
// Failures, each ending the test case with its reason: a test while another runs ("Already running a
// test. Aborting."; the running one goes on), no "EXTENSION_ID" ("No extension ID was specified.
// Aborting."), a pane the center cannot select ("Extension <pane> not available"). A pane that is
// shown already finishes at once. The application sets no time limit; the harness's (the hook's)
// does: however a test case ends, the manager ends its interval (with "Failed: <reason>" when the
// pane did not finish loading), drops what it was waiting for and is free for the next test.
//
// Main thread; one shared instance for the application.
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/reactive/Reactive.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace lodrin::ui {
class PerformanceTest;
}

namespace tessary {

class PPCenter;

class QLNTestManager {
public:
    static inline const QString testName = QStringLiteral("LaunchPrefPane");
    static constexpr const char* extensionIDVariable = "EXTENSION_ID";

    // The application's manager, over the shared pane center; made on first use.
    static QLNTestManager& shared();

    explicit QLNTestManager(PPCenter& center);
    ~QLNTestManager();
    QLNTestManager(const QLNTestManager&) = delete;
    QLNTestManager& operator=(const QLNTestManager&) = delete;

    void runTest(const std::shared_ptr<lodrin::ui::PerformanceTest>& test);
    // The center shows the pane `loaded`: finishes the test of that pane.
    void finishedLoading(const QString& loaded);

    // The pane under test; none while no test runs (also while a test waits for the launch).
    std::optional<QString> currentExtensionID() const;

private:
    struct QLNTest {
        std::shared_ptr<lodrin::ui::PerformanceTest> test;
        QString extensionID;
        AppLog::IntervalEnd signpost;
    };

    // Whether the first pane has begun hosting and the center has found the panes.
    bool launched() const;
    void waitForLaunch(const std::shared_ptr<lodrin::ui::PerformanceTest>& test);
    // Ends the running test's interval with `message` and returns to idle; the test case is the caller's.
    std::shared_ptr<lodrin::ui::PerformanceTest> endCurrentTest(const QString& message);

    PPCenter& m_center;
    std::optional<QLNTest> m_currentTest;
    // What the running test waits for (the pane shown, the end of its test case).
    lodrin::reactive::CancellableSet m_cancellables;
    // Tests that came before the first pane was hosted, in order, and what they wait for.
    std::vector<std::shared_ptr<lodrin::ui::PerformanceTest>> m_waiting;
    lodrin::reactive::CancellableSet m_launchWait;
};

} // namespace tessary
