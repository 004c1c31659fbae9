/*
 * Keeps the list of installed preference panes current and mirrors it in a cache file. A load
 * scans the search folders on a background queue, applies the result on the main thread and then
 * writes the cache on a serial queue; a change in a watched folder starts the same path again
 * after a delay. Loads are numbered, so a slow older scan cannot replace a newer result. The pane
 * list and the cache file have a mutex each, and the watcher state belongs to the main thread. The
 * cache functions work on the file directly and leave the list alone.
 */
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/stat.h>

namespace lodrin::prefpanes {

namespace {

using namespace std::chrono_literals;

// Copies into a folder arrive as a burst of changes: load again once they have been quiet this long.
constexpr dispatch::Duration kRescanDelay = 250ms;

const log::Logger& logger()
{
    static const log::Logger instance("com.lodrin.prefpanes", "center");
    return instance;
}

struct RealFolder {
    QString path;
    bool isKelvane = false;
};

struct Found {
    std::shared_ptr<PluginBundle> bundle;
    bool isKelvane = false;
};

QList<RealFolder> realFolders()
{
    QList<RealFolder> out;
    for (const auto& folder : LDPrefPanesCenter::searchFolders()) {
        out.push_back({ paths::toReal(folder.lodrinPath), folder.isKelvane });
    }
    return out;
}

// The folder to watch for a search folder: itself, or while it does not exist the nearest folder above
// it (within the system root or the home), whose change announces its creation.
QString watchPathFor(const QString& folder)
{
    const QString root = paths::canonicalSystemRoot();
    const QString home = paths::canonicalHome();
    QString path = folder;
    // Climbs one folder at a time: with "Library/PreferencePanes" missing from the home but
    // "Library" present, the answer is "Library". The climb ends at the system root, the home or
    // "/", so that folders outside are not watched; if the place where it ends is no folder
    // either, the answer is empty.
    while (!QFileInfo(path).isDir() && path != root && path != home && path.size() > 1) {
        path = QFileInfo(path).path();
    }
    return QFileInfo(path).isDir() ? path : QString();
}

// The modification time of a folder in nanoseconds, -1 when it cannot be read.
qint64 modificationStamp(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    // Seconds and nanoseconds are joined so that two changes within one second still differ: 5 s
    // and 20 ns give 5000000020. The cast comes first to keep the product in 64 bits.
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool lessByName(const QString& a, const QString& b)
{
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    // The exact comparison breaks ties between names that differ only in case, so their order does
    // not depend on how the folder was listed: "Sound" comes before "sound".
    return folded != 0 ? folded < 0 : a < b;
}

struct Scan {
    QList<Found> found;
    // Watch path -> its modification stamp, taken before the folder was listed.
    QHash<QString, qint64> stamps;
};

// Reads the manifests of every bundle in the folders; never loads a library.
Scan scan(const QList<RealFolder>& folders)
{
    Scan result;
    QList<Found>& found = result.found;
    for (const auto& folder : folders) {
        const QString watchPath = watchPathFor(folder.path);
        if (!watchPath.isEmpty()) {
            // The stamp has to be older than the listing. Taken afterwards, it would already
            // include a change the listing missed, and watch() would see no difference.
            result.stamps.insert(watchPath, modificationStamp(watchPath));
        }
        QStringList names = paths::subfolders(folder.path, QStringLiteral(".") + kPrefPaneBundleExtension);
        // Sorted within one folder only; the folders keep the order of searchFolders(), so the
        // system's panes come first whatever their names.
        std::sort(names.begin(), names.end(), lessByName);
        for (const QString& name : names) {
            QString error;
            if (auto bundle = PluginBundle::open(folder.path + "/" + name, &error)) {
                found.push_back({ std::move(bundle), folder.isKelvane });
            } else {
                // A broken bundle costs only itself: it is logged and the scan goes on.
                logger().write(log::Level::Error, "skipped a pane bundle: %{public}s", { error.toStdString() });
            }
        }
    }
    return result;
}

QVariantMap cacheEntry(const PluginBundle& bundle, bool isKelvane)
{
    QVariantMap entry;
    entry.insert("Path", bundle.bundlePath());
    for (const auto& [cacheKey, manifestKey] :
        { std::pair { "Name", "LDBundleName" }, std::pair { "Version", "LDBundleVersion" } }) {
        // Read from the manifest dictionary as it stands; a missing value or one that is not a
        // string leaves its key out of the entry.
        const QVariant value = bundle.infoDictionary().value(manifestKey);
        if (value.typeId() == QMetaType::QString) {
            entry.insert(cacheKey, value);
        }
    }
    entry.insert("IsKelvane", isKelvane);
    return entry;
}

} // namespace

// The center's state, held by a shared pointer so that queued work can refer to it weakly and find
// out whether it still exists. weak_from_this() in watch() depends on that ownership.
struct LDPrefPanesCenter::Private : std::enable_shared_from_this<Private> {
    explicit Private(LDPrefPanesCenter* center)
        : q(center)
    {
    }

