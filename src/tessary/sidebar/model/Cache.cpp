/*
 * Holds the cached sidebar rows in memory, answers lookups from them and writes them back when the
 * rows change. Construction takes the file's content from a finished read ahead or reads it on the
 * spot. updateCacheIfNeeded() then builds a whole new cache, and only one that differs replaces
 * the held one and starts the timer that leads to writeCache(). m_mutex guards the held cache and
 * the disabled identifiers, so lookups return copies, and no method may call another locking one
 * while it holds the lock.
 */
#include "Cache.h"

#include "PPSiderbarItem.h"
#include "Sidebar.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/files/PrivateFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace tessary {

namespace {

// Starts the list that disable() extends. Entries are compared as prefixes, so they also cover
// identifiers that carry a "*<uuid>" suffix.
const QStringList kBuiltInDisabled { QStringLiteral("com.kelvane.Classroom-Settings.extension"),
    QStringLiteral("com.kelvane.ScreenSaver-Settings.extension") };
// Tested only while entries are rebuilt, as prefixes of the pane's identifier. Unlike disabled
// identifiers, these play no part in lookups.
const QStringList kNeverCached { QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension"),
    QStringLiteral("com.kelvane.HeadphoneSettings") };

// QHash iterates in no useful order, so the stored index is what brings entries back into sidebar
// order.
bool byIndex(const std::pair<QString, CachedSidebarItem>& a, const std::pair<QString, CachedSidebarItem>& b)
{
    return a.second.index < b.second.index;
}

// The file holds no text with a NUL character (property lists leave such texts out when they are
// written and when they are read): the cache does not take one either, so that what it holds is what
// the file gives back.
bool storable(const QString& text)
{
    return !text.contains(QChar(0));
}

// The label is required in the file, so an item with an unusable label is given up, while an
// unusable optional text is merely dropped. iconData is written as bytes, not text, and needs no
// check.
std::optional<CachedSidebarItem> storable(CachedSidebarItem item)
{
    if (!storable(item.label)) return std::nullopt;
    for (std::optional<QString>* text :
        { &item.subLabel, &item.iconTypeIdentifier, &item.bundleIdentifier, &item.uuid }) {
        if (*text && !storable(**text)) text->reset();
    }
    return item;
}

} // namespace

// A function-local static is ready whenever it is first asked for. The future is invalid until a
// read begins and again once get() has taken the result, so valid() means that a result is still
// to be claimed.
std::future<SidebarCache::Read>& SidebarCache::readAhead()
{
    static std::future<SidebarCache::Read> read;
    return read;
}

SidebarCache& SidebarCache::shared()
{
    // get() blocks until the thread is done. The instance is never deleted, so its destructor does
    // not run and a write pending at quit depends on the aboutToQuit connection made in the
    // constructor.
    static auto* instance = new SidebarCache(
        Options {}, readAhead().valid() ? std::optional<Read>(readAhead().get()) : std::optional<Read>());
    return *instance;
}

void SidebarCache::readSharedAhead()
{
    if (readAhead().valid()) return;
    // The folders are worked out on the calling thread; only the file read runs on the new one.
    // The future has to be stored, because the destructor of a future from std::async waits for
    // its task and would make this call block.
    readAhead() = std::async(
        std::launch::async, [folders = sidebarcache::bundleFolders()] { return read(Options {}, folders); });
}

SidebarCache::SidebarCache()
    : SidebarCache(Options {})
{
}

SidebarCache::SidebarCache(Options options)
    : SidebarCache(std::move(options), std::nullopt)
{
}

