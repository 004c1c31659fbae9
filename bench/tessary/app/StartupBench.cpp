// Whole-process start-up: the real tessary program from exec to its window mapped, its sidebar
// populated and the first pane's page drawn (its signposts), on the default root without and with the
// sidebar cache and on generated roots of 200 and 1000 panes; beside it, the floor: a bare Qt Widgets
// window program from exec to its window drawn. Both run on a virtual X display (Xvfb) when one can be
// started, offscreen otherwise. Each start also reads the private memory of the program and, for
// Tessary, of each extension process it started, once they have been idle for a second.
//
// Figures are manual times (from exec to the first page drawn, or to the bare window drawn); the other
// milestones and the memory are counters.
//
// A pane launched in the running application through the performance-test hook: Tessary started with
// the harness URL "qlntest:LaunchPrefPane" and EXTENSION_ID naming a pane that is not the initial one;
// the figure is its "PrefPaneLaunch" interval, from "Launching <pane>" to "Finished loading <pane>"
// (the pane's extension started and the pane hosted). The floor: the bare window started the same way,
// replacing its text with a page of ten rows and drawing it.
#include "BenchRoots.h"
#include "MapWatcher.h"
#include "ProcessProbe.h"
#include "Rounds.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

using namespace testsupport;
using benchsupport::loadAverage;
using benchsupport::median;
using benchsupport::rounds;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kTessary = QStringLiteral(TESSARY_EXECUTABLE);
const QString kBareWindow = QStringLiteral(TESSARY_BARE_WINDOW);
constexpr int kLimitMs = 120000;
// How long nothing may change in the window for its content to count as settled, and how long after
// the first page a start is given to settle.
constexpr int kQuietMs = 500;
constexpr int kSettleLimitMs = 15000;
// The pane launched through the hook, and the harness's time limit for it.
const QString kLaunchedPane = QStringLiteral("com.kelvane.Displays-Settings.extension");
const QString kLaunchTest = QStringLiteral("qlntest:LaunchPrefPane?timeLimit=60");

VirtualDisplay* display()
{
    static const std::unique_ptr<VirtualDisplay> instance = VirtualDisplay::start();
    return instance.get();
}

// The window-map watcher on the virtual display; none offscreen.
benchsupport::MapWatcher* mapWatcher()
{
    static const std::unique_ptr<benchsupport::MapWatcher> instance
        = display() ? benchsupport::MapWatcher::start(display()->name().toStdString()) : nullptr;
    return instance.get();
}

PrivateSessionBus* bus()
{
    static const std::unique_ptr<PrivateSessionBus> instance = PrivateSessionBus::start();
    return instance.get();
}

// The root of a size: the staged default root, or a generated one (made once per run, or taken from
// TESSARY_BENCH_ROOTS; bench/README.md).
QString rootOf(int panes)
{
    return panes == 0 ? kStagedRoot : benchsupport::benchRoot(panes).root;
}

struct Start {
    double windowMs = -1;
    double sidebarMs = -1;
    double paneMs = -1;
    // The content settled: the last frame that changed the sidebar's rows or first drew the page, with
    // a quiet period after it (kQuietMs).
    double settledMs = -1;
    // The same with only the frames that changed rows inside or above the sidebar's viewport: the
    // content the user sees settled.
    double settledInViewMs = -1;
    // Seen from outside: the top-level window mapped and first exposed on the display.
    double mappedOutsideMs = -1;
    double exposedOutsideMs = -1;
    qint64 privateKiB = 0;
    QList<qint64> extensionKiB;
    // The pane launched through the hook: its interval, and the test's end.
    double launchMs = -1;
    QString launchTestEnd;
};

// What a start is asked to do beyond starting.
struct StartOptions {
    // Run the pane-launch test through the hook, and wait for it.
    bool launchPane = false;
    // Read the memory after a second of idleness.
    bool memory = true;
    // Runs before the program is ended.
    std::function<void()> beforeEnd;
};

double since(qint64 startNs, const std::optional<Signpost>& signpost)
{
    return signpost ? double(signpost->timestampNs - startNs) / 1e6 : -1;
}

std::optional<Signpost> event(const QList<Signpost>& signposts, const char* message)
{
    return findSignpost(signposts, QStringLiteral("AppLaunch"), QStringLiteral("event"), QLatin1String(message));
}

