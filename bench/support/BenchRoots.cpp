/*
 * Supplies the discovery benchmarks with folder trees holding an exact number of extension
 * bundles, and with a floor measurement to compare against. A tree is made on the first request
 * for its count, either taken from a prepared folder or built by an external assembler, and then
 * reused for the rest of the run. Activating a root points the process environment at it, so this
 * must come before the measured code resolves its paths, and the last activated root is the one in
 * force. The floor walks the same folders with plain system calls and libplist. Failure to make a
 * root ends the program.
 */
#include "BenchRoots.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace benchsupport {

namespace {

const QString kSystemExtensions = QStringLiteral("/System/Library/Morvex/Extensions");
const QString kPlugIns = QStringLiteral("/System/Applications/Tessary.app/PlugIns");

// Exits the process, so make needs no error result and a benchmark never receives a root with the
// wrong count.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "bench root: %s\n", qPrintable(message));
    std::exit(1);
}

// A folder that does not exist counts as 0.
int countIn(const QString& folder)
{
    return int(QDir(folder).entryList({ QStringLiteral("*.extension") }, QDir::Dirs).size());
}

// The home folder is left out although extensionFolders lists it; make creates home empty, so the
// totals still agree.
int countExtensions(const QString& root)
{
    return countIn(root + kSystemExtensions) + countIn(root + kPlugIns)
        + countIn(root + QStringLiteral("/Library/Morvex/Extensions"));
}

// Keeps the temporary folder alive together with the root whose paths lead into it.
struct Made {
    std::unique_ptr<QTemporaryDir> dir;
    BenchRoot root;
};

Made make(int count)
{
    Made made;
    made.dir = std::make_unique<QTemporaryDir>();
    if (!made.dir->isValid()) fail(QStringLiteral("no temporary folder"));
    // Roots made before, e.g. by the build targets bench_root_<N>: "<folder>/<N>".
    const QString ready = qEnvironmentVariable("TESSARY_BENCH_ROOTS") + QLatin1Char('/') + QString::number(count);
    // A prepared root is used only if it holds exactly count extensions; otherwise a new one is
    // built. Its home still lies in this run's own temporary folder.
    if (qEnvironmentVariableIsSet("TESSARY_BENCH_ROOTS") && countExtensions(ready) == count) {
        made.root.root = ready;
        made.root.home = made.dir->path() + QStringLiteral("/home");
        made.root.extensions = count;
        QDir().mkpath(made.root.home);
        return made;
    }
    const QString staged = QStringLiteral(TESSARY_STAGED_ROOT);
    const int shipped = countExtensions(staged);
    made.root.root = made.dir->path() + QStringLiteral("/root");
    made.root.home = made.dir->path() + QStringLiteral("/home");
    QProcess assembler;
    assembler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The assembler is never asked for fewer than the shipped panes. If 30 were shipped and 20
    // wanted, it would make 30 and the loop below would remove 10.
    assembler.start(QStringLiteral(TESSARY_PANE_ASSEMBLER),
        { QStringLiteral("bench-root"), QString::number(std::max(count, shipped)),
            QStringLiteral(TESSARY_PANE_EXECUTABLE), staged, made.root.root });
    // Waits up to ten minutes. A timeout, a crash and a non-zero exit code are all fatal.
    if (!assembler.waitForFinished(600000) || assembler.exitStatus() != QProcess::NormalExit
        || assembler.exitCode() != 0)
        fail(QStringLiteral("the pane assembler could not make a root of %1").arg(count));
    // Fewer than the shipped panes: keep the application's pane and the first system panes by name.
    QStringList system
        = QDir(made.root.root + kSystemExtensions).entryList({ QStringLiteral("*.extension") }, QDir::Dirs, QDir::Name);
    // Takes names from the end of the sorted list, so the same panes survive on each run. If the
    // list runs out first, the count check below reports it.
    while (countExtensions(made.root.root) > count && !system.isEmpty())
        QDir(made.root.root + kSystemExtensions + QLatin1Char('/') + system.takeLast()).removeRecursively();
    made.root.extensions = countExtensions(made.root.root);
    if (made.root.extensions != count)
        fail(QStringLiteral("a root of %1 extensions holds %2").arg(count).arg(made.root.extensions));
    QDir().mkpath(made.root.home);
    return made;
}

} // namespace

void BenchRoot::activate() const
{
    setenv("LODRIN_ROOT", QFile::encodeName(root).constData(), 1);
    setenv("LODRIN_HOME", QFile::encodeName(home).constData(), 1);
}

QString BenchRoot::plugInsFolder() const
{
    return root + kPlugIns;
}

QStringList BenchRoot::extensionFolders() const
{
    return { root + kSystemExtensions, plugInsFolder(), root + QStringLiteral("/Library/Morvex/Extensions"),
        home + QStringLiteral("/Library/Morvex/Extensions") };
}

// References stay valid as more roots are added, because std::map does not move its elements.
const BenchRoot& benchRoot(int count)
{
    // Never destroyed before exit: the folders are removed when the program ends normally.
    static auto* roots = new std::map<int, Made>;
    auto it = roots->find(count);
    if (it == roots->end()) it = roots->emplace(count, make(count)).first;
    return it->second.root;
}

// Returns how many bundles have an Info.plist that parses to a dictionary. Missing folders and
// unreadable bundles are passed over, so callers detect them by comparing the count.
int readManifests(const QStringList& folders, const char* suffix)
{
    const size_t suffixLength = std::strlen(suffix);
    int parsed = 0;
    // Shared by all bundles, so memory is not allocated afresh for each manifest.
    std::vector<char> buffer;
    for (const QString& folder : folders) {
        const std::string base = QFile::encodeName(folder).toStdString();
        DIR* dir = ::opendir(base.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const size_t length = std::strlen(entry->d_name);
            // An entry named only by the suffix is rejected too, as a bundle needs a name before
            // it.
            if (length <= suffixLength || std::strcmp(entry->d_name + length - suffixLength, suffix) != 0) continue;
            const std::string bundle = base + '/' + entry->d_name;
            struct stat st { };
            if (::stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            const int fd = ::open((bundle + "/Info.plist").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                buffer.resize(size_t(st.st_size));
                const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                plist_t node = nullptr;
                // An empty or unreadable file leaves node null and is not counted.
                if (n > 0) plist_from_memory(buffer.data(), uint32_t(n), &node);
                if (node && plist_get_node_type(node) == PLIST_DICT) ++parsed;
                if (node) plist_free(node);
            }
            ::close(fd);
        }
        ::closedir(dir);
    }
    return parsed;
}

void discoverySizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(20)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void perBundle(benchmark::State& state, int count)
{
    // The flags turn the count into time per bundle: 200 bundles in a 10 ms iteration give 50
    // microseconds.
    state.counters["per_bundle"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runDiscoveryFloor(benchmark::State& state, const QStringList& folders, const char* suffix, int count)
{
    for (auto _ : state) {
        // A mismatch is reported as an error, since a floor over fewer bundles would look too
        // fast.
        if (readManifests(folders, suffix) != count) state.SkipWithError("not every manifest was read");
    }
    perBundle(state, count);
}

} // namespace benchsupport