// The other constructors and shared() all end here. Without a finished read, or with one for other
// folders, the file is read now on the calling thread.
SidebarCache::SidebarCache(Options options, std::optional<Read> done)
    : m_options(std::move(options))
    , m_disabledIdentifiers(kBuiltInDisabled)
{
    m_writeTimer.setCallback([this] { writeCache(); });
    m_bundleFolders = m_options.bundleFolders ? *m_options.bundleFolders : sidebarcache::bundleFolders();
    // A read ahead that listed other folders than the cache's now is of no use.
    Read file = done && done->bundleFolders == m_bundleFolders ? std::move(*done) : read(m_options, m_bundleFolders);
    // Stays empty when the private folder could not be made, which makes writeCache() do nothing.
    m_path = std::move(file.path);
    m_listingIsCurrent = file.listingIsCurrent;
    m_currentCache = std::move(file.cache);
    if (auto* app = QCoreApplication::instance()) {
        // The context object of the connection: it dies with the cache and takes the connection
        // along, so the lambda cannot run on a destroyed cache. Without an application object only
        // the destructor flushes.
        m_quitWatch = std::make_unique<QObject>();
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_quitWatch.get(), [this] { flushPendingWrite(); });
    }
}

SidebarCache::~SidebarCache()
{
    flushPendingWrite();
}

// Static and free of member access, so it can run on another thread before the cache exists. The
// path is set before the file is opened: a missing, unreadable or outdated file gives no entries
// but still leaves a place to write to.
SidebarCache::Read SidebarCache::read(const Options& options, const QStringList& bundleFolders)
{
    auto& log = AppLog::shared();
    Read read;
    read.bundleFolders = bundleFolders;
    const QString folder = options.folder.isEmpty() ? sidebarcache::defaultFolder() : options.folder;
    if (const auto made = lodrin::files::makePrivateFolder(folder); !made) {
        // Never a shared folder instead: without a private one the sidebar starts from the layout alone.
        log.error(QStringLiteral("No folder for the sidebar cache: ") + made.error().message());
        return read;
    }
    sidebarcache::removeStrayCopy(QFileInfo(folder).path());
    read.path = folder + QLatin1Char('/') + QString::fromLatin1(sidebarcache::fileName);
    log.debug(QStringLiteral("file://") + read.path);

    const auto data = lodrin::files::readFile(read.path, sidebarcache::maxFileSize);
    // No file yet is the normal first start and is not logged as an error.
    if (!data && data.error().code() == ENOENT) return read;
    // Read and decode failures are folded into one result, so the branch below reports both.
    auto cache = data ? sidebarcache::decode(data.value()) : lodrin::Result<FullCache>(data.error());
    if (!cache) {
        log.error(QStringLiteral("Cache is unreadable, it will be replaced: ") + cache.error().message());
        return read;
    }
    // One difference drops all entries: a file stamped "de" is not used once the first preferred
    // language is "fr", since its labels would be in the wrong language.
    if (!(cache.value().stamp == sidebarcache::currentStamp())) {
        log.error(QStringLiteral("Cache is invalid"));
        return read;
    }
    const auto& listing = cache.value().listing;
    // A file without a listing is never current, and the folders are then not scanned. This must
    // come before the move below, as listing refers into the cache being moved.
    read.listingIsCurrent = listing && *listing == sidebarcache::listingDigest(bundleFolders);
    read.cache = std::move(cache.value());
    return read;
}

// Entries already held stay in place; the lookups hide them from now on and the next rebuild
// leaves them out.
void SidebarCache::disable(const QString& identifier)
{
    std::lock_guard lock(m_mutex);
    if (!m_disabledIdentifiers.contains(identifier)) m_disabledIdentifiers.append(identifier);
}

bool SidebarCache::isEnabled(const QString& identifier) const
{
    std::lock_guard lock(m_mutex);
    return isEnabledLocked(identifier);
}

// The caller must hold m_mutex, which is not recursive. Disabling "a.b" also disables "a.b*1" and
// "a.bc", but not "a".
bool SidebarCache::isEnabledLocked(const QString& identifier) const
{
    return std::none_of(m_disabledIdentifiers.cbegin(), m_disabledIdentifiers.cend(),
        [&](const QString& disabled) { return identifier.startsWith(disabled); });
}

