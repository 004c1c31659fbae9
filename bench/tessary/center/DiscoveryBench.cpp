// Discovery, from the start of the extension query to the end steps that declare the sidebar ready
// for the first time, over roots of 20, 200 and 1000 extensions (the shipped panes and generated ones,
// see bench/README.md), beside its floor in the same run; and start-up to the initial pane hosted.
//
//   bench_tessary_center --benchmark_filter=Discovery
//   bench_tessary_center --benchmark_filter=StartUp
//
// BM_DiscoveryFloor lists the same folders, stats each bundle and reads and parses its Info.plist.
// The query runs on another thread: compare the real-time columns.
#include "tessary/center/PPCenter.h"

#include "BenchRoots.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/security/Trust.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The panes that discovery offered. The account pane is asked for its sidebar items during discovery,
// and its process answers when it is up, before or after discovery ends: the panes of that answer are
// not counted, so that the count is the same in every run.
qsizetype discoveredPanes(const tessary::PPCenter& center)
{
    const QString account = QStringLiteral("com.kelvane.pravell.KelvaneIDSettings");
    const auto& panes = center.availablePanes().get();
    return std::count_if(panes.cbegin(), panes.cend(), [&account](const tessary::SettingsBundleRef& pane) {
        const auto host = pane->personalityHost();
        return !host || host->identifier != account;
    });
}

void BM_Discovery(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const benchsupport::BenchRoot& root = benchsupport::benchRoot(count);
    root.activate();
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder(root.plugInsFolder());
    qsizetype found = 0;
    // Every iteration is a first discovery: no bundle checked before.
    lodrin::security::forgetCheckedBundles();
    for (auto _ : state) {
        tessary::ExtensionMap map { std::optional<QVariantMap>(QVariantMap()) };
        tessary::PPCenter::Options options;
        options.startDiscovery = false;
        options.extensionMap = &map;
        auto center = std::make_unique<tessary::PPCenter>(options);
        bool done = false;
        center->discoverExtensions([&done] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The application keeps its pane center: ending one is no part of discovery.
        state.PauseTiming();
        found = discoveredPanes(*center);
        center.reset();
        lodrin::dispatch::drainMainQueue();
        lodrin::security::forgetCheckedBundles();
        state.ResumeTiming();
    }
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder({});
    if (found < count / 2) state.SkipWithError("discovery found too few panes");
    benchsupport::perBundle(state, count);
    state.counters["panes"] = static_cast<double>(found);
}

void BM_DiscoveryFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    benchsupport::runDiscoveryFloor(state, benchsupport::benchRoot(count).extensionFolders(), ".extension", count);
}

BENCHMARK(BM_Discovery)->Apply(benchsupport::discoverySizes);
BENCHMARK(BM_DiscoveryFloor)->Apply(benchsupport::discoverySizes);

// Start-up of the pane center over a root of N extensions (20 or 200), to the moment when the sidebar
// is ready and the initial pane hosted, whichever comes last. N/0 asks for the initial pane as the
// application does, when start-up begins, so that its extension starts while discovery runs; N/1 asks
// for it only after discovery, which adds the extension's start to discovery's. Counters: sidebar_ms
// (discovery's first readiness) and hosted_ms (the initial pane began hosting), each from the start;
// the extension's start is off the critical path of N/0 while hosted_ms stays below sidebar_ms.
void BM_StartUpToInitialPane(benchmark::State& state)
{
    const bool early = state.range(1) == 0;
    const benchsupport::BenchRoot& root = benchsupport::benchRoot(static_cast<int>(state.range(0)));
    root.activate();
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder(root.plugInsFolder());
    lodrin::security::forgetCheckedBundles();
    double sidebar = 0;
    double hosted = 0;
    for (auto _ : state) {
        tessary::ExtensionMap map { std::optional<QVariantMap>(QVariantMap()) };
        tessary::PPCenter::Options options;
        options.startDiscovery = false;
        options.extensionMap = &map;
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&start] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        auto center = std::make_unique<tessary::PPCenter>(options);
        std::optional<double> sidebarReady;
        center->discoverExtensions([&] {
            sidebarReady = since();
            if (!early) center->makeInitialBundle();
        });
        if (early) center->makeInitialBundle();
        std::optional<double> paneHosted;
        while (!sidebarReady || !paneHosted) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (!paneHosted && center->finishedExtendedAppLaunch().get()) paneHosted = since();
        }
        state.SetIterationTime(std::max(*sidebarReady, *paneHosted) / 1000);
        sidebar += *sidebarReady;
        hosted += *paneHosted;

        // The next start begins without the pane's process and with nothing checked before.
        const QString initial = center->initialBundleID();
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
        center.reset();
        auto& processes = lodrin::extensions::ExtensionProcessManager::shared();
        processes.stop(initial);
        while (processes.peer(initial))
            QCoreApplication::processEvents();
        lodrin::dispatch::drainMainQueue();
        lodrin::security::forgetCheckedBundles();
    }
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder({});
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["sidebar_ms"] = sidebar / iterations;
    state.counters["hosted_ms"] = hosted / iterations;
    state.SetLabel(early ? "initial pane asked for at the start" : "initial pane asked for after discovery");
}

BENCHMARK(BM_StartUpToInitialPane)
    ->ArgsProduct({ { 20, 200 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The roots are made by this process: their owner plays the system's.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    ::umask(022);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