    LDPrefPanesCenter* q;
    // Atomic because a load takes its number on the calling thread, before any hop to the main
    // thread.
    std::atomic<quint64> nextGeneration = 0;

    mutable std::mutex mutex; // guards the fields below it
    QList<std::shared_ptr<LDPrefPaneBundle>> panes;
    // Tells an empty list before the first load from one that was scanned and found empty; only
    // changes after the first load are announced.
    bool loaded = false;

    mutable std::mutex cacheMutex; // serialises the cache file's read-modify-write
    // Writes the cache after each load, in the order of the loads.
    dispatch::SerialQueue cacheWriter { "com.lodrin.prefpanes.cache" };

    // Main thread only.
    quint64 appliedGeneration = 0;
    std::unique_ptr<QFileSystemWatcher> watcher;
    dispatch::Timer rescanTimer;

    // A given completion runs once, on the main thread. If the result was applied, it runs after
    // the attempt to write the cache, whether or not the write succeeded. If the center is gone or
    // a newer load was applied first, it runs directly, without waiting for that newer load's
    // cache write.
    static void load(const std::shared_ptr<Private>& self, std::function<void()> completion)
    {
        const QList<RealFolder> folders = realFolders();
        const quint64 generation = ++self->nextGeneration;
        // Weak, so that a scan under way does not keep the state alive.
        std::weak_ptr<Private> weak = self;
        dispatch::globalAsync(dispatch::Priority::UserInitiated, [weak, folders, generation, completion]() mutable {
            Scan found = scan(folders);
            dispatch::mainAsync([weak, folders, generation, found = std::move(found), completion] {
                const auto self = weak.lock();
                const auto entries = self ? self->apply(generation, found, folders) : std::nullopt;
                if (!entries) {
                    if (completion) {
                        completion();
                    }
                    return;
                }
                // The cache file is written off the main thread; the load completes once it is.
                self->cacheWriter.async([self, entries = *entries, completion] {
                    self->refreshCache(entries);
                    if (completion) {
                        dispatch::mainAsync(completion);
                    }
                });
            });
        });
    }

    // Takes a scan's panes; answers the entries of the installed-pane cache for them (none when a
    // newer load has been applied already).
    std::optional<QVariantMap> apply(quint64 generation, const Scan& scanned, const QList<RealFolder>& folders)
    {
        // With loads 1 and 2 under way and scan 2 done first, 2 is applied and 1 is then dropped
        // since 1 < 2. If 1 finishes first, both are applied in turn.
        if (generation < appliedGeneration) {
            return std::nullopt;
        }
        appliedGeneration = generation;

        QList<std::shared_ptr<LDPrefPaneBundle>> old;
        bool wasLoaded = false;
        {
            std::lock_guard lock(mutex);
            // Copied so that the comparison below runs without the lock. The list is replaced only
            // in this method, on the main thread, so the copy cannot go stale in between.
            old = panes;
            wasLoaded = loaded;
        }
        QList<std::shared_ptr<LDPrefPaneBundle>> fresh;
        for (const Found& f : scanned.found) {
            std::shared_ptr<LDPrefPaneBundle> kept;
            for (const auto& pane : old) {
                const auto& before = *pane->bundle();
                // A bundle object is reused when path and identifier match and its manifest is
                // unchanged, so callers keep the same object across loads. One that already has a
                // pane object is kept even if the manifest changed, since dropping it could
                // destroy a pane in use; the new manifest is then not taken up for it.
                if (before.bundlePath() == f.bundle->bundlePath()
                    && before.bundleIdentifier() == f.bundle->bundleIdentifier()
                    && (pane->prefPaneObject() || before.infoDictionary() == f.bundle->infoDictionary())) {
                    kept = pane;
                    break;
                }
            }
            fresh.push_back(kept ? kept : LDPrefPaneBundle::fromPluginBundle(f.bundle, f.isKelvane));
        }
        {
            std::lock_guard lock(mutex);
            panes = fresh;
            loaded = true;
        }
        // The new list is in place and the lock released before anything is posted: an observer
        // can call orderedPrefPanes() from its handler and gets the new list without a deadlock.
        watch(folders, scanned.stamps, fresh);
        if (wasLoaded) {
            postAvailabilityChanges(old, fresh);
        }
        return cacheEntries(fresh);
    }

    static QStringList identifiers(const QList<std::shared_ptr<LDPrefPaneBundle>>& list)
    {
        QStringList ids;
        for (const auto& pane : list) {
            ids << pane->bundle()->bundleIdentifier();
        }
        // The same identifier may occur in several search folders. Counted once, it becomes
        // unavailable only when its last bundle is gone.
        ids.removeDuplicates();
        return ids;
    }

