#pragma once
// The dock menu as the Linux desktop shows it: desktop actions in the user's copy of Tessary's desktop
// entry. GNOME's dash, KDE's task manager and most docks list a launcher's actions as its menu.
//
// After each write of the dock-menu cache (MenuCache.h), the user's copy
// "<data home>/applications/com.kelvane.pravell.desktop" ($XDG_DATA_HOME when it is an absolute path,
// else "<home>/.local/share") gets one action per cache entry:
//
//   [Desktop Action pane-<identifier as lower-case hex of its UTF-8>]
//   Name=<label>
//   Exec=tessary --pane <identifier>
//
// The Exec line names the pane by identifier: a request of the user's own, which opens any pane the
// sidebar offers (a link would meet the gate of links from outside).
//
// The action's name carries the pane identifier, so that a program that calls the running Tessary over the
// session bus reaches the same pane through ActivateAction (lodrin/events ApplicationObject.h). The entry
// is not activated over the bus: a copy drops a DBusActivatable key. The copy starts from the user's
// existing copy when it is the user's (one that only the user's private group may write too,
// lodrin/core/files/PrivateFiles.h), else from the installed entry (the first
// "applications/com.kelvane.pravell.desktop" of $XDG_DATA_DIRS, by default /usr/local/share and
// /usr/share): every other line, group and action is kept, the actions written before are replaced. Without
// either entry nothing is written: Tessary is then not installed for the desktop. A copy that is not the
// user's (another user's, one that others may write, a link) is never adopted nor overwritten: it is moved
// aside to "<copy>.refused-<n>", logged as an error. The copy is replaced atomically, 0600, and never
// through a link, and rewritten only when it changes; the applications folder may be a link, a missing one
// is made 0700.
//
// The copy masks the installed entry, whose folder's cache tells GIO which types and link schemes it
// opens: after each write the user folder's mimeinfo.cache is brought in step with what is at the copy's
// place (updateTypes(), MimeInfoCache.h), the types of the copy's own MimeType key while it is the
// user's, none when it is gone or not the user's, so that links and pane files open in Tessary as they
// did before the copy.
//
// The copy outlives the installation it was made from: it names its program in TryExec (the program of
// its Exec key, unless it names one already), so that desktops hide it once the program is gone instead
// of offering a launcher and links that run nothing.
//
// Any thread.
#include "lodrin/core/result/Result.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace tessary::dockmenudesktop {

inline constexpr const char* desktopFileName = "com.kelvane.pravell.desktop";

// "<data home>/applications".
QString userApplicationsFolder();
// "<dir>/applications" for each folder of $XDG_DATA_DIRS, in order.
QStringList installedApplicationsFolders();

// The Exec value that opens a pane, "tessary --pane <identifier>" (field codes and the quoting rules
// of desktop entries applied).
QString execLine(const QString& identifier);

// The entry's text with the cache entries as its dock-menu actions, in place of those it had (cache
// entries without a string "id", or whose identifier no action name can carry
// (ApplicationObject::hasPaneActionName), are left out; an identifier is listed once; a label loses
// its control characters). None when the text has no "[Desktop Entry]" group. Made again from its own
// result with the same entries, the text comes out the same.
std::optional<QString> withActions(const QString& entry, const QVariantList& cacheEntries);

struct Folders {
    QString user = userApplicationsFolder();
    QStringList installed = installedApplicationsFolders();
};
enum class WriteResult { written, unchanged, noEntry };
// Writes the user's copy with the cache entries as its actions, or tells why it could not.
lodrin::Result<WriteResult> write(const QVariantList& cacheEntries, const Folders& folders);
// Brings the user folder's cache of types in step with the copy that is there now (after each write,
// whatever became of the copy: written, kept, set aside without a new one, never there). Its failure is
// that file's, not the copy's.
lodrin::Result<void> updateTypes(const QString& userFolder);

} // namespace tessary::dockmenudesktop
