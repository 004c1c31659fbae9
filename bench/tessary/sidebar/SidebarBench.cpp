// The sidebar model over the benchmark roots of 200 and 1000 extensions (cmake --build build --target
// bench_root_200 bench_root_1000; another place with TESSARY_BENCH_ROOTS), each figure beside a floor
// measured in the same run:
//
//   FromDiscovery/<n>        a new pane center, sidebar cache (no file) and view model, until discovery
//                            has offered its panes and the rows are in the sidebar
//     DiscoveryFloor/<n>     the same bundle folders listed, each bundle stat()ed and its Info.plist
//                            read and parsed by a minimal loop
//   FromCache/<n>            a new cache that reads the file a first run wrote, a pane center that has
//                            not discovered anything, and the view model, until the rows are in the
//                            sidebar (the first sidebar of a start)
//     CacheFloor/<n>         the same cache file read and parsed, and the bundle folders listed and
//                            stat()ed (what checking the cache against the installed bundles needs)
//   Keystroke/1000           filterSidebarList() with a text, through an index that answers at once with
//                            a title and two anchors of every pane, until the results are in the Qt item
//                            model the view shows; the texts alternate, so every keystroke changes rows
//     KeystrokeFloor/1000    the same hits grouped by pane in a hash and the panes sorted by label
//
// Wall time throughout (->UseRealTime(): discovery's query runs on another thread). The "rows" counter
// is the number of rows shown. Log output is limited to errors.
#include "tessary/center/PPCenter.h"
#include "tessary/sidebar/Cache.h"
#include "tessary/sidebar/SidebarItemModel.h"
#include "tessary/sidebar/SidebarNeighbours.h"
#include "tessary/sidebar/SidebarViewModel.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/ExtensionQuery.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;

namespace {

const QString kPlugIns = QStringLiteral("/System/Applications/Tessary.app/PlugIns");

// The benchmark root of n extensions, made current (LODRIN_ROOT); empty when it is not there.
QString useRoot(int n)
{
    const QByteArray place = qgetenv("TESSARY_BENCH_ROOTS");
    const QString roots = place.isEmpty() ? QStringLiteral(TESSARY_BENCH_ROOTS) : QFile::decodeName(place);
    const QString root = roots + QLatin1Char('/') + QString::number(n);
    if (!QFileInfo(root + kPlugIns).isDir()) return QString();
    setenv("LODRIN_ROOT", QFile::encodeName(root).constData(), 1);
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder(root + kPlugIns);
    return root;
}

bool skipWithoutRoot(benchmark::State& state, const QString& root)
{
    if (!root.isEmpty()) return false;
    state.SkipWithError("no benchmark root: cmake --build build --target bench_root_200 bench_root_1000");
    return true;
}

int shownRows(const SidebarViewModel& model)
{
    int rows = 0;
    for (const auto& section : model.shownList()) {
        rows += int(std::count_if(section->content().cbegin(), section->content().cend(),
            [](const PPSiderbarItemRef& row) { return row->isAvailable(); }));
    }
    return rows;
}

PPCenter::Options centerOptions()
{
    PPCenter::Options options;
    options.startDiscovery = false;
    return options;
}

SidebarCache::Options cacheOptions(const QString& folder)
{
    SidebarCache::Options options;
    options.folder = folder;
    return options;
}

void discover(PPCenter& center)
{
    bool done = false;
    center.discoverExtensions([&done] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    lodrin::dispatch::drainMainQueue();
}

// Everything a sidebar needs, made and dropped together.
struct Sidebar {
    explicit Sidebar(const QString& cacheFolder)
        : center(std::make_unique<PPCenter>(centerOptions()))
        , cache(std::make_unique<SidebarCache>(cacheOptions(cacheFolder)))
        , model(std::make_unique<SidebarViewModel>(*center, *cache))
    {
    }
    ~Sidebar()
    {
        model.reset();
        cache.reset();
        center.reset();
        lodrin::dispatch::drainMainQueue();
    }
    std::unique_ptr<PPCenter> center;
    std::unique_ptr<SidebarCache> cache;
    std::unique_ptr<SidebarViewModel> model;
};

void BM_FromDiscovery(benchmark::State& state)
{
    const QString root = useRoot(int(state.range(0)));
    if (skipWithoutRoot(state, root)) return;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        state.ResumeTiming();
        auto sidebar = std::make_unique<Sidebar>(folder.path() + "/cache");
        discover(*sidebar->center);
        rows = shownRows(*sidebar->model);
        state.PauseTiming();
        sidebar.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}

void BM_DiscoveryFloor(benchmark::State& state)
{
    const QString root = useRoot(int(state.range(0)));
    if (skipWithoutRoot(state, root)) return;
    int bundles = 0;
    for (auto _ : state) {
        bundles = 0;
        for (const QString& folder : lodrin::extensions::ExtensionQuery::defaultSearchLocations()) {
            for (const QString& name : QDir(folder).entryList({ QStringLiteral("*.extension") }, QDir::Dirs)) {
                const QString bundle = folder + QLatin1Char('/') + name;
                struct stat st { };
                ::stat(QFile::encodeName(bundle).constData(), &st);
                benchmark::DoNotOptimize(lodrin::plist::readFile(bundle + QStringLiteral("/Info.plist")));
                ++bundles;
            }
        }
    }
    state.counters["bundles"] = bundles;
}

// A cache file written by a first run over the root, in a folder of its own.
struct WrittenCache {
    explicit WrittenCache()
    {
        Sidebar first(folder());
        discover(*first.center);
        first.model->updateCacheIfNeeded();
        first.cache->flushPendingWrite();
    }
    QString folder() const { return dir.path() + QStringLiteral("/cache"); }
    QString file() const { return folder() + QStringLiteral("/com.kelvane.tessary.usercache"); }
    QTemporaryDir dir;
};

void BM_FromCache(benchmark::State& state)
{
    const QString root = useRoot(int(state.range(0)));
    if (skipWithoutRoot(state, root)) return;
    const WrittenCache written;
    int rows = 0;
    bool current = false;
    for (auto _ : state) {
        auto sidebar = std::make_unique<Sidebar>(written.folder());
        rows = shownRows(*sidebar->model);
        current = sidebar->model->startedFromCurrentCache();
        state.PauseTiming();
        sidebar.reset();
        state.ResumeTiming();
    }
    if (!current) state.SkipWithError("the cache did not match the installed bundles");
    state.counters["rows"] = rows;
}

void BM_CacheFloor(benchmark::State& state)
{
    const QString root = useRoot(int(state.range(0)));
    if (skipWithoutRoot(state, root)) return;
    const WrittenCache written;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lodrin::plist::readFile(written.file()));
        benchmark::DoNotOptimize(sidebarcache::listingDigest(sidebarcache::bundleFolders()));
    }
}

