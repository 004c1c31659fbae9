// The search index with 1000 generated extensions of 10 anchors each (10,000 anchors, titles and
// keywords in English and German), each figure beside a floor measured in the same run:
//
//   FileSearchItems          the extension indexer filing every extension into an empty index
//     ...Floor               the same files read and parsed by a minimal loop
//   Keystroke/<n>            SXIndexer::search() with an n-letter prefix, from the call to the
//                            handler with every hit (all 10,000 anchors match: the worst case)
//     ...Floor/<n>           a bare SQLite prefix lookup over the same rows, on the calling thread
//   UnchangedRerun           the extension indexer again with nothing changed (fresh records, as
//                            at the next launch)
//     ...Floor               the same files stat()ed and the stamps read with bare SQLite
//
//   bench_tessary_search --benchmark_filter=Keystroke
//
// Wall time throughout (the work runs on the index's threads). Log output is limited to errors so that
// the terminal does not take part.
#include "tessary/search/ExtensionIndexer.h"
#include "tessary/search/SXIndexer.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/search/IndexDatabase.h"
#include "lodrin/search/SearchTerms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

using lodrin::extensions::SettingsExtension;
using tessary::ExtensionIndexer;
using tessary::SXIndexer;

namespace {

// The expected totals in the checks below derive from these two numbers: 1000 * 10 = 10,000
// anchors to find, 2 * 10,000 = 20,000 entries in the term files of both languages, and 1000 * (10
// + 1) = 11,000 items filed.
constexpr int kExtensions = 1000;
constexpr int kAnchors = 10;

// Hands one value from a callback, on whatever thread it runs, to the thread that blocks in
// wait(). It is meant for one use: once set, the value stays, so a second wait() would return at
// once.
template <class T> class Waiter {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        // Notifying with the lock still held matters because the Waiter lives on the waiting
        // thread's stack: wait() cannot return, and the condition variable cannot be destroyed,
        // until this call has finished with it.
        m_ready.notify_all();
    }
    T wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers a value set before the wait began, and spurious wake-ups.
        m_ready.wait(lock, [this] { return m_value.has_value(); });
        return *m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_value;
};

void write(const QString& path, const QByteArray& data)
{
    // QFile::open() does not create missing folders, so the parent path is made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A corpus with a file missing would give meaningless figures, so the run ends here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(data);
}