    void postAvailabilityChanges(
        const QList<std::shared_ptr<LDPrefPaneBundle>>& old, const QList<std::shared_ptr<LDPrefPaneBundle>>& fresh)
    {
        // Compares identifiers, not bundle objects: going from A, B to B, C announces C as
        // available and then A as unavailable, and says nothing of B even if its bundle was
        // replaced.
        const QStringList before = identifiers(old);
        const QStringList after = identifiers(fresh);
        auto& center = notify::Center::defaultCenter();
        for (const QString& id : after) {
            if (!before.contains(id)) {
                center.post(LDPreferencePrefPaneIsAvailableNotification, q, { { kPrefPaneBundleIDKey, id } });
            }
        }
        for (const QString& id : before) {
            if (!after.contains(id)) {
                center.post(LDPreferencePrefPaneUnavailableNotification, q, { { kPrefPaneBundleIDKey, id } });
            }
        }
    }

    void watch(const QList<RealFolder>& folders, const QHash<QString, qint64>& stamps,
        const QList<std::shared_ptr<LDPrefPaneBundle>>& list)
    {
        // Made on first use because this runs on the main thread, whose event loop delivers the
        // watcher's signals, while the center itself may be created elsewhere.
        if (!watcher) {
            watcher = std::make_unique<QFileSystemWatcher>();
            // Timer and watcher belong to this state, so their callbacks hold it weakly; a strong
            // pointer would form a cycle and keep it alive for good.
            rescanTimer.setCallback([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    load(self, {});
                }
            });
            QObject::connect(watcher.get(), &QFileSystemWatcher::directoryChanged, watcher.get(),
                [weak = weak_from_this()](const QString&) {
                    if (auto self = weak.lock()) {
                        self->rescanTimer.start(kRescanDelay);
                    }
                });
        }
        QStringList wanted;
        for (const auto& folder : folders) {
            const QString path = watchPathFor(folder.path);
            if (!path.isEmpty()) {
                wanted << path;
            }
        }
        for (const auto& pane : list) {
            wanted << pane->bundle()->bundlePath(); // a manifest written after its folder appeared
        }
        wanted.removeDuplicates();
        // Asked from the watcher and not remembered here, because it drops a folder by itself when
        // that is deleted. A folder that has come back is then missing from this list and is added
        // again.
        const QStringList current = watcher->directories();
        QStringList stale;
        for (const QString& path : current) {
            if (!wanted.contains(path)) {
                stale << path;
            }
        }
        // The empty lists are skipped because QFileSystemWatcher prints a warning when given one.
        if (!stale.isEmpty()) {
            watcher->removePaths(stale);
        }
        QStringList added;
        for (const QString& path : wanted) {
            if (!current.contains(path)) {
                added << path;
            }
        }
        if (!added.isEmpty()) {
            watcher->addPaths(added);
        }
        // A search folder that changed between its scan and the start of its watching: look again.
        for (const QString& path : added) {
            const auto stamp = stamps.constFind(path);
            // Pane folders have no stamp from the scan and are passed over here; the comparison is
            // for the folders that scan() stamped. One difference is enough, as the rescan covers
            // all search folders.
            if (stamp != stamps.constEnd() && *stamp != modificationStamp(path)) {
                rescanTimer.start(kRescanDelay);
                break;
            }
        }
    }

    // Takes no lock: callers hold cacheMutex, across the following write too if they make one. A
    // missing file is an ordinary empty cache; an unreadable one is logged and also read as empty,
    // so the next write replaces it.
    QVariantMap readCache() const
    {
        const QString file = cacheFilePath();
        if (!QFileInfo::exists(file)) {
            return {};
        }
        QString error;
        const auto value = plist::readFile(file, &error);
        if (!value || value->typeId() != QMetaType::QVariantMap) {
            logger().write(log::Level::Error, "ignored the unreadable pane cache %{public}s: %{public}s",
                { file.toStdString(), error.toStdString() });
            return {};
        }
        return value->toMap().value("Panes").toMap();
    }

    bool writeCache(const QVariantMap& entries) const
    {
        const QString file = cacheFilePath();
        // The result is not checked, since a folder that could not be made shows up as a failure
        // of the write below.
        QDir().mkpath(QFileInfo(file).path());
        QVariantMap root;
        root.insert("Version", qint64(1));
        root.insert("Panes", entries);
        QString error;
        if (!plist::writeFileAtomically(file, plist::writeBinary(root), &error)) {
            logger().write(log::Level::Error, "could not write the pane cache %{public}s: %{public}s",
                { file.toStdString(), error.toStdString() });
            return false;
        }
        return true;
    }