std::optional<Signpost> launchTestEnd(const QList<Signpost>& signposts)
{
    return findSignpost(signposts, QStringLiteral("LaunchPrefPane"), QStringLiteral("end"));
}

// The last change of the window's content: the first page drawn (`drawn`: its signpost) or the last
// frame that changed the sidebar's rows (`changed`: the signpost of such frames), whichever came
// later; 0 before the page.
qint64 lastContentChange(const QList<Signpost>& signposts, const char* drawn, const char* changed = "sidebar changed")
{
    const auto page = event(signposts, drawn);
    if (!page) return 0;
    qint64 last = page->timestampNs;
    for (const Signpost& signpost : signposts)
        if (signpost.name == QLatin1String("AppLaunch") && signpost.message == QLatin1String(changed))
            last = std::max(last, signpost.timestampNs);
    return last;
}

// The "PrefPaneLaunch" interval of a launch through the hook, in ms; -1 until it has both ends.
double launchInterval(const QList<Signpost>& signposts)
{
    const auto begin = std::find_if(signposts.cbegin(), signposts.cend(), [](const Signpost& s) {
        return s.name == QLatin1String("PrefPaneLaunch") && s.kind == QLatin1String("begin")
            && s.message.startsWith(QLatin1String("Launching "));
    });
    if (begin == signposts.cend()) return -1;
    const QString loaded = QStringLiteral("Finished loading ") + begin->message.mid(10);
    const auto end = findSignpost(signposts, QStringLiteral("PrefPaneLaunch"), QStringLiteral("end"), loaded);
    return end ? double(end->timestampNs - begin->timestampNs) / 1e6 : -1;
}

// Starts a program once in `home`, waits for its signposts, reads its memory, and ends it.
std::optional<Start> startOnce(const QString& program, const QString& root, const QString& home, bool isTessary,
    QString* error, const StartOptions& options = {})
{
    const QString signposts = home + QStringLiteral("/signposts.jsonl");
    QFile::remove(signposts);
    QDir().mkpath(home + QStringLiteral("/runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys())
        if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))) environment.remove(key);
    environment.insert(QStringLiteral("LODRIN_ROOT"), root);
    environment.insert(QStringLiteral("LODRIN_HOME"), home);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("LODRIN_SIGNPOSTS"), signposts);
    environment.insert(QStringLiteral("LODRIN_LOG_LEVEL"), QStringLiteral("error"));
    if (bus()) environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus()->address());
    if (options.launchPane) environment.insert(QStringLiteral("EXTENSION_ID"), kLaunchedPane);
    if (display()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display()->name());
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 startNs = monotonicNanoseconds();
    process.start(program, options.launchPane ? QStringList { kLaunchTest } : QStringList {});
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("could not start ") + program;
        return std::nullopt;
    }

    Start start;
    const char* last = isTessary ? "pane drawn" : "window drawn";
    QList<Signpost> written;
    QElapsedTimer waited;
    waited.start();
    std::optional<qint64> lastSeenAt;
    // The last change of the content so far (the first page drawn, a frame that changed the sidebar's
    // rows), on the signposts' clock.
    qint64 changedNs = 0;
    while (waited.elapsed() < kLimitMs && process.state() == QProcess::Running) {
        written = readSignposts(signposts);
        if (!lastSeenAt && event(written, last)) lastSeenAt = waited.elapsed();
        changedNs = lastContentChange(written, last);
        // Tessary's sidebar may be drawn after its first page; it is given a few seconds more.
        const bool populated = lastSeenAt
            && (!isTessary || event(written, "sidebar populated") || waited.elapsed() - *lastSeenAt > 5000);
        const bool quiet = lastSeenAt
            && (monotonicNanoseconds() - changedNs > qint64(kQuietMs) * 1000000
                || waited.elapsed() - *lastSeenAt > kSettleLimitMs);
        if (populated && quiet && (!options.launchPane || launchTestEnd(written))) break;
        QThread::msleep(5);
    }
    start.windowMs = since(startNs, event(written, "window mapped"));
    start.sidebarMs = since(startNs, event(written, "sidebar populated"));
    start.paneMs = since(startNs, event(written, last));
    if (changedNs) start.settledMs = double(changedNs - startNs) / 1e6;
    if (const qint64 inViewNs = lastContentChange(written, last, "sidebar changed in view"))
        start.settledInViewMs = double(inViewNs - startNs) / 1e6;
    if (mapWatcher())
        if (const auto seen = mapWatcher()->firstMappedSince(startNs)) {
            start.mappedOutsideMs = double(seen->mappedNs - startNs) / 1e6;
            if (seen->exposedNs) start.exposedOutsideMs = double(*seen->exposedNs - startNs) / 1e6;
        }
    start.launchMs = launchInterval(written);
    if (const auto end = launchTestEnd(written)) start.launchTestEnd = end->message;

    const qint64 pid = process.processId();
    if (options.memory) {
        // Idle for a second, then the memory of the program and its extension processes.
        QThread::msleep(1000);
        start.privateKiB = privateMemoryKiB(pid).value_or(0);
        if (isTessary)
            for (const qint64 child : childProcesses(pid))
                if (const auto kib = privateMemoryKiB(child)) start.extensionKiB.append(*kib);
    }
    if (options.beforeEnd) options.beforeEnd();

    ::kill(pid_t(pid), SIGTERM);
    if (!process.waitForFinished(20000)) process.kill();
    if (start.paneMs < 0) {
        *error = QStringLiteral("no \"%1\" signpost within the time limit").arg(QLatin1String(last));
        return std::nullopt;
    }
    if (options.launchPane && (start.launchTestEnd != QLatin1String("finished") || start.launchMs < 0)) {
        *error = start.launchTestEnd.isEmpty()
            ? QStringLiteral("the pane-launch test did not end within the time limit")
            : QStringLiteral("the pane-launch test ended: ") + start.launchTestEnd;
        return std::nullopt;
    }
    return start;
}

