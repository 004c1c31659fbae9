#pragma once
// MenuCache: the only writer of the dock-menu cache file (MenuCacheFile.h).
//
// The sidebar hands it the View-menu entries each time it rebuilds them (the sidebar's DockMenuCache;
// install() makes this cache that one), once the pane center's start-up is complete and never before:
// until then the menu lacks the panes of the later steps. They become cache entries: "id" the entry's
// identifier, "label" its title; an entry of the account pane's row shows the name of the personality
// pane's host, and one whose row has no personality pane is left out. An unchanged list is ignored; a
// changed one is written 2.0 s (dispatch clock) after the last change, on the serial queue "MenuCache"
// while the main thread waits, and the user's copy of Tessary's desktop entry gets the entries as its
// desktop actions (DockMenuDesktopFile.h). Only after the file was written is the distributed
// notification "com.kelvane.pravell.refreshdocktile" posted (the attention badges and other processes
// reload then). When made, it brings the user's copy of the desktop entry in step with the file (the
// copy may have lost its actions since, as an install under the home puts the plain entry in its place),
// and the applications folder's cache of types with the copy (DockMenuDesktopFile.h), also when this
// start writes neither.
//
// A write that fails is logged; the next update, changed or not, schedules it again. The applications
// folder's cache of types is brought in step after each write and when made; when it cannot be (a
// folder in its place, a file this user may not read), that is logged once as its own fault, and the
// dock menu is not written again for it. A write still
// pending when the application quits (the quit path's termination steps, or the application object's
// aboutToQuit) or when the cache goes is made at once.
//
// Main thread.
#include "tessary/services/DockMenuCache.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

namespace dockmenudesktop {
struct Folders;
}

class MenuCache final : public DockMenuCache {
public:
    struct Options {
        // The folder of the cache file; menucache::folder() when empty.
        QString folder;
        // The user's applications folder and the installed ones (DockMenuDesktopFile.h); the
        // desktop's when none.
        std::optional<QString> desktopFolder;
        std::optional<QStringList> installedDesktopFolders;
    };

    static constexpr auto writeDelay = std::chrono::milliseconds(2000);
    static constexpr const char* refreshNotification = "com.kelvane.pravell.refreshdocktile";

    // The process-wide cache, made on first use and kept for the process.
    static MenuCache& shared();

    MenuCache();
    explicit MenuCache(Options options);
    // Writes a pending change.
    ~MenuCache() override;
    MenuCache(const MenuCache&) = delete;
    MenuCache& operator=(const MenuCache&) = delete;

    // The file's real path.
    QString cacheURL() const;
    // The entries last accepted: what the file holds or is about to hold; at first what it held.
    const std::optional<QVariantList>& currentCache() const { return m_currentCache; }

    void update(const QList<ViewMenuItem>& items) override;
    // The timer's action.
    void writeCache();
    // Writes a change whose write is still pending; nothing when none is.
    void flushPendingWrite();
    bool hasPendingWrite() const { return m_writeTimer.isActive(); }

    // The cache entries of View-menu entries.
    static QVariantList entries(const QList<ViewMenuItem>& items);

private:
    dockmenudesktop::Folders desktopFolders() const;
    // Brings the applications folder's cache of types in step with the user's copy of the desktop entry
    // (DockMenuDesktopFile.h); a failure is that file's, logged once until it changes.
    void updateTypes();

    const Options m_options;
    QString m_folder;
    std::optional<QVariantList> m_currentCache;
    // The last write failed: the next update writes again, also when nothing changed.
    bool m_writeFailed = false;
    // Why the cache of types could not be brought in step the last time; empty when it was.
    QString m_typesFailure;
    lodrin::dispatch::SerialQueue m_queue { "MenuCache" };
    lodrin::dispatch::Timer m_writeTimer;
    std::unique_ptr<QObject> m_quitWatch;
};

} // namespace tessary
