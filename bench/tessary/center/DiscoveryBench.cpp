// Discovery, from the start of the extension query to the end steps that declare the sidebar ready
// for the first time, over roots of 20, 200 and 1000 extensions (the shipped panes and generated ones,
// see bench/README.md), beside its floor in the same run.
//
//   bench_tessary_center --benchmark_filter=Discovery
//
// BM_DiscoveryFloor lists the same folders, stats each bundle and reads and parses its Info.plist.
// The query runs on another thread: compare the real-time columns.
#include "tessary/center/PPCenter.h"

#include "BenchRoots.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/security/Trust.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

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
