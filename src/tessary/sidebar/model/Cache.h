#pragma once
// SidebarCache: the sidebar cache (CacheFile.h) held in memory.
//
// It reads the file once, when it is made (the process-wide one can have it read ahead on a thread of its
// own), and answers from it: the layout's rows take their cached
// labels, icons and personality sub-rows from it, and the pane center's discovery takes the cached
// entry of each extension and the cached personality items of each host, so that the sidebar is
// filled before the extensions answer. Whenever the sidebar changes (the pane center asks after its
// delayed start-up and at every change of the available panes; a personality pane asks when its item
// changes), once the pane center's start-up is complete (the sidebar model asks nothing before), the
// cache is rebuilt from the sidebar's rows; when that differs from what is held it replaces it, and
// the file is written 2.0 s (dispatch clock) after the last such change, on the serial queue "Cache"
// while the main thread waits. flushPendingWrite() writes a pending change at
// once; the cache calls it itself when the application is about to quit.
//
// Disabled identifiers (those of extensions that choose their own sidebar appearance, and two built-in
// ones) are neither cached nor answered from the cache, nor is any identifier that begins with one.
//
// Rebuilds and the timer run on the main thread; the lookups and disable() may come from any thread
// (the held cache and the disabled identifiers are guarded by a lock).
#include "CacheFile.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tessary {

class PPSiderbarItem;
class PPSiderbarSection;
using PPSiderbarSectionRef = std::shared_ptr<PPSiderbarSection>;

class SidebarCache {
public:
    struct Options {
        // The folder of the file; sidebarcache::defaultFolder() when empty.
        QString folder;
        // The folders whose listing is stamped into the file; sidebarcache::bundleFolders() when none.
        std::optional<QStringList> bundleFolders;
    };

    static constexpr auto writeDelay = std::chrono::milliseconds(2000);

    // The process-wide cache, made on first use and kept for the process.
    static SidebarCache& shared();
    // Begins reading the process-wide cache's file on a thread of its own, so that shared() finds it
    // read (or waits for the rest of the read) rather than reading it then. Once, before shared() is
    // first used.
    static void readSharedAhead();

    SidebarCache();
    explicit SidebarCache(Options options);
    // Writes a pending change.
    ~SidebarCache();
    SidebarCache(const SidebarCache&) = delete;
    SidebarCache& operator=(const SidebarCache&) = delete;

    // The file's real path; empty when the user's cache folder cannot be used (nothing is then read or
    // written).
    const QString& cacheURL() const { return m_path; }

    void disable(const QString& identifier);
    bool isEnabled(const QString& identifier) const;

    // Rebuilds the entries from the rows of the full sidebar; schedules the write when they changed.
    void updateCacheIfNeeded(const QList<PPSiderbarSectionRef>& sidebarList);

    // The entry under exactly this identifier; none when it is disabled or not cached.
    std::optional<CachedSidebarItem> cachedItem(const QString& identifier) const;
    // The cached personality items of a host, by position; none when the host is disabled or no cache
    // is held, else a list (possibly empty).
    std::optional<QList<lodrin::extensions::SidebarItem>> cachedSidebarItems(const QString& forIdentifier) const;
    // The cached "<identifier>*<uuid>" entries with their keys, by position.
    QList<std::pair<QString, CachedSidebarItem>> personalityEntries(const QString& identifier) const;
    // Every entry with its key (the enabled ones), by position.
    QList<std::pair<QString, CachedSidebarItem>> entries() const;
    // A copy of what is held: the file's content at first, a rebuilt cache after a change.
    std::optional<FullCache> currentCache() const;

    // Whether the file read at start was written for the pane bundles installed now (its listing
    // matches the bundle folders): its rows then stand for the installed panes.
    bool listingIsCurrent() const { return m_listingIsCurrent; }

    // The timer's action: writes what is held.
    void writeCache();
    // Writes a change whose write is still pending (the quit path); nothing when none is.
    void flushPendingWrite();
    bool hasPendingWrite() const { return m_writeTimer.isActive(); }

    // The entry a row gives (a row of a personality pane takes its item's values), at a position; none
    // for a row without pane and without icon type. Texts the file cannot hold (a NUL inside) are left
    // out: an optional one is absent, a label gives no entry.
    static std::optional<CachedSidebarItem> entry(const PPSiderbarItem& row, qint64 index);

private:
    // What reading the file gave.
    struct Read {
        // The folders whose listing it compared.
        QStringList bundleFolders;
        QString path;
        std::optional<FullCache> cache;
        bool listingIsCurrent = false;
    };
    SidebarCache(Options options, std::optional<Read> read);
    static Read read(const Options& options, const QStringList& bundleFolders);
    // The read begun by readSharedAhead(); none begun while it is not valid.
    static std::future<Read>& readAhead();
    bool isEnabledLocked(const QString& identifier) const;

    const Options m_options;
    QString m_path;
    QStringList m_bundleFolders;
    bool m_listingIsCurrent = false;

    mutable std::mutex m_mutex;
    std::optional<FullCache> m_currentCache;
    QStringList m_disabledIdentifiers;

    lodrin::dispatch::SerialQueue m_queue { "Cache" };
    lodrin::dispatch::Timer m_writeTimer;
    std::unique_ptr<QObject> m_quitWatch;
};

} // namespace tessary