// Builds from nothing instead of merging, so the entry of a row that has gone disappears with it.
// If two rows share a pane identifier, the later one replaces the earlier.
void SidebarCache::updateCacheIfNeeded(const QList<PPSiderbarSectionRef>& sidebarList)
{
    AppLog::shared().log(QString());
    QHash<QString, CachedSidebarItem> items;
    qint64 index = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& section : sidebarList) {
            for (const auto& row : section->content()) {
                const SettingsBundleRef& pane = row->bundle();
                // Rows without pane (those of the cache still wait for theirs) and disabled ones. A row
                // that holds its pane and still its cached entry (the one row of a section that stands
                // for the pane) is taken: the entry supplies what the pane does not.
                if (!pane || !isEnabledLocked(row->id)) continue;
                if (!storable(pane->identifier)
                    || std::any_of(kNeverCached.cbegin(), kNeverCached.cend(),
                        [&](const QString& prefix) { return pane->identifier.startsWith(prefix); }))
                    continue;
                // The position rises only for rows that give an entry: with rows A, B and C where
                // B has no pane, A gets 0 and C gets 1.
                if (auto made = entry(*row, index)) {
                    ++index;
                    items.insert(pane->identifier, std::move(*made));
                }
            }
        }
    }
    // The listing is left empty here, because writeCache() takes it at the moment of writing.
    FullCache rebuilt { sidebarcache::currentStamp(), std::move(items), std::nullopt };
    {
        std::lock_guard lock(m_mutex);
        // The comparison ignores the listing, so rows equal to those read from the file cause no
        // write.
        if (m_currentCache && *m_currentCache == rebuilt) return;
        m_currentCache = std::move(rebuilt);
    }
    m_writeTimer.start(writeDelay);
}

std::optional<CachedSidebarItem> SidebarCache::cachedItem(const QString& identifier) const
{
    std::lock_guard lock(m_mutex);
    if (!isEnabledLocked(identifier) || !m_currentCache) return std::nullopt;
    const auto it = m_currentCache->items.constFind(identifier);
    if (it == m_currentCache->items.constEnd()) return std::nullopt;
    return *it;
}

// The added '*' keeps the search to the host's own items: "a.b" finds "a.b*1", but neither "a.b"
// itself nor "a.bc*1".
QList<std::pair<QString, CachedSidebarItem>> SidebarCache::personalityEntries(const QString& identifier) const
{
    QList<std::pair<QString, CachedSidebarItem>> found;
    std::lock_guard lock(m_mutex);
    if (!m_currentCache || !isEnabledLocked(identifier)) return found;
    const QString prefix = identifier + QLatin1Char('*');
    for (auto it = m_currentCache->items.cbegin(); it != m_currentCache->items.cend(); ++it) {
        if (it.key().startsWith(prefix)) found.append({ it.key(), it.value() });
    }
    std::stable_sort(found.begin(), found.end(), byIndex);
    return found;
}

QList<std::pair<QString, CachedSidebarItem>> SidebarCache::entries() const
{
    QList<std::pair<QString, CachedSidebarItem>> found;
    std::lock_guard lock(m_mutex);
    if (!m_currentCache) return found;
    for (auto it = m_currentCache->items.cbegin(); it != m_currentCache->items.cend(); ++it) {
        if (isEnabledLocked(it.key())) found.append({ it.key(), it.value() });
    }
    std::stable_sort(found.begin(), found.end(), byIndex);
    return found;
}

std::optional<QList<lodrin::extensions::SidebarItem>> SidebarCache::cachedSidebarItems(
    const QString& forIdentifier) const
{
    {
        // This check tells "no answer" from "no items". The lock must end with this block, because
        // personalityEntries() takes it again and would otherwise deadlock.
        std::lock_guard lock(m_mutex);
        if (!isEnabledLocked(forIdentifier) || !m_currentCache) return std::nullopt;
    }
    QList<lodrin::extensions::SidebarItem> items;
    for (const auto& [key, cached] : personalityEntries(forIdentifier)) {
        if (!cached.uuid) continue;
        lodrin::extensions::SidebarItem item;
        item.uuid = *cached.uuid;
        item.name = cached.label;
        item.subtext = cached.subLabel;
        if (cached.iconTypeIdentifier) {
            // An icon type wins over image data. Otherwise the image is decoded only to see that
            // it can be, and the encoded bytes are passed on.
            item.iconTypeIdentifier = cached.iconTypeIdentifier;
        } else if (!cached.image().isNull()) {
            item.icon = cached.iconData;
        }
        items.append(item);
    }
    return items;
}

