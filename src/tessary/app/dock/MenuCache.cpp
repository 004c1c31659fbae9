#include "MenuCache.h"

#include "DockMenuDesktopFile.h"
#include "MenuCacheFile.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/sidebar/model/ViewMenuItem.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/plist/Plist.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tessary {

MenuCache& MenuCache::shared()
{
    static auto* instance = new MenuCache;
    return *instance;
}

MenuCache::MenuCache()
    : MenuCache(Options {})
{
}

MenuCache::MenuCache(Options options)
    : m_options(std::move(options))
    , m_folder(m_options.folder.isEmpty() ? menucache::folder() : m_options.folder)
{
    m_writeTimer.setCallback([this] { writeCache(); });
    const menucache::Read read = menucache::read(cacheURL());
    m_currentCache = read.entries;
    // Without it the first update writes.
    if (!read.entries && read.failure == menucache::ReadFailure::notArray) {
        AppLog::shared().log(QStringLiteral("Cache ") + cacheURL() + QStringLiteral(" is nil"));
    } else if (!read.entries) {
        AppLog::shared().log(
            QStringLiteral("Failed to read cache ") + cacheURL() + QStringLiteral(". Error: ") + read.reason);
    }
    // This start writes the user's copy of the desktop entry only when the View menu changes: the copy
    // is brought in step with the cache now (it may have lost its actions since: an install under the
    // home puts the plain entry in its place), and its folder's cache of types with the copy an earlier
    // start left.
    if (read.entries) {
        const auto desktop = m_queue.sync([&] { return dockmenudesktop::write(*read.entries, desktopFolders()); });
        if (!desktop)
            AppLog::shared().error(QStringLiteral("Cannot bring the desktop entry in step with the dock menu: ")
                + desktop.error().message());
    }
    updateTypes();
    if (auto* app = QCoreApplication::instance()) {
        m_quitWatch = std::make_unique<QObject>();
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_quitWatch.get(), [this] { flushPendingWrite(); });
    }
}

MenuCache::~MenuCache()
{
    flushPendingWrite();
}

dockmenudesktop::Folders MenuCache::desktopFolders() const
{
    dockmenudesktop::Folders folders;
    if (m_options.desktopFolder) folders.user = *m_options.desktopFolder;
    if (m_options.installedDesktopFolders) folders.installed = *m_options.installedDesktopFolders;
    return folders;
}

QString MenuCache::cacheURL() const
{
    return menucache::path(m_folder);
}

QVariantList MenuCache::entries(const QList<ViewMenuItem>& items)
{
    QVariantList entries;
    for (const ViewMenuItem& item : items) {
        QString label;
        if (item.sidebarItem->isKelvaneID) {
            // The account pane's row lists the personality pane under its host's name, or not at all.
            const SettingsBundleRef& pane = item.sidebarItem->bundle();
            const SettingsBundleRef host = pane ? pane->personalityHost() : nullptr;
            if (!host) continue;
            label = host->iconLabel().get();
        } else {
            label = item.title();
        }
        entries.append(menucache::entry(item.id, label));
    }
    return entries;
}

void MenuCache::update(const QList<ViewMenuItem>& items)
{
    QVariantList rebuilt = entries(items);
    // A pending write stays as it is; a failed one is tried again.
    if (m_currentCache && *m_currentCache == rebuilt && (m_writeTimer.isActive() || !m_writeFailed)) return;
    m_currentCache = std::move(rebuilt);
    m_writeTimer.start(writeDelay);
}

void MenuCache::writeCache()
{
    auto& log = AppLog::shared();
    log.log(QString());
    m_writeTimer.stop();
    if (!m_currentCache) return;
    const QVariantList entries = *m_currentCache;
    bool written = false;
    m_writeFailed = !m_queue.sync([&] {
        const QByteArray data = lodrin::plist::writeBinary(entries);
        if (data.isEmpty()) {
            log.error(QStringLiteral("Cannot encode the dock menu cache"));
            return false;
        }
        auto saved = lodrin::files::makeUserFolder(m_folder);
        // A file that is not the user's is kept, not overwritten.
        if (saved) {
            const auto aside = lodrin::files::setAsideRefused(cacheURL(), menucache::maxFileSize);
            if (!aside) saved = aside.error();
            if (aside && aside.value())
                log.error(QStringLiteral("Dock menu cache not taken: ") + aside.value()->message());
        }
        if (saved) saved = lodrin::files::writeFileAtomically(cacheURL(), data);
        if (!saved) {
            if (const QFileInfo folder(m_folder); folder.exists() && !folder.isDir()) {
                log.error(m_folder + QStringLiteral(" is not a directory"));
            } else {
                log.error(QStringLiteral("Cannot write the dock menu cache: ") + saved.error().message());
            }
            return false;
        }
        written = true;
        const auto desktop = dockmenudesktop::write(entries, desktopFolders());
        if (!desktop) {
            log.error(QStringLiteral("Cannot write the dock menu's desktop actions: ") + desktop.error().message());
            return false;
        }
        if (desktop.value() == dockmenudesktop::WriteResult::noEntry)
            log.log(QStringLiteral("No desktop entry of Tessary is installed: the launcher has no pane actions"));
        return true;
    });
    if (!written) return;
    updateTypes();
    lodrin::notify::DistributedCenter::shared().post(QString::fromLatin1(refreshNotification));
}

void MenuCache::updateTypes()
{
    const auto updated = m_queue.sync([&] { return dockmenudesktop::updateTypes(desktopFolders().user); });
    // The same failure again (a folder in the cache's place) is not news.
    const QString failure = updated ? QString() : updated.error().message();
    if (!failure.isEmpty() && failure != m_typesFailure)
        AppLog::shared().error(
            QStringLiteral("Cannot list Tessary's types in the applications folder's cache: ") + failure);
    m_typesFailure = failure;
}

void MenuCache::flushPendingWrite()
{
    if (m_writeTimer.isActive()) writeCache();
}

} // namespace tessary
