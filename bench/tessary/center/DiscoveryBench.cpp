// Discovery, from the start of the extension query to the end steps that declare the sidebar ready
// for the first time, with 20, 200 and 1000 generated extension bundles (a mix of plain extensions,
// extensions with scenes and legacy identifiers, conditional extensions and personality hosts).
//
//   bench_tessary_center --benchmark_filter=Discovery     (per_bundle must stay flat)
#include "tessary/center/PPCenter.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Trust.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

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

void writeExtension(const QString& folder, int i)
{
    const QString identifier = QStringLiteral("com.bench.ext%1").arg(i);
    const QString path = folder + QStringLiteral("/Ext%1.extension").arg(i, 4, 10, QLatin1Char('0'));
    QVariantMap settings;
    switch (i % 4) {
    case 1:
        settings.insert(QStringLiteral("scenes"),
            QVariantMap { { QStringLiteral("a"), QVariantMap { { QStringLiteral("label"), QStringLiteral("A") } } } });
        settings.insert(QStringLiteral("legacyBundleIdentifier"), QStringLiteral("com.bench.legacy%1").arg(i));
        break;
    case 2:
        settings.insert(QStringLiteral("providesAvailabilityCheck"), true);
        break;
    case 3:
        settings.insert(QStringLiteral("hasPersonalities"), true);
        break;
    default:
        break;
    }
    const QVariantMap manifest {
        { QStringLiteral("LDBundleIdentifier"), identifier },
        { QStringLiteral("LDBundleName"), QStringLiteral("Ext%1").arg(i) },
        { QStringLiteral("LDBundleExecutable"), QStringLiteral("bin/ext") },
        { QStringLiteral("LDExtension"),
            QVariantMap {
                { QStringLiteral("LDExtensionPointIdentifier"), QStringLiteral("com.kelvane.Settings.extension.ui") },
                { QStringLiteral("LDExtensionAttributes"),
                    QVariantMap { { QStringLiteral("SettingsExtensionAttributes"), settings } } } } },
    };
    QDir().mkpath(path + QStringLiteral("/bin"));
    QFile info(path + QStringLiteral("/Info.plist"));
    info.open(QIODevice::WriteOnly);
    info.write(lodrin::plist::writeXml(manifest));
    info.close();
    QFile exe(path + QStringLiteral("/bin/ext"));
    exe.open(QIODevice::WriteOnly);
    exe.write("#!/bin/sh\nexit 0\n");
    exe.close();
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::ExeOther);
}

void BM_Discovery(benchmark::State& state)
{
    Root root;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i)
        writeExtension(root.folder, i);
    qsizetype found = 0;
    for (auto _ : state) {
        tessary::ExtensionMap map { std::optional<QVariantMap>(QVariantMap()) };
        tessary::PPCenter::Options options;
        options.startDiscovery = false;
        options.extensionSearchLocations = QStringList { root.folder };
        options.extensionMap = &map;
        tessary::PPCenter center(options);
        bool done = false;
        center.discoverExtensions([&done] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        found = center.availablePanes.get().size();
        state.PauseTiming();
        lodrin::dispatch::drainMainQueue();
        state.ResumeTiming();
    }
    if (found < count / 2) state.SkipWithError("discovery found too few panes");
    state.counters["per_bundle"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["panes"] = static_cast<double>(found);
}
BENCHMARK(BM_Discovery)->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    ::umask(022);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
