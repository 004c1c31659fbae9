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
//   SearchKeystroke/<a>      a keystroke through the real search index, with a = 1,000, 10,000 and
//                            100,000 anchors filed for the panes of the root of 1000: from the settled
//                            text (the debounce's end) until its results are in the Qt item model the
//                            view shows (manual time). Its floor is the index's own prefix look-up of
//                            the same text (SXIndexer::search() to the handler with every hit), measured
//                            in the same round just before. Rounds alternate the texts "a" and "s", so
//                            every keystroke changes the results. Counters: the median, least and
//                            greatest keystroke, the median floor, the median of the per-round ratios
//                            keystroke / floor, and the hits and item-model rows of the last round.
//
// Wall time throughout (->UseRealTime(): discovery's query runs on another thread). The "rows" counter
// is the number of rows shown. Log output is limited to errors.
#include "tessary/center/PPCenter.h"
#include "tessary/search/SXIndexer.h"
#include "tessary/sidebar/model/Cache.h"
#include "tessary/sidebar/model/IndexSearchQuery.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/search/IndexDatabase.h"

#include "Waiter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

// Rounds of the search keystroke: every one is a figure and a floor.
constexpr int kRounds = 12;

// Words of settings titles; titles pair two of them, so a one-letter prefix finds many of them.
const QStringList& words()
{
    static const QStringList list { QStringLiteral("Automatic"), QStringLiteral("Sound"), QStringLiteral("Allow"),
        QStringLiteral("Show"), QStringLiteral("Brightness"), QStringLiteral("Access"), QStringLiteral("Night"),
        QStringLiteral("Sharing"), QStringLiteral("Alerts"), QStringLiteral("Display"), QStringLiteral("Keyboard"),
        QStringLiteral("Appearance"), QStringLiteral("Storage"), QStringLiteral("Time"), QStringLiteral("Language"),
        QStringLiteral("Privacy"), QStringLiteral("Updates"), QStringLiteral("Wallpaper"), QStringLiteral("Input"),
        QStringLiteral("Colour"), QStringLiteral("Password"), QStringLiteral("Battery"), QStringLiteral("Mouse"),
        QStringLiteral("Ölfilter"), QStringLiteral("Zoom") };
    return list;
}

// The sidebar over the root, discovered, with its item model and an index that holds `anchors`
// entries spread over the panes of the sidebar, installed as the sidebar's index query.
struct SearchSetup {
    explicit SearchSetup(int anchors)
        : sidebar(folder.path() + QStringLiteral("/cache"))
    {
        discover(*sidebar.center);
        for (const auto& section : sidebar.model->sidebarList()) {
            for (const auto& row : section->content()) {
                if (row->bundle() && !panes.contains(row->bundle()->identifier))
                    panes.append(row->bundle()->identifier);
            }
        }
        SXIndexer::Options indexOptions;
        indexOptions.database = lodrin::search::IndexDatabase::open(folder.path() + QStringLiteral("/index.sqlite"));
        indexer = std::make_unique<SXIndexer>(indexOptions);
        lodrin::search::IndexChanges changes;
        const QStringList& w = words();
        for (int i = 0; i < anchors; ++i) {
            const int place = int(i / panes.size());
            lodrin::search::SearchableItem item;
            item.uniqueIdentifier = panes.at(i % panes.size()) + QStringLiteral("*anchor%1").arg(place);
            item.attributes.contentType = QString::fromLatin1(SXIndexer::contentType);
            const QString title = w.at(i % w.size()) + QLatin1Char(' ') + w.at((i / w.size() + 7) % w.size()).toLower()
                + QStringLiteral(" %1").arg(place);
            item.attributes.title = lodrin::search::LocalizedString { { QStringLiteral("en"), title } };
            changes.add.append(item);
        }
        testsupport::Waiter<bool> filed;
        indexer->applyChanges(std::move(changes),
            [&filed](const std::optional<lodrin::search::IndexError>& error) { filed.set(!error); });
        if (!filed.wait().value_or(false)) std::abort();
        query = std::make_unique<IndexSearchQuery>(indexer.get());
        setSidebarSearchQuery(query.get());
        items = std::make_unique<SidebarItemModel>(*sidebar.model);
        items->refresh();
    }
    ~SearchSetup() { setSidebarSearchQuery(nullptr); }

    // The look-up alone: the number of hits.
    qsizetype lookUp(const QString& text)
    {
        testsupport::Waiter<qsizetype> done;
        indexer->search(text, [&done](const QList<SXItem>& hits) { done.set(hits.size()); });
        return done.wait().value_or(-1);
    }

    QTemporaryDir folder;
    Sidebar sidebar;
    QStringList panes;
    std::unique_ptr<SXIndexer> indexer;
    std::unique_ptr<IndexSearchQuery> query;
    std::unique_ptr<SidebarItemModel> items;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

void BM_SearchKeystroke(benchmark::State& state)
{
    if (skipWithoutRoot(state, useRoot(1000))) return;
    SearchSetup setup(int(state.range(0)));
    // The debounce is ended by hand, so that the figure starts at the settled text.
    lodrin::dispatch::ManualClock clock;
    const QStringList texts { QStringLiteral("a"), QStringLiteral("s") };
    std::vector<double> keystrokes;
    std::vector<double> floors;
    std::vector<double> ratios;
    qsizetype hits = 0;
    int turn = 0;
    for (auto _ : state) {
        const QString text = texts.at(turn++ % 2);
        QElapsedTimer floorTimer;
        floorTimer.start();
        hits = setup.lookUp(text);
        const double floor = double(floorTimer.nsecsElapsed()) / 1e6;

        setup.sidebar.model->setSearchString(text);
        QElapsedTimer timer;
        timer.start();
        clock.advance(SidebarViewModel::searchDebounce);
        while (setup.sidebar.model->resultsText() != text)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        lodrin::dispatch::drainMainQueue();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        keystrokes.push_back(ms);
        floors.push_back(floor);
        ratios.push_back(ms / floor);
    }
    int rows = 0;
    for (int s = 0; s < setup.items->rowCount(); ++s)
        rows += setup.items->rowCount(setup.items->index(s, 0));
    state.counters["median_ms"] = median(keystrokes);
    state.counters["min_ms"] = *std::min_element(keystrokes.begin(), keystrokes.end());
    state.counters["max_ms"] = *std::max_element(keystrokes.begin(), keystrokes.end());
    state.counters["floor_ms"] = median(floors);
    state.counters["ratio"] = median(ratios);
    state.counters["hits"] = double(hits);
    state.counters["rows"] = rows;
    state.counters["panes"] = double(setup.panes.size());
}
BENCHMARK(BM_SearchKeystroke)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