std::optional<FullCache> SidebarCache::currentCache() const
{
    std::lock_guard lock(m_mutex);
    return m_currentCache;
}

void SidebarCache::writeCache()
{
    AppLog::shared().log(QString());
    m_writeTimer.stop();
    // Works on a copy, so lookups are not held up while folders are scanned and the file is
    // written.
    auto cache = currentCache();
    if (!cache || m_path.isEmpty()) return;
    // sync() returns after the block has run, so capturing the local copy by reference is sound.
    m_queue.sync([&] {
        cache->listing = sidebarcache::listingDigest(m_bundleFolders);
        const QByteArray data = sidebarcache::encode(*cache);
        if (data.isEmpty()) {
            AppLog::shared().error(QStringLiteral("Cannot write the sidebar cache: cannot encode"));
            return;
        }
        // A file that is not the user's is kept, not overwritten.
        const auto aside = lodrin::files::setAsideRefused(m_path, sidebarcache::maxFileSize);
        if (aside && aside.value())
            AppLog::shared().error(QStringLiteral("Sidebar cache not taken: ") + aside.value()->message());
        // When setting a refused file aside fails, nothing is written and that error is reported
        // in place of a write error.
        const auto written
            = aside ? lodrin::files::writeFileAtomically(m_path, data) : lodrin::Result<void>(aside.error());
        if (!written)
            AppLog::shared().error(QStringLiteral("Cannot write the sidebar cache: ") + written.error().message());
    });
}

void SidebarCache::flushPendingWrite()
{
    // writeCache() stops the timer, so a flush at quit followed by the destructor writes once.
    if (m_writeTimer.isActive()) writeCache();
}

namespace {

std::optional<CachedSidebarItem> madeEntry(const PPSiderbarItem& row, qint64 index)
{
    CachedSidebarItem item;
    item.flexibleWidth = row.flexibleWidth();
    item.index = index;
    const SettingsBundleRef& pane = row.bundle();
    // A row whose pane stands for a personality item takes its texts and icon from that item, and
    // the row supplies only width and position. A missing name becomes an empty label, not a
    // missing entry.
    if (const auto represented = pane ? pane->representedSidebarItem() : std::nullopt) {
        item.label = represented->name.value_or(QString());
        item.subLabel = represented->subtext;
        item.uuid = represented->uuid;
        // Image data comes first, then the icon type, then the pane's own icon by bundle
        // identifier. Empty data counts as no image.
        if (represented->icon && !represented->icon->isEmpty()) {
            item.iconData = represented->icon;
            item.bundleIdentifier = pane->identifier;
        } else if (represented->iconTypeIdentifier) {
            item.iconTypeIdentifier = represented->iconTypeIdentifier;
        } else {
            item.bundleIdentifier = pane->identifier;
        }
        return item;
    }
    item.label = row.label();
    item.subLabel = row.subLabel();
    if (row.iconTypeIdentifier) {
        item.iconTypeIdentifier = row.iconTypeIdentifier;
    } else if (pane) {
        item.bundleIdentifier = pane->identifier;
    } else {
        return std::nullopt;
    }
    return item;
}

} // namespace

// Two steps can refuse a row: madeEntry() finds neither icon type nor pane, or storable() finds a
// label the file cannot hold.
std::optional<CachedSidebarItem> SidebarCache::entry(const PPSiderbarItem& row, qint64 index)
{
    auto item = madeEntry(row, index);
    return item ? storable(std::move(*item)) : std::nullopt;
}

} // namespace tessary
