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
// with its line. Every other line, comment and group is kept byte for byte (file names in a cache need
// not be UTF-8). A folder without a cache gets one with the entry's lines only (update-desktop-database
// would index the user's other entries too and change what they open).
//
// Nothing in the cache is private or trusted: it indexes the user's own folder, whoever wrote it last
// (`sudo update-desktop-database` leaves one of root's). It is read whoever owns it, through a link,
// and written only when it changes: replaced atomically by a file of the user's (a link is replaced, not
// written through) that keeps the mode it had, less write permission for anyone else; a new one is made as
// update-desktop-database makes it, 0666 less the umask. A cache that cannot be read (a folder in its
// place, no permission) is left as it is: its lines could not be kept.
//
// Any thread.
#include "lodrin/core/result/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tessary::mimeinfocache {

inline constexpr const char* fileName = "mimeinfo.cache";

// The types of a desktop entry's MimeType key (of its [Desktop Entry] group), in order, each once;
// values that a cache line cannot carry are left out.
QStringList typesOf(const QString& entry);

// The cache's contents with `desktopID` listed for exactly `types` (see the top of this file). Empty
// contents are a folder without a cache: the result is empty when there is nothing to list.
QByteArray withEntry(const QByteArray& cache, const QString& desktopID, const QStringList& types);

enum class UpdateResult { written, unchanged };
// Brings the cache of `folder` in step: `desktopID` listed for exactly `types`.
lodrin::Result<UpdateResult> update(const QString& folder, const QString& desktopID, const QStringList& types);

} // namespace tessary::mimeinfocache
