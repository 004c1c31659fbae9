// Reading a preference domain of 200 keys: cold (a fresh Domain that reads its files) and from the
// cache; and one write (lock, re-read, atomic replace with fsync).
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace lodrin;

namespace {

constexpr int keyCount = 200;
const QString domainName = QStringLiteral("com.kelvane.pravell");

// A temporary root and home with one domain of keyCount keys of mixed types.
struct Fixture {
    QTemporaryDir dir;
    QStringList keys;

    // Both variables are set before the first Domain is made, so lookups land in the temporary
    // folders. The domain file is written with the plist writer, bypassing the code being
    // measured.
    Fixture()
    {
        setenv("LODRIN_ROOT", QFile::encodeName(dir.filePath("root")).constData(), 1);
        setenv("LODRIN_HOME", QFile::encodeName(dir.filePath("home")).constData(), 1);
        const QString folder = dir.filePath("home/Library/Preferences");
        QDir().mkpath(folder);
        QVariantMap values;
        for (int n = 0; n < keyCount; ++n) {
            const QString key = QStringLiteral("Key%1").arg(n);
            keys.append(key);
            // The remainder spreads the types evenly, 50 keys each. Key100 has 100 % 4 = 0, so the
            // cold read fetches the integer 100.
            switch (n % 4) {
            case 0:
                values.insert(key, qint64(n));
                break;
            case 1:
                values.insert(key, QStringLiteral("value number %1").arg(n));
                break;
            case 2:
                values.insert(key, QVariantList { true, 1.5, QStringLiteral("x") });
                break;
            default:
                values.insert(key, QDateTime::fromSecsSinceEpoch(1700000000 + n, Qt::UTC));
                break;
            }
        }
        plist::writeFileAtomically(folder + "/" + domainName + ".plist", plist::writeBinary(values));
    }
};

// Built on the first call and shared by the benchmarks, so whichever runs first pays for the
// setup, outside its timed loop.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ColdRead(benchmark::State& state)
{
    // Called only for its side effect: the environment and the file must exist before a Domain is
    // used.
    fixture();
    for (auto _ : state) {
        prefs::Domain::clearCache();
        prefs::Domain d(domainName);
        d.synchronize();
        benchmark::DoNotOptimize(d.value(QStringLiteral("Key100")));
    }
}
BENCHMARK(BM_ColdRead);

void BM_CachedValue(benchmark::State& state)
{
    const QStringList& keys = fixture().keys;
    prefs::Domain d(domainName);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.value(keys[n]));
        // Wraps from 199 back to 0, which keeps the index inside the key list.
        n = (n + 1) % keyCount;
    }
}
BENCHMARK(BM_CachedValue);

void BM_SetValue(benchmark::State& state)
{
    fixture();
    prefs::Domain d(domainName);
    qint64 n = 0;
    for (auto _ : state) {
        // The incremented value differs on each pass, so no write repeats the stored one. Counter
        // is an extra key that stays in the file, so this benchmark is registered after the two
        // reads.
        d.setValue(QStringLiteral("Counter"), ++n);
    }
}
BENCHMARK(BM_SetValue);

} // namespace

BENCHMARK_MAIN();
