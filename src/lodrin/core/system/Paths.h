#pragma once
// Lodrin paths and where they live on this machine.
//
// The application is written against Lodrin paths: "/System/...", "/Library/..." and every other
// absolute path lie under the system root; "~" and "~/..." lie under the user's home. The system root
// is LODRIN_ROOT when set (read at every call), else the root installed with the running program
// (LODRIN_DEFAULT_ROOT, as installedPath() finds it). The home is LODRIN_HOME when set, else $HOME.
#include <QString>
#include <QStringList>

#include <optional>

namespace lodrin::paths {

// The real path of the system root, without a trailing slash (except for "/").
QString systemRoot();
// The real path of the user's home folder.
QString home();

// A path of the installation that the running program belongs to: a relative `path` is taken from the
// program's real folder, an absolute one as it is. An installation finds its files so wherever
// `cmake --install --prefix` put it.
QString installedPath(const QString& path);

// Maps a Lodrin path to a real path: "~" and "~/x" go under the home, any other absolute path under
// the system root. A relative path is returned unchanged. Nothing is canonicalised.
QString toReal(const QString& lodrinPath);

// Maps a real path back to a Lodrin path. The path is made absolute and canonicalised (symbolic links
// resolved, "." and ".." removed; a part that does not exist yet is taken as written). The answer is
// "/..." when it lies inside the canonical system root, "~/..." (or "~") inside the canonical home, and
// none otherwise. A path inside both belongs to the deeper of the two: with the home inside the root it
// is "~/...", with the root inside the home (an installation under the home) "/...".
std::optional<QString> toLodrin(const QString& realPath);

// The same for a path that is canonical already (as canonicalize() or resolve() answer it).
std::optional<QString> toLodrinFromCanonical(const QString& canonicalPath);

// The canonical form of a real path as toLodrin() computes it (empty for an empty path).
QString canonicalize(const QString& realPath);
// The canonical path of an existing file or folder, every link followed; none when it does not exist
// (or a link on the way leads nowhere).
std::optional<QString> resolve(const QString& realPath);

// The canonical forms of systemRoot() and home(). Each is resolved once for the value it has (the
// variables may change, as in tests) and kept while the folder exists.
QString canonicalSystemRoot();
QString canonicalHome();

// The names of the folders in a folder whose name ends with the suffix (letter case aside), links to
// folders included and hidden names left out, sorted by name. Empty when the folder cannot be read.
QStringList subfolders(const QString& folder, const QString& suffix);

// Whether a canonical path equals a canonical folder or lies below it, compared by whole
// components: "/r/rootX" is not inside "/r/root".
bool isInside(const QString& canonicalPath, const QString& canonicalFolder);

// Whether a Lodrin path begins with the prefix, e.g. hasLodrinPrefix(p, "/System/").
bool hasLodrinPrefix(const QString& lodrinPath, const QString& prefix);

} // namespace lodrin::paths
