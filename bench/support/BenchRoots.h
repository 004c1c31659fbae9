#pragma once
// What the discovery benchmarks share: system roots with many settings extensions, made the way
// scripts/make-bench-root.sh makes them, and the floor every discovery figure stands beside.
//
// A root of N extensions is a copy of the staged default root plus generated panes (the pane
// assembler's "bench-root"), made once per process in a temporary folder. The default root ships more
// panes than the smallest size: a root smaller than that holds the application's own pane and the first
// shipped panes by name.
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace benchsupport {

struct BenchRoot {
    QString root; // the system root (LODRIN_ROOT)
    QString home; // an empty home folder (LODRIN_HOME)
    int extensions = 0;

    // Points lodrin::paths at this root and home (LODRIN_ROOT, LODRIN_HOME).
    void activate() const;
    // The real folders the extension query searches, in its order: the system's extensions, the
    // application bundle's PlugIns folder, "/Library/..." and "~/Library/...".
    QStringList extensionFolders() const;
    // The application bundle's PlugIns folder (where the General pane lives).
    QString plugInsFolder() const;
};

// The root of `count` extensions, made on first use (aborts the benchmark program when it cannot).
const BenchRoot& benchRoot(int count);

// The floor of discovery: lists the folders for entries with the suffix (".extension", ".prefPane"),
// stats each bundle, reads its Info.plist by its size and parses it as a property list, with nothing
// but POSIX calls and the property-list parser. Answers the number of manifests parsed.
int readManifests(const QStringList& folders, const char* suffix);

// The sizes of the discovery benchmarks (20, 200 and 1000), in milliseconds of real time.
void discoverySizes(benchmark::internal::Benchmark* benchmark);
// The counter "per_bundle": real time per bundle.
void perBundle(benchmark::State& state, int count);
// The body of a floor benchmark: readManifests() over the folders, which must find `count` manifests.
void runDiscoveryFloor(benchmark::State& state, const QStringList& folders, const char* suffix, int count);

} // namespace benchsupport