    static QVariantMap cacheEntries(const QList<std::shared_ptr<LDPrefPaneBundle>>& list)
    {
        QVariantMap entries;
        for (const auto& pane : list) {
            const auto& bundle = *pane->bundle();
            // The first bundle with an identifier wins. As the list follows the search folders, a
            // system pane takes the entry before one with the same identifier in the home.
            if (!entries.contains(bundle.bundleIdentifier())) {
                entries.insert(bundle.bundleIdentifier(), cacheEntry(bundle, pane->isKelvane()));
            }
        }
        return entries;
    }

    // Rewrites the cache file when it does not hold these entries.
    void refreshCache(const QVariantMap& entries) const
    {
        std::lock_guard lock(cacheMutex);
        // Comparing first avoids rewriting the file after rescans that changed nothing. With no
        // panes and no file, both sides are empty and no file is made.
        if (readCache() != entries) {
            writeCache(entries);
        }
    }
};

QList<LDPrefPanesCenter::Folder> LDPrefPanesCenter::searchFolders()
{
    // The order matters: it decides which pane gets the cache entry when identifiers collide, and
    // updateCacheWithPrefPaneAtPath() takes the first folder to be the system's.
    return {
        { "/System/Library/PreferencePanes", true },
        { "/Library/PreferencePanes", false },
        { "~/Library/PreferencePanes", false },
    };
}

LDPrefPanesCenter::LDPrefPanesCenter()
    : d(std::make_shared<Private>(this))
{
}

LDPrefPanesCenter::~LDPrefPanesCenter()
{
    // A queued cache write can hold the state longer than the center lives, so the rescans are
    // stopped here and not left to the state's own destruction.
    d->rescanTimer.stop();
    d->watcher.reset();
}

LDPrefPanesCenter& LDPrefPanesCenter::sharedPreferencesCenter()
{
    // Never destroyed: pane objects and their libraries stay until the process ends.
    static auto* center = new LDPrefPanesCenter;
    return *center;
}

void LDPrefPanesCenter::loadPreferencePanes(std::function<void()> completion)
{
    Private::load(d, std::move(completion));
}

QList<std::shared_ptr<LDPrefPaneBundle>> LDPrefPanesCenter::orderedPrefPanes() const
{
    // Returns a copy, empty before the first load has been applied. Its shared pointers keep the
    // bundles, and so their pane objects, alive after a later load drops them.
    std::lock_guard lock(d->mutex);
    return d->panes;
}

QList<std::shared_ptr<LDPrefPaneBundle>> LDPrefPanesCenter::findPrefPanes()
{
    QList<std::shared_ptr<LDPrefPaneBundle>> panes;
    // Scans on the calling thread and returns new bundle objects each time. The center's own list,
    // its watcher and the cache stay untouched, and panes instantiated there are not instantiated
    // in these.
    for (const Found& f : scan(realFolders()).found) {
        if (auto pane = LDPrefPaneBundle::fromPluginBundle(f.bundle, f.isKelvane)) panes.append(std::move(pane));
    }
    return panes;
}

QString LDPrefPanesCenter::cacheFilePath()
{
    return paths::toReal(kInstalledPanesCachePath);
}

bool LDPrefPanesCenter::updateCacheWithPrefPaneAtPath(const QString& realPath)
{
    QString error;
    const auto bundle = PluginBundle::open(realPath, &error);
    if (!bundle) {
        logger().write(log::Level::Error, "not caching %{public}s", { error.toStdString() });
        return false;
    }
    const QString system = paths::canonicalize(paths::toReal(searchFolders().first().lodrinPath));
    // Only a bundle directly inside the system folder counts, not one deeper down. Both sides must
    // be canonical, or a symbolic link on the way would make equal folders differ.
    const bool isKelvane = QFileInfo(bundle->bundlePath()).path() == system;
    // Held from the read to the write; otherwise a refresh in between could be overwritten with
    // the older entries.
    std::lock_guard lock(d->cacheMutex);
    QVariantMap entries = d->readCache();
    // Replaces an existing entry with the same identifier, whichever folder that came from, unlike
    // a full load, where the first bundle keeps it.
    entries.insert(bundle->bundleIdentifier(), cacheEntry(*bundle, isKelvane));
    return d->writeCache(entries);
}

bool LDPrefPanesCenter::removePrefPaneFromCache(const QString& identifier)
{
    std::lock_guard lock(d->cacheMutex);
    QVariantMap entries = d->readCache();
    // An identifier that is not in the cache is already in the wanted state: success, and the file
    // is not rewritten.
    if (!entries.remove(identifier)) {
        return true;
    }
    return d->writeCache(entries);
}

QVariantMap LDPrefPanesCenter::cachedPrefPanes() const
{
    std::lock_guard lock(d->cacheMutex);
    return d->readCache();
}

} // namespace lodrin::prefpanes
