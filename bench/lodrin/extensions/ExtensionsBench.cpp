// The extension query over roots of 20, 200 and 1000 extensions beside its floor, extension start to
// first reply, and one request round trip.
//
//   bench_lodrin_extensions --benchmark_filter=Discovery
//
// BM_Discovery is the query with the records made from it; BM_DiscoveryFloor lists the same folders,
// stats each bundle and reads and parses its Info.plist, in the same run. Compare the real-time columns.
#include "BenchRoots.h"
#include "FixtureBundles.h"
#include "TempDir.h"

#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsService.h"
#include "lodrin/security/Trust.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

using namespace lodrin::extensions;

namespace {

// A temporary root whose system extensions folder receives the benchmark's bundles.
struct Root {
    testsupport::TempRoot root;
    const QString folder = root.mkdir(QStringLiteral("/System/Library/Morvex/Extensions"));
};

void waitFor(const bool& flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_Discovery(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const benchsupport::BenchRoot& root = benchsupport::benchRoot(count);
    root.activate();
    ExtensionQuery::setApplicationPlugInsFolder(root.plugInsFolder());
    const ExtensionQuery query(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier));
    for (auto _ : state) {
        // Every iteration is a first discovery: no bundle checked before.
        state.PauseTiming();
        lodrin::security::forgetCheckedBundles();
        state.ResumeTiming();
        const QList<ExtensionIdentity> identities = query.run();
        QList<SettingsExtension> records;
        records.reserve(identities.size());
        for (const ExtensionIdentity& identity : identities)
            records.append(SettingsExtension(identity));
        if (records.size() != count) state.SkipWithError("not every bundle was found");
        benchmark::DoNotOptimize(records);
    }
    ExtensionQuery::setApplicationPlugInsFolder({});
    benchsupport::perBundle(state, count);
}

void BM_DiscoveryFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    benchsupport::runDiscoveryFloor(state, benchsupport::benchRoot(count).extensionFolders(), ".extension", count);
}

BENCHMARK(BM_Discovery)->Apply(benchsupport::discoverySizes);
BENCHMARK(BM_DiscoveryFloor)->Apply(benchsupport::discoverySizes);

// From the request that starts the process to its first answer on the main thread, for three
// executables: the test extension (the SDK, QtCore), a shipped pane (the generic executable: the SDK and
// its definition) and a program without Qt that only speaks the handshake (the floor).
void BM_StartToFirstReply(benchmark::State& state)
{
    Root root;
    QString path;
    switch (state.range(0)) {
    case 0:
        path = fixtures::writeBundle({ root.folder, QStringLiteral("Start"), QStringLiteral("com.bench.start") });
        break;
    case 1:
        benchsupport::benchRoot(20).activate();
        path = benchsupport::benchRoot(20).root + QStringLiteral("/System/Library/Morvex/Extensions/Battery.extension");
        break;
    default: {
        path = fixtures::writeBundle({ root.folder, QStringLiteral("Plain"), QStringLiteral("com.bench.plain") });
        const QString executable = path + QStringLiteral("/bin/test-extension");
        QFile::remove(executable);
        QFile::copy(QStringLiteral(PLAIN_EXTENSION_PATH), executable);
        break;
    }
    }
    const std::optional<SettingsExtension> ext = SettingsExtension::fromBundlePath(path);
    if (!ext) {
        state.SkipWithError("no extension");
        return;
    }
    ExtensionProcessManager manager;
    SettingsService service(*ext, nullptr, &manager);
    for (auto _ : state) {
        bool done = false;
        service.isAvailable([&](Result<AvailabilityType> r) {
            if (!r.ok()) state.SkipWithError("no answer");
            done = true;
        });
        waitFor(done);
        state.PauseTiming();
        manager.stop(ext->id());
        while (manager.peer(ext->id()))
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) == 0 ? "sdk" : state.range(0) == 1 ? "shipped pane" : "plain (floor)");
}
BENCHMARK(BM_StartToFirstReply)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTrip(benchmark::State& state)
{
    Root root;
    const QString path
        = fixtures::writeBundle({ root.folder, QStringLiteral("Trip"), QStringLiteral("com.bench.trip") });
    const SettingsExtension ext = *SettingsExtension::fromBundlePath(path);
    ExtensionProcessManager manager;
    SettingsService service(ext, nullptr, &manager);
    bool warm = false;
    service.isAvailable([&](Result<AvailabilityType>) { warm = true; });
    waitFor(warm);
    for (auto _ : state) {
        bool done = false;
        service.getSidebarItems([&](Result<QList<SidebarItem>> r) {
            if (!r.ok()) state.SkipWithError("no answer");
            done = true;
        });
        waitFor(done);
    }
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