bool hasSidebarCache(const QString& home)
{
    // It lies in the hidden cache folder of the home.
    QDirIterator it(home, { QStringLiteral("com.kelvane.tessary.usercache") }, QDir::Files | QDir::Hidden,
        QDirIterator::Subdirectories);
    return it.hasNext();
}

void report(benchmark::State& state, const QList<Start>& starts, bool isTessary)
{
    const auto mean = [&](auto field) {
        double sum = 0;
        for (const Start& s : starts)
            sum += field(s);
        return starts.isEmpty() ? 0.0 : sum / double(starts.size());
    };
    state.counters["window_ms"] = mean([](const Start& s) { return s.windowMs; });
    state.counters["drawn_ms"] = mean([](const Start& s) { return s.paneMs; });
    state.counters["private_kib"] = mean([](const Start& s) { return double(s.privateKiB); });
    if (!isTessary) return;
    state.counters["sidebar_ms"] = mean([](const Start& s) { return s.sidebarMs; });
    double largest = 0;
    double total = 0;
    int count = 0;
    for (const Start& s : starts)
        for (const qint64 kib : s.extensionKiB) {
            largest = std::max(largest, double(kib));
            total += double(kib);
            ++count;
        }
    state.counters["extensions"] = starts.isEmpty() ? 0 : double(count) / double(starts.size());
    state.counters["ext_private_kib_mean"] = count ? total / count : 0;
    state.counters["ext_private_kib_max"] = largest;
}

void BM_BareWindow(benchmark::State& state)
{
    QList<Start> starts;
    for (auto _ : state) {
        QTemporaryDir home;
        QString error;
        const auto start = startOnce(kBareWindow, kStagedRoot, home.path(), false, &error);
        if (!start) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(start->paneMs / 1000.0);
        starts.append(*start);
    }
    report(state, starts, false);
}

