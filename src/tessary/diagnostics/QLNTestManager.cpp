#include "QLNTestManager.h"

#include "tessary/center/PPCenter.h"

#include "lodrin/ui/PerformanceTests.h"

#include <utility>

namespace tessary {

using lodrin::ui::PerformanceTest;

QLNTestManager& QLNTestManager::shared()
{
    static auto* instance = new QLNTestManager(PPCenter::shared()); // lives for the process
    return *instance;
}

QLNTestManager::QLNTestManager(PPCenter& center)
    : m_center(center)
{
}

QLNTestManager::~QLNTestManager()
{
    m_launchWait.clear();
    m_cancellables.clear();
}

std::optional<QString> QLNTestManager::currentExtensionID() const
{
    return m_currentTest ? std::optional<QString>(m_currentTest->extensionID) : std::nullopt;
}

void QLNTestManager::runTest(const std::shared_ptr<PerformanceTest>& test)
{
    if (!test || test->hasEnded()) return;
    if (m_currentTest) {
        test->start();
        test->fail(QStringLiteral("Already running a test. Aborting."));
        return;
    }
    if (!launched()) {
        waitForLaunch(test);
        return;
    }
    const QString id = qEnvironmentVariable(extensionIDVariable);
    if (id.isEmpty()) {
        test->start();
        test->fail(QStringLiteral("No extension ID was specified. Aborting."));
        return;
    }
    AppLog::shared().debug(QStringLiteral("Start launchPrefPane for ") + id);
    AppLog::IntervalEnd end
        = AppLog::shared().beginInterval(SignpostType::prefPaneLaunch, QStringLiteral("Launching ") + id);

    // The pane shown at this moment comes at once and is passed over: no test is current yet.
    m_center.currentBundleFinal()
        .publisher()
        .sink([this](const SettingsBundleRef& shown) {
            if (shown) finishedLoading(shown->identifier);
        })
        .store(m_cancellables);
    // The harness ends a test that takes too long.
    test->state()
        .publisher()
        .sink([this, weak = std::weak_ptr(test)](PerformanceTest::State) {
            const auto ended = weak.lock();
            if (!ended || !ended->hasEnded() || !m_currentTest || m_currentTest->test != ended) return;
            endCurrentTest(QStringLiteral("Failed: ") + ended->failureReason().value_or(QString()));
        })
        .store(m_cancellables);
    m_currentTest = QLNTest { test, id, std::move(end) };
    test->start();

    const SettingsBundleRef shown = m_center.currentBundleFinal().get();
    if (shown && shown->identifier == id) {
        // Nothing would publish it again: the pane is shown already.
        finishedLoading(id);
        return;
    }
    if (!m_center.selectBundle(id, nullptr)) {
        const QString reason = QStringLiteral("Extension ") + id + QStringLiteral(" not available");
        if (m_currentTest && m_currentTest->test == test) endCurrentTest(QStringLiteral("Failed: ") + reason);
        test->fail(reason);
    }
}

void QLNTestManager::waitForLaunch(const std::shared_ptr<PerformanceTest>& test)
{
    const bool first = m_waiting.empty();
    m_waiting.push_back(test);
    // A test case that ends meanwhile (the harness's time limit) is no longer waited for.
    test->state()
        .publisher()
        .sink([this, weak = std::weak_ptr(test)](PerformanceTest::State) {
            const auto ended = weak.lock();
            if (ended && !ended->hasEnded()) return;
            std::erase_if(m_waiting, [&](const auto& waiting) { return !waiting || waiting->hasEnded(); });
            if (m_waiting.empty()) m_launchWait.clear();
        })
        .store(m_launchWait);
    if (!first) return;
    // Checked in a later turn after each change of the center; then the tests run in the order they came.
    const auto check = [this] {
        if (!launched()) return;
        const std::vector<std::shared_ptr<PerformanceTest>> waiting = std::exchange(m_waiting, {});
        m_launchWait.clear();
        // A case whose limit passed while it waited is dropped, also when the launch came first in
        // the main queue and its limit's timer has not had its turn yet.
        for (const auto& next : waiting)
            if (!next->endIfTimeLimitPassed()) runTest(next);
    };
    m_center.finishedExtendedAppLaunch().publisher().receiveOnMain().sink(check).store(m_launchWait);
    m_center.objectWillChange().receiveOnMain().sink(check).store(m_launchWait);
}

bool QLNTestManager::launched() const
{
    // The first pane can be hosted before discovery has found the others.
    return m_center.finishedExtendedAppLaunch().get() && m_center.sidebarIsReady();
}

std::shared_ptr<PerformanceTest> QLNTestManager::endCurrentTest(const QString& message)
{
    QLNTest current = std::move(*m_currentTest);
    m_currentTest.reset();
    m_cancellables.clear();
    if (current.signpost) current.signpost(message);
    return current.test;
}

void QLNTestManager::finishedLoading(const QString& loaded)
{
    if (!m_currentTest || m_currentTest->extensionID != loaded) return;
    const std::shared_ptr<PerformanceTest> test = endCurrentTest(QStringLiteral("Finished loading ") + loaded);
    test->finish();
}

} // namespace tessary
