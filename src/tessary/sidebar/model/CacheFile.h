#pragma once
// The sidebar cache file: what the sidebar rows showed at the last run, so that the next start can
// show them before any extension has been discovered.
//
// The file is a binary property list:
//
//   { "stamp":   { "version": "7.4", "osVersion": "12-8", "language": "de",
//                  "featureflags": { "<pane>:<domain>/<feature>": Boolean, ... } },
//     "items":   { "<pane identifier>": { "label": String, "flexibleWidth": Boolean, "index": Integer,
//                                         optional "subLabel", "iconTypeIdentifier", "bundleIdentifier",
//                                         "uuid" (Strings), "iconData" (Data) }, ... },
//     optional "listing": String }
//
// Absent optional fields have no key. A file whose stamp differs from the running system's is not
// used. "listing" is a digest of the names and change times of the entries of the folders that hold
// pane bundles, taken when the file was written: when it still matches the folders, the cached rows
// describe the installed panes and the first sidebar need not wait for discovery.
//
// Where: "<cache home>/com.kelvane.pravell.cache/com.kelvane.tessary.usercache", the cache home being
// $XDG_CACHE_HOME when it is an absolute path, else "<home>/.cache" (the home follows LODRIN_HOME).
// The folder is private and the file read and replaced as lodrin/core/files/PrivateFiles.h says: the
// cache home may be a link (to a folder of the user's), the folder and the file never are; a file that
// is not the user's is moved aside before the cache is written.
//
// The functions here are pure or touch only the file; SidebarCache (Cache.h) decides when to call them.
// They may run on any thread.
#include "lodrin/core/result/Result.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QImage;

namespace tessary {

// What one row showed.
struct CachedSidebarItem {
    QString label;
    std::optional<QString> subLabel;
    std::optional<QString> iconTypeIdentifier;
    std::optional<QString> bundleIdentifier;
    // The personality item a personality row stands for.
    std::optional<QString> uuid;
    // Encoded image data (as the extension delivered it); personality rows with an image only.
    std::optional<QByteArray> iconData;
    bool flexibleWidth = false;
    // Position among the entries written together, from 0 in sidebar order.
    qint64 index = 0;

    // Every field takes part: a change of position or width is written too.
    bool operator==(const CachedSidebarItem&) const = default;

    // The image decoded from iconData; a null image when there is none or it does not decode.
    QImage image() const;
};

struct CacheStamp {
    QString version;
    QString osVersion;
    QString language;
    QMap<QString, bool> featureflags;

    bool operator==(const CacheStamp&) const = default;
};

struct FullCache {
    CacheStamp stamp;
    QHash<QString, CachedSidebarItem> items;
    // See the top of this file; none in files written without it.
    std::optional<QString> listing;

    // The stamp and the entries; the listing describes the folders, not the content, and is left out.
    bool operator==(const FullCache& other) const { return stamp == other.stamp && items == other.items; }
};

namespace sidebarcache {

inline constexpr const char* formatVersion = "7.4";
inline constexpr const char* containerName = "com.kelvane.pravell.cache";
inline constexpr const char* fileName = "com.kelvane.tessary.usercache";

// The stamp of the running system: the format version, "<major>-<minor>" of the operating system,
// the first of the user's preferred languages (global preference "KelvaneLanguages"; "en_US" when it
// is missing, empty or not a list of strings) and the state of each feature switch of FFManager's map.
CacheStamp currentStamp();

// The file as a property list, and back. Decoding refuses (with the reason) a value that misses a
// required key or holds one of the wrong type; unknown keys are ignored.
QByteArray encode(const FullCache& cache);
lodrin::Result<FullCache> decode(const QByteArray& data);

// The user's cache home (see the top of this file).
QString userCacheHome();
// "<cache home>/com.kelvane.pravell.cache".
QString defaultFolder();

// Removes a file (anything but a folder) named like the cache file directly in the cache home: a copy
// from an older layout.
void removeStrayCopy(const QString& cacheHome);

// The largest file read: far more than a sidebar ever needs (a few hundred rows, small images).
inline constexpr qint64 maxFileSize = 16 * 1024 * 1024;

// A digest of the names and change times of the entries of the folders (real paths), in the order
// given; a missing folder counts as empty.
QString listingDigest(const QStringList& folders);
// The folders that hold pane bundles: the extension discovery's and the legacy pane loader's.
QStringList bundleFolders();

} // namespace sidebarcache

} // namespace tessary