// range(0): panes in the root (0: the default root); range(1): 1 starts from the sidebar cache of a
// first start in the same home.
void BM_Tessary(benchmark::State& state)
{
    const QString root = rootOf(int(state.range(0)));
    const bool warm = state.range(1) == 1;
    QTemporaryDir warmHome;
    QString error;
    if (warm) {
        // The first start writes the sidebar cache two seconds after its sidebar settled.
        StartOptions first;
        first.beforeEnd = [&] {
            QElapsedTimer waited;
            waited.start();
            while (!hasSidebarCache(warmHome.path()) && waited.elapsed() < 15000)
                QThread::msleep(50);
        };
        const bool started = startOnce(kTessary, root, warmHome.path(), true, &error, first).has_value();
        if (!started) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.counters["cache"] = hasSidebarCache(warmHome.path()) ? 1 : 0;
    }
    QList<Start> starts;
    for (auto _ : state) {
        QTemporaryDir coldHome;
        const auto start = startOnce(kTessary, root, warm ? warmHome.path() : coldHome.path(), true, &error);
        if (!start) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(start->paneMs / 1000.0);
        starts.append(*start);
    }
    report(state, starts, true);
}

// A pane launched through the hook in the running application (isTessary), or the bare window's page
// (the floor); each start in a new home on the default root.
void launchThroughHook(benchmark::State& state, bool isTessary)
{
    StartOptions options;
    options.launchPane = true;
    options.memory = false;
    double fromExec = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        QString error;
        const auto start
            = startOnce(isTessary ? kTessary : kBareWindow, kStagedRoot, home.path(), isTessary, &error, options);
        if (!start) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        state.SetIterationTime(start->launchMs / 1000.0);
        fromExec += start->paneMs;
    }
    state.counters["first_drawn_ms"] = fromExec / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_PaneLaunchThroughHook(benchmark::State& state)
{
    launchThroughHook(state, true);
}

void BM_BarePageLaunch(benchmark::State& state)
{
    launchThroughHook(state, false);
}

// ---------------------------------------------------------------------------------------------
// Interleaved rounds: each round starts the bare window and every Tessary start once, in an order that
// turns with the round, so that the load of the machine falls on all of them alike; each figure of a
// round is divided by the bare window's of the same round, and the median of those ratios is reported.

struct Variant {
    const char* name;
    int panes = 0; // 0: the default root; -1: the bare window
    bool cache = false;
    // Tessary of the other build (TESSARY_BENCH_BEFORE), on that build's root (its default root, or
    // the root of this many panes it left in its bench-roots folder).
    bool before = false;
};

const Variant kAllVariants[] = {
    { "bare40", -1, false },
    { "default_cold", 0, false },
    { "default_cache", 0, true },
    { "panes200_cold", 200, false },
    { "panes1000_cold", 1000, false },
    { "before_cold", 0, false, true },
    { "before_cache", 0, true, true },
    { "before_panes1000_cold", 1000, false, true },
};

// The build folder of another build whose tessary runs beside this one's (a build before a change);
// empty: none.
QString beforeBuild()
{
    return qEnvironmentVariable("TESSARY_BENCH_BEFORE");
}

