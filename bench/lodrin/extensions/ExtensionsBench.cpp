// Discovery cost per bundle, extension start to first reply, and one request round trip.
//
//   bench_lodrin_extensions --benchmark_filter=Discovery   (50, 200 and 400 bundles: per_bundle must stay flat)
#include "FixtureBundles.h"

#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsService.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace lodrin::extensions;

namespace {

struct Root {
    Root()
    {
        setenv("LODRIN_ROOT", (dir.path() + QStringLiteral("/root")).toLocal8Bit().constData(), 1);
        setenv("LODRIN_HOME", (dir.path() + QStringLiteral("/home")).toLocal8Bit().constData(), 1);
        folder = dir.path() + QStringLiteral("/root/System/Library/Morvex/Extensions");
        QDir().mkpath(folder);
    }
    QTemporaryDir dir;
    QString folder;
};

void waitFor(const bool& flag)
{
    while (!flag)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_Discovery(benchmark::State& state)
{
    Root root;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        fixtures::BundleSpec bundleSpec { root.folder, QStringLiteral("Ext%1").arg(i, 4, 10, QLatin1Char('0')),
            QStringLiteral("com.bench.ext%1").arg(i) };
        bundleSpec.settingsAttributes = { { QStringLiteral("hasPersonalities"), true },
            { QStringLiteral("urlSchemes"), QVariantList { QStringLiteral("x-bench") } } };
        fixtures::writeBundle(bundleSpec);
    }
    const ExtensionQuery query(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier));
    for (auto _ : state) {
        const QList<ExtensionIdentity> identities = query.run();
        QList<SettingsExtension> records;
        records.reserve(identities.size());
        for (const ExtensionIdentity& identity : identities)
            records.append(SettingsExtension(identity));
        if (records.size() != count) state.SkipWithError("not every bundle was found");
        benchmark::DoNotOptimize(records);
    }
    state.counters["per_bundle"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Discovery)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// From the request that starts the process to its first answer on the main thread.
void BM_StartToFirstReply(benchmark::State& state)
{
    Root root;
    const QString path
        = fixtures::writeBundle({ root.folder, QStringLiteral("Start"), QStringLiteral("com.bench.start") });
    const SettingsExtension ext = *SettingsExtension::fromBundlePath(path);
    ExtensionProcessManager manager;
    SettingsService service(ext, nullptr, &manager);
    for (auto _ : state) {
        bool done = false;
        service.isAvailable([&](Result<AvailabilityType> r) {
            if (!r.ok()) state.SkipWithError("no answer");
            done = true;
        });
        waitFor(done);
        state.PauseTiming();
        manager.stop(ext.id());
        while (manager.peer(ext.id()))
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstReply)->Unit(benchmark::kMillisecond)->UseRealTime();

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
