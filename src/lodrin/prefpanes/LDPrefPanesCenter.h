#pragma once
// The preference-pane loader's center: finds legacy pane bundles ("<Name>.prefPane") in three
// folders (Lodrin paths, mapped through lodrin::paths at every load):
//
//   "/System/Library/PreferencePanes"   the system's own panes (isKelvane)
//   "/Library/PreferencePanes"          panes for all users
//   "~/Library/PreferencePanes"         the current user's panes
//
// Loading reads manifests only; no pane's code runs until a bundle is instantiated.
//
// Order of orderedPrefPanes(): by folder in the order above, then by bundle file name (compared
// ignoring letter case, ties broken by exact comparison). The same identifier may appear in more than
// one folder; each copy is listed, and the first one (the system's, then the all-users one) is the
// one a caller that keeps one pane per identifier should keep. Bundle objects are kept across loads
// while their folder still holds a bundle of the same identifier, so a pane object is never made twice.
//
// After the first load the center watches its folders (and the bundles in them). When a pane appears
// or disappears it loads again and posts, on the in-process notification center of lodrin::notify,
// LDPreferencePrefPaneIsAvailableNotification or LDPreferencePrefPaneUnavailableNotification with
// the user-information key "bundle-id" (the identifier) and this center as the sender: receivers
// accept them only when the sender is the center they use (they never travel between processes).
//
// The cache of installed panes is a property list of its own ("~/Library/Caches/PreferencePanes/
// InstalledPanes.plist"): identifier -> { "Path" (real path), "Name", "Version", "IsKelvane" }. Every
// load brings it up to date with what was found; installers add a pane with
// updateCacheWithPrefPaneAtPath() and remove one with removePrefPaneFromCache().
#include "lodrin/prefpanes/LDPrefPaneBundle.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace lodrin::prefpanes {

inline constexpr char LDPreferencePrefPaneIsAvailableNotification[] = "LDPreferencePrefPaneIsAvailableNotification";
inline constexpr char LDPreferencePrefPaneUnavailableNotification[] = "LDPreferencePrefPaneUnavailableNotification";
inline constexpr char kPrefPaneBundleIDKey[] = "bundle-id";
inline constexpr char kPrefPaneBundleExtension[] = "prefPane";
inline constexpr char kInstalledPanesCachePath[] = "~/Library/Caches/PreferencePanes/InstalledPanes.plist";

class LDPrefPanesCenter {
public:
    struct Folder {
        QString lodrinPath;
        bool isKelvane = false;
    };
    // The three folders, in search order.
    static QList<Folder> searchFolders();

    // A center of its own (tests); the application uses sharedPreferencesCenter().
    LDPrefPanesCenter();
    // Main thread only, like the watching it stops.
    ~LDPrefPanesCenter();
    LDPrefPanesCenter(const LDPrefPanesCenter&) = delete;
    LDPrefPanesCenter& operator=(const LDPrefPanesCenter&) = delete;

    // The process's center; never destroyed.
    static LDPrefPanesCenter& sharedPreferencesCenter();

    // Finds every pane bundle (off the main thread), then updates orderedPrefPanes(), the cache and the
    // watching on the main thread and calls the completion there, exactly once, when that is done.
    // May be called from any thread; needs a running main event loop.
    void loadPreferencePanes(std::function<void()> completion);
    // The panes of the latest load, in the order documented above. Any thread.
    QList<std::shared_ptr<LDPrefPaneBundle>> orderedPrefPanes() const;
    // The pane bundles the folders hold now, in that order, read on the calling thread without a
    // center: no cache is written, nothing is watched. Any thread.
    static QList<std::shared_ptr<LDPrefPaneBundle>> findPrefPanes();

    // The real path of the cache file.
    static QString cacheFilePath();
    // Records the pane bundle at a real path in the cache; false when it is no pane bundle or the file
    // cannot be written.
    bool updateCacheWithPrefPaneAtPath(const QString& realPath);
    // Removes a pane identifier from the cache; false when the file cannot be written.
    bool removePrefPaneFromCache(const QString& identifier);
    // The cache's entries, identifier -> dictionary (empty when there is no readable cache).
    QVariantMap cachedPrefPanes() const;

    struct Private;

private:
    std::shared_ptr<Private> d;
};

} // namespace lodrin::prefpanes