// The starts of a round: bare40 and those TESSARY_BENCH_VARIANTS names (comma-separated; all when
// unset), the other build's only with TESSARY_BENCH_BEFORE.
std::vector<Variant> variants()
{
    const QStringList chosen
        = qEnvironmentVariable("TESSARY_BENCH_VARIANTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<Variant> result;
    for (const Variant& variant : kAllVariants) {
        if (variant.before && beforeBuild().isEmpty()) continue;
        if (variant.panes < 0 || chosen.isEmpty() || chosen.contains(QLatin1String(variant.name)))
            result.push_back(variant);
    }
    return result;
}

void BM_StartupRounds(benchmark::State& state)
{
    const std::vector<Variant> kVariants = variants();
    const int variantCount = int(kVariants.size());
    const auto programOf = [](const Variant& variant) {
        if (variant.panes < 0) return kBareWindow;
        return variant.before ? beforeBuild() + QStringLiteral("/src/tessary/tessary") : kTessary;
    };
    const auto rootOfVariant = [](const Variant& variant) {
        if (variant.before)
            return beforeBuild()
                + (variant.panes > 0 ? QStringLiteral("/bench-roots/%1").arg(variant.panes) : QStringLiteral("/root"));
        return variant.panes < 0 ? kStagedRoot : rootOf(variant.panes);
    };
    // A home per cached variant whose sidebar cache a first, untimed start wrote.
    std::vector<std::unique_ptr<QTemporaryDir>> cacheHomes(variantCount);
    QString error;
    for (int v = 0; v < variantCount; ++v) {
        if (!kVariants[v].cache) continue;
        cacheHomes[v] = std::make_unique<QTemporaryDir>();
        const QString home = cacheHomes[v]->path();
        StartOptions first;
        first.memory = false;
        first.beforeEnd = [&] {
            QElapsedTimer waited;
            waited.start();
            while (!hasSidebarCache(home) && waited.elapsed() < 15000)
                QThread::msleep(50);
        };
        if (!startOnce(programOf(kVariants[v]), rootOfVariant(kVariants[v]), home, true, &error, first)
            || !hasSidebarCache(home)) {
            state.SkipWithError("the first start wrote no sidebar cache");
            return;
        }
    }

    // Per variant, per measure, per round.
    enum Measure { drawn, settled, inView, mapped, measureCount };
    const char* measureNames[] = { "drawn", "settled", "inview", "mapped" };
    std::vector<std::array<QList<double>, measureCount>> values(variantCount);
    std::vector<std::array<QList<double>, measureCount>> ratios(variantCount);
    const QString loadBefore = loadAverage();
    StartOptions options;
    options.memory = false;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            std::vector<std::optional<Start>> starts(variantCount);
            for (int turn = 0; turn < variantCount; ++turn) {
                const int v = (turn + round) % variantCount;
                const Variant& variant = kVariants[v];
                const bool isTessary = variant.panes >= 0;
                QTemporaryDir coldHome;
                const QString home = variant.cache ? cacheHomes[v]->path() : coldHome.path();
                starts[v] = startOnce(programOf(variant), rootOfVariant(variant), home, isTessary, &error, options);
                if (!starts[v]) {
                    state.SkipWithError(
                        (QLatin1String(variant.name) + QStringLiteral(": ") + error).toStdString().c_str());
                    return;
                }
            }
            const auto measures = [](const Start& s) {
                return std::array<double, measureCount> { s.paneMs, s.settledMs, s.settledInViewMs, s.mappedOutsideMs };
            };
            const auto floor = measures(*starts[0]);
            for (int v = 0; v < variantCount; ++v) {
                const auto figures = measures(*starts[v]);
                for (int m = 0; m < measureCount; ++m) {
                    if (figures[m] < 0) continue;
                    values[v][m].append(figures[m]);
                    if (floor[m] > 0) ratios[v][m].append(figures[m] / floor[m]);
                }
            }
        }
        // The first Tessary start's (default_cold unless TESSARY_BENCH_VARIANTS leaves it out).
        if (variantCount > 1) state.SetIterationTime(median(values[1][drawn]) / 1000.0);
    }

    std::printf("\nStart-up, %d interleaved rounds (load before %s, after %s); ms from exec: min / median / max;\n"
                "ratio: median (min-max) of the per-round ratios to bare40 of the same round\n",
        rounds(), qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("%-15s %-8s %-26s %s\n", "start", "measure", "ms", "ratio");
    for (int v = 0; v < variantCount; ++v) {
        for (int m = 0; m < measureCount; ++m) {
            QList<double> sorted = values[v][m];
            if (sorted.isEmpty()) continue;
            std::sort(sorted.begin(), sorted.end());
            QList<double> r = ratios[v][m];
            std::sort(r.begin(), r.end());
            std::printf("%-15s %-8s %7.1f / %7.1f / %7.1f  %5.2f (%4.2f-%4.2f)\n", kVariants[v].name, measureNames[m],
                sorted.first(), median(sorted), sorted.last(), median(r), r.isEmpty() ? 0 : r.first(),
                r.isEmpty() ? 0 : r.last());
            state.counters[std::string(kVariants[v].name) + "_" + measureNames[m] + "_ms"] = median(sorted);
            if (v > 0) state.counters[std::string(kVariants[v].name) + "_" + measureNames[m] + "_ratio"] = median(r);
        }
    }
    std::fflush(stdout);
}

} // namespace

BENCHMARK(BM_StartupRounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PaneLaunchThroughHook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BarePageLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Tessary)
    ->ArgNames({ "panes", "cache" })
    ->Args({ 0, 0 })
    ->Args({ 0, 1 })
    ->Args({ 200, 0 })
    ->Args({ 200, 1 })
    ->Args({ 1000, 0 })
    ->Args({ 1000, 1 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!display()) std::printf("Xvfb is not installed: the programs run offscreen\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
