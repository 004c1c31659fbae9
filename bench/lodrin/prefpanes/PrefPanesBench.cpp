// Discovery cost per pane bundle (manifests only) and the preflight of a pane library.
//   bench_prefpanes [--benchmark_filter=...]
// The discovery runs over 50, 200 and 400 generated bundles in a temporary root, so the cost per
// bundle can be checked for linearity.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"
#include "lodrin/prefpanes/Preflight.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace lodrin::prefpanes;

// A root whose "~/Library/PreferencePanes" holds `count` bundles (manifest, a localization and a
// stand-in library: discovery never reads it).
struct Root {
    QTemporaryDir dir;
    explicit Root(int count)
    {
        const QString root = dir.path() + "/root";
        const QString home = dir.path() + "/home";
        QDir().mkpath(root);
        setenv("LODRIN_ROOT", QFile::encodeName(root).constData(), 1);
        setenv("LODRIN_HOME", QFile::encodeName(home).constData(), 1);
        for (int i = 0; i < count; ++i) {
            const QString name = QString("Pane%1").arg(i, 4, 10, QChar('0'));
            const QString bundle = home + "/Library/PreferencePanes/" + name + ".prefPane";
            QDir().mkpath(bundle + "/Resources/en.lproj");
            const QVariantMap manifest { { "LDBundleIdentifier", "bench." + name }, { "LDBundleName", name },
                { "LDBundleVersion", "1.0" }, { "LDBundleExecutable", name + ".so" }, { "LDPrefPaneIconLabel", name } };
            lodrin::plist::writeFileAtomically(bundle + "/Info.plist", lodrin::plist::writeXml(manifest));
            lodrin::plist::writeFileAtomically(bundle + "/Resources/en.lproj/InfoPlist.strings",
                lodrin::plist::writeXml(QVariantMap { { "LDPrefPaneIconLabel", name + " (en)" } }));
            lodrin::plist::writeFileAtomically(bundle + "/" + name + ".so", QByteArray(64, '\0'));
        }
    }
};

void BM_Discovery(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Root root(count);
    for (auto _ : state) {
        LDPrefPanesCenter center;
        bool done = false;
        center.loadPreferencePanes([&] { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (center.orderedPrefPanes().size() != count) {
            state.SkipWithError("not every bundle was found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Discovery)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreflightOwnLibraries(benchmark::State& state)
{
    // This program's own libraries are loaded already: the common case of a pane that needs Qt.
    const QString self = QCoreApplication::applicationFilePath();
    for (auto _ : state) {
        benchmark::DoNotOptimize(preflight(self));
    }
}
BENCHMARK(BM_PreflightOwnLibraries)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
