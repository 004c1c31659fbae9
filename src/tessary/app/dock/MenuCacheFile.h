#pragma once
// The dock-menu cache file: the panes the View menu offers, each with the identifier to open and the
// title to show, for the desktop's launchers (DockMenuDataProvider.h reads it, MenuCache.h writes it).
//
// A binary property list whose root is an array, in View-menu order, of dictionaries with exactly two
// string entries, "id" and "label". Written whole, replacing the file atomically.
//
// Where: "<cache home>/com.kelvane.tessary.menucache", the cache home being the user's cache folder
// of the sidebar cache (sidebarcache::userCacheHome(): $XDG_CACHE_HOME when it is an absolute path,
// else "<home>/.cache"). The writer and every reader take the path from here. The folder is a folder
// of the user's own setup and the file a private one (lodrin/core/files/PrivateFiles.h): a cache home
// that is a link is followed (to a folder of the user's), a missing one made 0700; the file is never
// read or written through a link, and one that is not the user's is moved aside before it is written.
//
// Any thread.
#include <QString>
#include <QVariantList>

#include <optional>

namespace tessary::menucache {

inline constexpr const char* fileName = "com.kelvane.tessary.menucache";
inline constexpr const char* idKey = "id";
inline constexpr const char* labelKey = "label";
// The largest file read.
inline constexpr qint64 maxFileSize = 16 * 1024 * 1024;

// The folder of the file: the user's cache folder.
QString folder();
// "<folder>/com.kelvane.tessary.menucache".
QString path(const QString& folder = menucache::folder());

// The file's root when it is an array. Otherwise none, with why: the file is missing or cannot be
// read, it is no property list, or its root is no array; and the reason in *reason. The elements are
// not examined.
enum class ReadFailure { unreadable, notPropertyList, notArray };
struct Read {
    std::optional<QVariantList> entries;
    ReadFailure failure = ReadFailure::unreadable;
    QString reason;
};
Read read(const QString& path);

// One cache entry.
QVariantMap entry(const QString& id, const QString& label);

} // namespace tessary::menucache