// The index query: answers at once, on the calling thread, with every pane's title and two anchors.
class InstantQuery final : public SidebarSearchQuery {
public:
    void search(const QString&, Handler handler) override { handler(hits); }
    void cancelSearchQuery() override { }
    QList<SXItem> hits;
};

QList<SXItem> hitsFor(const SidebarViewModel& model)
{
    QList<SXItem> hits;
    for (const auto& section : model.sidebarList()) {
        for (const auto& row : section->content()) {
            if (!row->bundle()) continue;
            const QString& id = row->bundle()->identifier;
            hits.append({ id, QStringLiteral("title"), row->label(), {}, {} });
            hits.append({ id, QStringLiteral("general"), row->label() + QStringLiteral(" general"), {}, {} });
            hits.append({ id, QStringLiteral("advanced"), QStringLiteral("Advanced ") + row->label(), {}, {} });
        }
    }
    return hits;
}

void BM_Keystroke(benchmark::State& state)
{
    const QString root = useRoot(int(state.range(0)));
    if (skipWithoutRoot(state, root)) return;
    // The search text is set by hand: its debounce must not fire in the middle of the figures.
    lodrin::dispatch::ManualClock clock;
    QTemporaryDir folder;
    Sidebar sidebar(folder.path() + QStringLiteral("/cache"));
    discover(*sidebar.center);
    SidebarItemModel view(*sidebar.model);
    view.refresh();
    InstantQuery query;
    query.hits = hitsFor(*sidebar.model);
    setSidebarSearchQuery(&query);
    const QStringList texts { QStringLiteral("ge"), QStringLiteral("gen") };
    int turn = 0;
    int rows = 0;
    for (auto _ : state) {
        const QString text = texts[turn++ % 2];
        sidebar.model->setSearchString(text);
        sidebar.model->filterSidebarList(text, true);
        lodrin::dispatch::drainMainQueue();
        state.PauseTiming();
        rows = 0;
        for (int s = 0; s < view.rowCount(); ++s)
            rows += view.rowCount(view.index(s, 0));
        state.ResumeTiming();
    }
    uninstallSidebarSearchQuery(&query);
    state.counters["hits"] = double(query.hits.size());
    state.counters["rows"] = rows;
}

void BM_KeystrokeFloor(benchmark::State& state)
{
    const QString root = useRoot(int(state.range(0)));
    if (skipWithoutRoot(state, root)) return;
    QTemporaryDir folder;
    Sidebar sidebar(folder.path() + QStringLiteral("/cache"));
    discover(*sidebar.center);
    const QList<SXItem> hits = hitsFor(*sidebar.model);
    for (auto _ : state) {
        QHash<QString, QList<const SXItem*>> byPane;
        for (const SXItem& hit : hits)
            byPane[hit.id].append(&hit);
        QList<std::pair<QString, QString>> panes;
        for (auto it = byPane.cbegin(); it != byPane.cend(); ++it)
            panes.append({ it.value().first()->title, it.key() });
        std::sort(panes.begin(), panes.end());
        benchmark::DoNotOptimize(panes);
    }
}

BENCHMARK(BM_FromDiscovery)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiscoveryFloor)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FromCache)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheFloor)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Keystroke)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeystrokeFloor)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("LODRIN_LOG_LEVEL")) qputenv("LODRIN_LOG_LEVEL", "error");
    QTemporaryDir home;
    setenv("LODRIN_HOME", QFile::encodeName(home.path()).constData(), 1);
    setenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/.cache").constData(), 1);
    setenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/.local/share").constData(), 1);
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
