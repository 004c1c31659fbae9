#pragma once
// An applications folder's "mimeinfo.cache", kept in step with one desktop entry of the folder.
//
// GIO (and so GTK programs, GNOME's xdg-open and browsers) learns which entries of a folder open which
// types and link schemes only from the folder's mimeinfo.cache, never from their MimeType lines; and an
// entry of the user's applications folder masks the installed entry of the same desktop-file ID, with the
// installed folder's cache lines. The user's copy of Tessary's entry (DockMenuDesktopFile.h) therefore
// needs its ID in the user folder's cache, for the types its own MimeType names, or links and pane files
// stop opening in Tessary once the copy exists. xdg-mime's look-up reads the same caches, the user
// folder's first.
//
// Only the entry's own ID is touched: it is listed for exactly the types given (added at the end of a
// type's list, or kept where it stands) and taken out of every other type's list; a list left empty goes
// with its line. Every other line, comment and group is kept as it is. A folder without a cache gets one
// with the entry's lines only (update-desktop-database would index the user's other entries too and
// change what they open).
//
// The file gets the care of the user's other private files (lodrin/core/files/PrivateFiles.h): read and
// replaced atomically, 0600, never through a link, rewritten only when it changes. A cache that is not the
// user's is not adopted: when there are types to list it is set aside ("<cache>.refused-<n>", logged as
// an error) and a cache of the entry's lines takes its place; with none to list it is left alone.
//
// Any thread.
#include "lodrin/core/result/Result.h"

#include <QString>
#include <QStringList>

namespace tessary::mimeinfocache {

inline constexpr const char* fileName = "mimeinfo.cache";

// The types of a desktop entry's MimeType key (of its [Desktop Entry] group), in order, each once;
// values that a cache line cannot carry are left out.
QStringList typesOf(const QString& entry);

// The cache's text with `desktopID` listed for exactly `types` (see the top of this file). An empty text
// is a folder without a cache: the result is empty when there is nothing to list.
QString withEntry(const QString& cache, const QString& desktopID, const QStringList& types);

enum class UpdateResult { written, unchanged };
// Brings the cache of `folder` in step: `desktopID` listed for exactly `types`.
lodrin::Result<UpdateResult> update(const QString& folder, const QString& desktopID, const QStringList& types);

} // namespace tessary::mimeinfocache
