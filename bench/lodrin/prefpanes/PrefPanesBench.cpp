// Legacy pane discovery (manifests only) over 20, 200 and 1000 bundles beside its floor, and the
// preflight of a pane library.
//
//   bench_prefpanes --benchmark_filter=Discovery
//
// The bundles are made in the system's "/System/Library/PreferencePanes" of a root made as
// bench/README.md says (the root's own legacy panes included in the count). BM_DiscoveryFloor lists the
// same folders, stats each bundle and reads and parses its Info.plist, in the same run: compare the
// real-time columns.
#include "BenchRoots.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"
#include "lodrin/prefpanes/Preflight.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

using namespace lodrin::prefpanes;

QStringList paneFolders()
{
    QStringList folders;
    for (const auto& folder : LDPrefPanesCenter::searchFolders())
        folders << lodrin::paths::toReal(folder.lodrinPath);
    return folders;
}

// The smallest bench root with generated legacy bundles (manifest, a localization and a stand-in
// library that discovery never reads) added until it holds `count` of them in all.
void activateRoot(int count)
{
    static std::map<int, bool> made;
    const benchsupport::BenchRoot& root = benchsupport::benchRoot(count);
    root.activate();
    if (made[count]) return;
    made[count] = true;
    const int existing = benchsupport::readManifests(paneFolders(), ".prefPane");
    const QString folder = lodrin::paths::toReal(QStringLiteral("/System/Library/PreferencePanes"));
    for (int i = existing; i < count; ++i) {
        const QString name = QString("Pane%1").arg(i, 4, 10, QChar('0'));
        const QString bundle = folder + "/" + name + ".prefPane";
        QDir().mkpath(bundle + "/Resources/en.lproj");
        const QVariantMap manifest { { "LDBundleIdentifier", "bench." + name }, { "LDBundleName", name },
            { "LDBundleVersion", "1.0" }, { "LDBundleExecutable", name + ".so" }, { "LDPrefPaneIconLabel", name } };
        lodrin::plist::writeFileAtomically(bundle + "/Info.plist", lodrin::plist::writeXml(manifest));
        lodrin::plist::writeFileAtomically(bundle + "/Resources/en.lproj/InfoPlist.strings",
            lodrin::plist::writeXml(QVariantMap { { "LDPrefPaneIconLabel", name + " (en)" } }));
        lodrin::plist::writeFileAtomically(bundle + "/" + name + ".so", QByteArray(64, '\0'));
    }
}

void BM_Discovery(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    activateRoot(count);
    for (auto _ : state) {
        auto center = std::make_unique<LDPrefPanesCenter>();
        bool done = false;
        center->loadPreferencePanes([&] { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // The application keeps its loader: ending one (and its file watches) is no part of discovery.
        state.PauseTiming();
        const bool complete = center->orderedPrefPanes().size() == count;
        center.reset();
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("not every bundle was found");
            break;
        }
    }
    benchsupport::perBundle(state, count);
}

void BM_DiscoveryFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    activateRoot(count);
    benchsupport::runDiscoveryFloor(state, paneFolders(), ".prefPane", count);
}

BENCHMARK(BM_Discovery)->Apply(benchsupport::discoverySizes);
BENCHMARK(BM_DiscoveryFloor)->Apply(benchsupport::discoverySizes);

void BM_PreflightOwnLibraries(benchmark::State& state)
{
    // This program's own libraries are loaded already: the common case of a pane that needs Qt.
    const QString self = QCoreApplication::applicationFilePath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(preflight(self));
    }
}
BENCHMARK(BM_PreflightOwnLibraries)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