// 1000 extension bundles, each with ten anchors titled and described in two languages.
struct Corpus {
    Corpus()
    {
        const QString folder = dir.path() + "/Extensions";
        for (int i = 0; i < kExtensions; ++i) {
            // Padded to four digits: i = 7 gives "0007", hence the bundle BenchPane0007.extension.
            const QString n = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString bundle = folder + "/BenchPane" + n + ".extension";
            const QVariantMap manifest {
                { "LDBundleIdentifier", "org.example.bench.pane" + n },
                { "LDBundleName", "BenchPane" + n },
                { "LDBundleExecutable", "bin/extension" },
                { "LDExtension",
                    QVariantMap { { "LDExtensionPointIdentifier", "com.kelvane.Settings.extension.ui" },
                        { "LDExtensionAttributes",
                            QVariantMap { { "SettingsExtensionAttributes",
                                QVariantMap { { "searchTermsFileName", "BenchPane" + n } } } } } } },
            };
            write(bundle + "/Info.plist", lodrin::plist::writeXml(manifest));
            write(bundle + "/bin/extension", "#!/bin/sh\n");
            // A newly written file has no execute permission, so the stub gets it here.
            QFile::setPermissions(bundle + "/bin/extension", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            for (const char* language : { "en", "de" }) {
                const bool en = QByteArray(language) == "en";
                const QString lproj = bundle + "/Resources/" + language + ".lproj/";
                write(lproj + "InfoPlist.strings",
                    lodrin::plist::writeXml(QVariantMap { { "LDBundleDisplayName", (en ? "Pane " : "Bereich ") + n } }));
                QVariantMap terms;
                for (int a = 0; a < kAnchors; ++a) {
                    // For a = 3 and n = "0007" the English title is "Setting 3 of pane 0007". Both
                    // the English title and the English keywords begin with "setting", which is
                    // what lets the prefixes "s", "se" and "sett" match each anchor; the German
                    // texts have no word that starts with "sett".
                    const QVariantMap element {
                        { "title",
                            en ? QStringLiteral("Setting %1 of pane %2").arg(a).arg(n)
                               : QStringLiteral("Einstellung %1 von Bereich %2").arg(a).arg(n) },
                        { "index",
                            en ? QStringLiteral("setting pane %1 option").arg(n)
                               : QStringLiteral("einstellung bereich %1 option").arg(n) },
                    };
                    terms.insert(QStringLiteral("anchor%1").arg(a),
                        QVariantMap { { "localizableStrings", QVariantList { element } } });
                }
                // The base name has to equal the searchTermsFileName written to Info.plist above;
                // the floor benchmarks derive the same name from the bundle folder.
                write(lproj + "BenchPane" + n + ".searchTerms", lodrin::plist::writeXml(terms));
            }
            bundles << bundle;
        }
    }

    // New records, as discovery makes them at each launch.
    QList<SettingsExtension> records() const
    {
        QList<SettingsExtension> out;
        for (const QString& bundle : bundles)
            out << *SettingsExtension::fromBundlePath(bundle);
        return out;
    }

    QString databasePath(const QString& name) const { return dir.path() + "/" + name + ".sqlite"; }

    QTemporaryDir dir;
    QStringList bundles;
};

Corpus& corpus()
{
    // Built on the first call and kept until the process exits, when the QTemporaryDir removes the
    // folder with the bundles and databases.
    static Corpus instance;
    return instance;
}

// Turns the asynchronous indexing into a blocking call. The handler may capture the local Waiter
// by reference because this function does not return before the handler has set the report.
ExtensionIndexer::Report file(ExtensionIndexer& indexer, const QList<SettingsExtension>& records)
{
    Waiter<ExtensionIndexer::Report> done;
    indexer.indexExtensions(records, [&](const ExtensionIndexer::Report& report) { done.set(report); });
    return done.wait();
}

// An index filed once with the whole corpus, shared by the query and re-run benchmarks.
struct FiledIndex {
    FiledIndex()
    {
        SXIndexer::Options options;
        // The keystroke and re-run floors open this same file by the name "filed", so the name
        // must match theirs.
        options.database = lodrin::search::IndexDatabase::open(corpus().databasePath("filed"));
        indexer = std::make_unique<SXIndexer>(options);
        extensions = std::make_unique<ExtensionIndexer>(*indexer);
        const auto report = file(*extensions, corpus().records());
        // Each extension files one item more than its anchors: 1000 * 11 = 11,000. An incomplete
        // index would falsify the benchmarks that share it, so it ends the run.
        if (report.items != kExtensions * (kAnchors + 1) || report.error) std::abort();
    }
    std::unique_ptr<SXIndexer> indexer;
    // Declared after the indexer it was constructed with, so that it is destroyed first.
    std::unique_ptr<ExtensionIndexer> extensions;
};

FiledIndex& filed()
{
    // The constructor calls corpus(), so the corpus is complete before this object is and is
    // destroyed after it: the index goes away before its folder is deleted.
    static FiledIndex instance;
    return instance;
}

void BM_FileSearchItems(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new path for each round keeps the index empty at the start; filing into one that
        // already holds the extensions would measure the unchanged case instead.
        const QString path = corpus().databasePath(QStringLiteral("file%1").arg(round++));
        SXIndexer::Options options;
        options.database = lodrin::search::IndexDatabase::open(path);
        auto indexer = std::make_unique<SXIndexer>(options);
        auto extensions = std::make_unique<ExtensionIndexer>(*indexer);
        const auto records = corpus().records();
        state.ResumeTiming();
        const auto report = file(*extensions, records);
        state.PauseTiming();
        if (report.items != kExtensions * (kAnchors + 1)) state.SkipWithError("not every item was filed");
        // Torn down with the clock stopped and in order of dependence: the extension indexer, the
        // index it uses, then the database handle still held in options, and last the file.
        extensions.reset();
        indexer.reset();
        options.database.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["anchors"] = kExtensions * kAnchors;
}
BENCHMARK(BM_FileSearchItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FileSearchItemsFloor(benchmark::State& state)
{
    for (auto _ : state) {
        qint64 entries = 0;
        for (const QString& bundle : corpus().bundles) {
            benchmark::DoNotOptimize(lodrin::plist::readFile(bundle + "/Info.plist"));
            for (const char* language : { "en", "de" }) {
                const QString lproj = bundle + "/Resources/" + language + ".lproj/";
                benchmark::DoNotOptimize(lodrin::plist::readFile(lproj + "InfoPlist.strings"));
                const auto terms = lodrin::plist::readFile(lproj + QFileInfo(bundle).completeBaseName() + ".searchTerms");
                // A term file that cannot be read adds nothing, so the total falls short of 20,000
                // and the check below reports it.
                entries += terms ? terms->toMap().size() : 0;
            }
        }
        if (entries != 2 * kExtensions * kAnchors) state.SkipWithError("files missing");
    }
}
BENCHMARK(BM_FileSearchItemsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Keystroke(benchmark::State& state)
{
    SXIndexer& indexer = *filed().indexer;
    // The arguments 1, 2 and 4 give "s", "se" and "sett".
    const QString text = QStringLiteral("sett").left(state.range(0));
    qsizetype hits = 0;
    for (auto _ : state) {
        Waiter<qsizetype> done;
        // The handler passes on just the number of hits, so copying the list does not add to the
        // figure.
        indexer.search(text, [&](const QList<tessary::SXItem>& items) { done.set(items.size()); });
        hits = done.wait();
    }
    if (hits != kExtensions * kAnchors) state.SkipWithError("not every anchor was found");
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Keystroke)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeystrokeFloor(benchmark::State& state)
{
    // Called for its effect: the database must exist and be filled before it is opened read-only
    // below.
    filed();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(corpus().databasePath("filed")).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr); // as the index's reader
    sqlite3_stmt* select = nullptr;
    // The IN subquery returns an item once even when several of its terms match, as "setting" does
    // in both title and keywords; a plain join could count it twice.
    sqlite3_prepare_v2(db,
        "SELECT i.unique_id, i.title FROM items AS i WHERE i.id IN "
        "(SELECT t.item FROM terms AS t WHERE t.term >= ?1 AND t.term < ?2) ORDER BY i.id",
        -1, &select, nullptr);
    const QByteArray low = lodrin::search::terms::termKey(QStringLiteral("sett").left(state.range(0)));
    QByteArray high = low;
    // Raising the last byte gives the exclusive upper bound of the prefix range: a key ending in
    // "t" gets a bound ending in "u". This needs a key that is not empty and whose last byte is
    // not 0xFF, which would wrap to 0 and leave the range empty.
    high.back() = static_cast<char>(high.back() + 1);
    qint64 hits = 0;
    for (auto _ : state) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        sqlite3_reset(select);
        // SQLITE_STATIC makes SQLite use the bytes in place, so low and high must stay unchanged
        // and alive until the statement is finalized.
        sqlite3_bind_blob(select, 1, low.constData(), static_cast<int>(low.size()), SQLITE_STATIC);
        sqlite3_bind_blob(select, 2, high.constData(), static_cast<int>(high.size()), SQLITE_STATIC);
        hits = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 1));
            ++hits;
        }
    }
    // The statement goes first, because sqlite3_close() fails with SQLITE_BUSY while one is still
    // open.
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (hits != kExtensions * kAnchors) state.SkipWithError("not every anchor was found");
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_KeystrokeFloor)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedRerun(benchmark::State& state)
{
    ExtensionIndexer& extensions = *filed().extensions;
    for (auto _ : state) {
        state.PauseTiming();
        // Made anew with the clock stopped, so the figure covers the indexer's check and not the
        // reading of the bundles into records.
        const auto records = corpus().records();
        state.ResumeTiming();
        const auto report = file(extensions, records);
        // An extension that was filed again is missing from this count, and the figure would then
        // include indexing work.
        if (report.unchanged != kExtensions) state.SkipWithError("something was filed again");
    }
}
BENCHMARK(BM_UnchangedRerun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedRerunFloor(benchmark::State& state)
{
    filed();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(corpus().databasePath("filed")).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        struct stat info {};
        for (const QString& bundle : corpus().bundles) {
            const QString name = QFileInfo(bundle).completeBaseName();
            // Two paths here and three for each of the two languages make 8 stat() calls a bundle,
            // 8,000 a pass.
            for (const QString& path : { bundle + "/Info.plist", bundle + "/Resources" })
                benchmark::DoNotOptimize(::stat(QFile::encodeName(path).constData(), &info));
            for (const char* language : { "en", "de" }) {
                const QString lproj = bundle + "/Resources/" + language + ".lproj";
                for (const QString& path : { lproj, lproj + "/InfoPlist.strings", lproj + "/" + name + ".searchTerms" })
                    benchmark::DoNotOptimize(::stat(QFile::encodeName(path).constData(), &info));
            }
        }
        // Prepared inside the loop, so each pass includes the cost of preparing the query, unlike
        // the keystroke floor.
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, value FROM client_values", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_UnchangedRerunFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Set before any other work so that it is in place before the first log line; the last
    // argument replaces a value already in the environment.
    setenv("LODRIN_LOG_LEVEL", "error", 1);
    QCoreApplication app(argc, argv);
    // Takes the --benchmark_ options it recognises out of argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
