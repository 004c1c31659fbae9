/*
 * Installs and removes bundles, by plain file work for the current user and through an authorized
 * helper for system-wide folders. beginPrefPaneInstall examines an opened file on a background
 * queue and ends in an alert, in opening the installed copy, or in one of the two prepare methods,
 * which store the pending install in members and raise a dialog flag. installFromDialog then hands
 * those members to install, which picks the route; both routes end in finishInstalling on the main
 * thread. Removal runs the same way from uninstall through _doUninstall to finishUninstalling.
 * Since the pending values are single members, a dialog must be prepared before install and only
 * one install can be under way.
 */
#include "InstallAssistant.h"

#include "InstallDialogs.h"
#include "Localization.h"
#include "shared/AppLog.h"
#include "shared/PaneIdentifiers.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/System.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"
#include "lodrin/prefpanes/PluginBundle.h"
#include "lodrin/security/authorization/Authorization.h"
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

using lodrin::security::InstallHelperClient;
using lodrin::security::InstallHelperReply;
namespace helper = lodrin::security::installhelper;

constexpr char kInstallRight[] = "pravell.install";
// Bundles with this identifier prefix get no choice of the install place and are not offered for
// replacement.
constexpr char kKelvanePrefix[] = "com.kelvane.";

// The code is a parameter and is not read from errno here, because building the text could change
// errno. ENOENT with "cannot read the bundle" gives "cannot read the bundle: No such file or
// directory" in an English locale.
InstallError posixError(int code, const QString& what)
{
    return InstallError { kPOSIXErrorDomain, code,
        what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)) };
}

InstallError assistantError(int code, const QString& description)
{
    return InstallError { kInstallAssistantErrorDomain, code, description };
}

InstallError helperUnavailable()
{
    return assistantError(kInstallAssistantHelperUnavailable, QStringLiteral("The install helper could not be used."));
}

// The error of the right "pravell.install" not obtained (a status of Authorization.h): in the same words
// whether it was refused before the helper started or at its start, when the administrator's password
// was not given. A cancelled authentication is never shown.
InstallError authorizationError(int status)
{
    // The status is kept together with its own domain, which is how isCancelledAuthorization later
    // recognizes a cancelled request.
    return InstallError { kAuthorizationStatusErrorDomain, status,
        status == lodrin::security::kAuthorizationCanceled
            ? QStringLiteral("The authentication was cancelled.")
            : localizedString(QStringLiteral("INSTALL_FOR_ALL_USERS_NOT_AUTHORIZED")) };
}

// The error of a helper call that did not succeed.
InstallError errorFromReply(const InstallHelperReply& reply)
{
    // Picked out first, so that a tool that could not run is reported as an unusable helper and
    // not as a refusal. After that, a negative status is read as an authorization result and the
    // rest as the helper's own codes with the helper's own message.
    if (reply.status == lodrin::security::kAuthorizationToolExecuteFailure) {
        InstallError error = helperUnavailable();
        if (!reply.message.isEmpty()) error.description += QStringLiteral(" (") + reply.message + QStringLiteral(")");
        return error;
    }
    if (reply.status < 0) return authorizationError(reply.status);
    return assistantError(reply.status, reply.message);
}

// The last path component as written ("" for a path that ends in "/").
QString lastComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// Avoids a double slash: "/" and "a" give "/a", and "/x" and "a" give "/x/a".
QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool existsOnDisk(const QString& path)
{
    // lstat looks at the link itself, so a symbolic link whose target is missing still counts as
    // existing and its name as taken. A path that cannot be examined counts as absent.
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether two paths name the same file (after following symbolic links).
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {
    }, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // The device is compared too, because inode numbers are unique only within one file system.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The real folder of a configured Lodrin folder. The all-users folder is taken as written: one that is
// not an absolute Lodrin path names no place.
std::optional<QString> realFolder(const std::optional<QString>& lodrinFolder, bool expandHome)
{
    if (!lodrinFolder || lodrinFolder->isEmpty()) return std::nullopt;
    // A leading "~" is accepted only with expandHome, and another path only if it starts with "/".
    // So "~/Library" is refused when expandHome is false, and "Library/Panes" is refused in both
    // cases.
    if (lodrinFolder->startsWith(u'~') ? !expandHome : !lodrinFolder->startsWith(u'/')) return std::nullopt;
    return lodrin::paths::toReal(*lodrinFolder);
}

// ---------------------------------------------------------------------------------------------
// Copying a tree without following symbolic links inside it

bool copyTree(const QString& from, const QString& to, int depth, InstallError* error)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    struct stat st { };
    // lstat keeps links from being followed, so a link is recreated as a link and not replaced by
    // what it points to.
    if (::lstat(src.constData(), &st) != 0) {
        *error = posixError(errno, QStringLiteral("cannot read the bundle"));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        // readlink does not add a terminating zero, so the byte count limits the text. The text is
        // copied unchanged: a relative link then points to the matching place inside the copy.
        const ssize_t n = ::readlink(src.constData(), target, sizeof target - 1);
        if (n < 0 || ::symlink(QByteArray(target, static_cast<qsizetype>(n)).constData(), dst.constData()) != 0) {
            *error = posixError(errno, QStringLiteral("cannot copy a link of the bundle"));
            return false;
        }
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        // Bounds the recursion. The top is depth 0, so a folder at depth 64 is still copied and
        // one at depth 65 is refused.
        if (depth > 64) {
            *error = posixError(ELOOP, QStringLiteral("the bundle is nested too deeply"));
            return false;
        }
        // At the top the folder may already exist, since installForCurrentUser passes a folder
        // made by mkdtemp; deeper down an existing folder is an error. Mode 0700 keeps the copy
        // private and writable while it is filled.
        if (::mkdir(dst.constData(), 0700) != 0 && !(depth == 0 && errno == EEXIST)) {
            *error = posixError(errno, QStringLiteral("cannot create a folder of the copy"));
            return false;
        }
        // Hidden and system entries are asked for so that dot files and broken links are not left
        // out. Without NoDotAndDotDot the recursion would enter the folder itself and its parent.
        const QStringList entries
            = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The first failure ends the copy and leaves the part already written for the caller to
        // remove. The folder's own mode is applied after its entries, with owner access added, so
        // that a read-only folder can still be filled and later deleted.
        for (const QString& entry : entries) {
            if (!copyTree(joined(from, entry), joined(to, entry), depth + 1, error)) return false;
        }
        ::chmod(dst.constData(), (st.st_mode & 07777) | S_IRWXU);
        return true;
    }
    // Sockets, pipes and devices have no content to copy, and opening a pipe could block.
    if (!S_ISREG(st.st_mode)) {
        *error = assistantError(helper::StatusInvalidBundle, QStringLiteral("The bundle holds a special file."));
        return false;
    }
    // The name is cleared first because NewOnly refuses an existing file. A failed removal needs
    // no check of its own: if something is still there, the open below fails.
    QFile::remove(to);
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = posixError(errno ? errno : EIO, QStringLiteral("cannot copy a file of the bundle"));
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        // A write shorter than the block just read counts as a failure, so a truncated file is not
        // taken for a finished copy.
        if (n < 0 || (n > 0 && out.write(buffer, n) != n)) {
            *error = posixError(EIO, QStringLiteral("cannot copy a file of the bundle"));
            return false;
        }
        if (n == 0) break;
    }
    // Files keep only their permission bits: 04755 becomes 0755, so a set-user-ID bit is not
    // carried over to the copy.
    out.close();
    ::chmod(dst.constData(), st.st_mode & 0777);
    return true;
}

bool removeTree(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows links, hence the second test: a link to a folder is deleted as a link and
    // the folder behind it stays untouched.
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    // A path that is already gone counts as removed.
    return QFile::remove(path) || !existsOnDisk(path);
}

// Writes a whole file that must not exist yet.
bool writeNewFile(const QString& path, const QByteArray& data)
{
    // O_EXCL makes the check and the creation one step. On a taken name the open fails with
    // EEXIST, and the immediate return lets moveToTrash read that errno.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.constData(), static_cast<std::size_t>(data.size())) == data.size();
    ::close(fd);
    return ok;
}

// The item-replacement folder of a removal through the helper: a new folder of the user's, on the
// home's file system so that its content moves into the Trash without a copy.
std::optional<QString> makeReplacementFolder(InstallError* error)
{
    const QString base = lodrin::paths::home() + QStringLiteral("/.cache/Tessary/TemporaryItems");
    if (!QDir().mkpath(base)) {
        *error = posixError(errno ? errno : EACCES, QStringLiteral("cannot create a temporary folder"));
        return std::nullopt;
    }
    QByteArray templ = QFile::encodeName(base + QStringLiteral("/Removing-XXXXXX"));
    // mkdtemp writes the final name over the X characters in this buffer, so the buffer must be
    // writable and holds the real path afterwards.
    if (!::mkdtemp(templ.data())) {
        *error = posixError(errno, QStringLiteral("cannot create a temporary folder"));
        return std::nullopt;
    }
    return QFile::decodeName(templ);
}

} // namespace

bool InstallError::isCancelledAuthorization() const
{
    // Both parts are compared, since the same number in another domain would be a different error.
    // The finish methods use this to leave out the alert.
    return domain == QLatin1String(kAuthorizationStatusErrorDomain) && code == lodrin::security::kAuthorizationCanceled;
}

bool isPlainInstallName(const QString& name)
{
    // The limit is counted in UTF-8 bytes because that is how file systems count it: 130 two-byte
    // letters are 260 bytes and are refused. Refusing a leading dot covers ".", ".." and hidden
    // names.
    const QByteArray bytes = name.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 255 || bytes.startsWith('.')) return false;
    for (const char c : bytes) {
        // Without the cast, the bytes of non-ASCII letters could be negative where char is signed,
        // and would then be refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u == '/' || u < 0x20 || u == 0x7f) return false;
    }
    // There must be text on both sides of the last dot: "Clock.prefPane" passes, "Clock" and
    // "Clock." do not.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && dot < name.size() - 1;
}

std::optional<QString> moveToTrash(const QString& realPath, InstallError* error)
{
    // Callers may pass null; the error then goes into a local that is thrown away.
    InstallError ignored;
    if (!error) error = &ignored;
    const QString trash = lodrin::paths::home() + QStringLiteral("/.local/share/Trash");
    const QString files = trash + QStringLiteral("/files");
    const QString info = trash + QStringLiteral("/info");
    QDir().mkpath(QFileInfo(trash).path());
    // The order matters, as the Trash folder has to exist before the two inside it. Folders that
    // are already there are fine; new ones are private to the user.
    for (const QString& folder : { trash, files, info }) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            *error = posixError(errno, QStringLiteral("cannot create the Trash"));
            return std::nullopt;
        }
    }
    const QString absolute = QFileInfo(realPath).absoluteFilePath();
    const QString name = lastComponent(absolute);
    // Using existsOnDisk lets a link with a missing target be moved to the Trash as well.
    if (name.isEmpty() || name == u'.' || name == QLatin1String("..") || !existsOnDisk(absolute)) {
        *error = posixError(ENOENT, QStringLiteral("cannot move to the Trash"));
        return std::nullopt;
    }
    // Percent-encoding keeps a line break or other odd character in a name from breaking the
    // line-based record; slashes stay readable. "My Pane" is written as "My%20Pane".
    const QByteArray record = QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(absolute, "/")
        + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
    // The record reserves the name in the Trash; a taken name gets a number.
    const QFileInfo parts(name);
    const QString suffix = parts.suffix().isEmpty() ? QString() : u'.' + parts.suffix();
    // The number goes before the suffix, so the item keeps its kind: a second "Clock.prefPane"
    // becomes "Clock 2.prefPane".
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size());
    // The first try uses the plain name and later ones the numbers 2 to 9999; after that the move
    // fails with EEXIST.
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? name : stem + u' ' + QString::number(n) + suffix;
        const QString infoPath = info + u'/' + candidate + QStringLiteral(".trashinfo");
        const QString target = files + u'/' + candidate;
        // An item can lie in the Trash without a record. It is checked for because rename could
        // replace an existing file.
        if (existsOnDisk(target)) continue;
        if (!writeNewFile(infoPath, record)) {
            // Another process may have taken the name since the check above; the next number is
            // tried.
            if (errno == EEXIST) continue;
            *error = posixError(errno, QStringLiteral("cannot write to the Trash"));
            return std::nullopt;
        }
        if (::rename(QFile::encodeName(absolute).constData(), QFile::encodeName(target).constData()) == 0)
            return target;
        // Saved at once, because the calls that follow can overwrite errno.
        const int renameError = errno;
        // A rename cannot cross file systems. The tree is copied instead, and the original is
        // deleted only after the copy succeeded.
        if (renameError == EXDEV) {
            // Stays without a domain when the copy worked and only deleting the original failed; a
            // general input/output error is reported then.
            InstallError copyError;
            if (copyTree(absolute, target, 0, &copyError) && removeTree(absolute)) return target;
            removeTree(target);
            QFile::remove(infoPath);
            *error
                = copyError.domain.isEmpty() ? posixError(EIO, QStringLiteral("cannot move to the Trash")) : copyError;
            return std::nullopt;
        }
        // Takes the record back, so that the Trash does not list an item it does not hold.
        QFile::remove(infoPath);
        *error = posixError(renameError, QStringLiteral("cannot move to the Trash"));
        return std::nullopt;
    }
    *error = posixError(EEXIST, QStringLiteral("cannot move to the Trash"));
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// InstallAssistant

InstallAssistant::InstallAssistant()
    : InstallAssistant(Options {})
{
}

// A hook that the caller set is kept; the gaps are filled here. The alert looks up the active
// window when it is shown, not now. A missing authorize hook is filled later, in
// withInstallHelper.
InstallAssistant::InstallAssistant(Options options)
    : m_options(std::move(options))
{
    if (!m_options.productVersion) m_options.productVersion = [] { return lodrin::system::productVersion(); };
    if (!m_options.showErrorAlert)
        m_options.showErrorAlert
            = [](const InstallError& error) { runInstallErrorAlert(error, QApplication::activeWindow()); };
    if (!m_options.playSound) m_options.playSound = [] { QApplication::beep(); };
}

InstallAssistant::~InstallAssistant()
{
    m_lifetime.end();
}

ExtensionMap& InstallAssistant::extensionMap() const
{
    // The reference is borrowed: a map given in the options has to outlive its use here and in the
    // background work of beginPrefPaneInstall.
    return m_options.extensionMap ? *m_options.extensionMap : ExtensionMap::shared();
}

lodrin::prefpanes::LDPrefPanesCenter& InstallAssistant::prefPanesCenter() const
{
    return m_options.prefPanesCenter ? *m_options.prefPanesCenter
                                     : lodrin::prefpanes::LDPrefPanesCenter::sharedPreferencesCenter();
}

QString InstallAssistant::localizedInstallText(const QString& key)
{
    return localizedString(key);
}

// Calls operation once, on a background thread, either with an error and no connection or with a
// connection and no error. The step is not run here: it is handed to the operation, which passes
// it on to the helper if it wants it.
void InstallAssistant::withInstallHelper(Step onAuthorized, HelperOperation operation)
{
    std::function<int(const QString&, bool)> authorize = m_options.authorize;
    if (!authorize) {
        // Made on first use and then kept for later requests. The closure shares ownership of it,
        // so a request under way does not depend on the assistant.
        if (!m_authorization) m_authorization = std::make_shared<lodrin::security::Authorization>();
        authorize = [authorization = m_authorization](
                        const QString& right, bool interactive) { return authorization->request(right, interactive); };
    }
    auto connection = std::make_shared<const InstallHelperClient>(m_options.helper);
    // Asking for the right may wait for the user to type a password, which must not block the main
    // thread.
    lodrin::dispatch::globalAsync(lodrin::dispatch::Priority::Default,
        [authorize = std::move(authorize), connection = std::move(connection), onAuthorized = std::move(onAuthorized),
            operation = std::move(operation)]() mutable {
            const int status = authorize(QString::fromLatin1(kInstallRight), true);
            if (status != lodrin::security::kAuthorizationSuccess) {
                operation(nullptr, {}, authorizationError(status));
                return;
            }
            operation(connection, std::move(onAuthorized), std::nullopt);
        });
}

void InstallAssistant::_doUninstall(const QUrl& url, std::function<void(std::optional<InstallError>)> completion)
{
    const QString path = url.toLocalFile();
    const auto lodrinPath = lodrin::paths::toLodrin(path);
    // A bundle outside the system-wide "/Library/" folder, or one with no Lodrin path, goes
    // straight to the Trash with the user's own permissions. In this branch completion is called
    // before the method returns, in the caller's thread.
    if (!lodrinPath || !lodrin::paths::hasLodrinPrefix(*lodrinPath, QStringLiteral("/Library/"))) {
        InstallError error;
        if (moveToTrash(path, &error))
            completion(std::nullopt);
        else
            completion(error);
        return;
    }

    InstallError folderError;
    // The helper hands the bundle over into this folder first, and the user's own process then
    // moves it to the Trash, so the item there does not have to be put in place by the helper.
    const auto folder = makeReplacementFolder(&folderError);
    if (!folder) {
        completion(folderError);
        return;
    }
    const QString destination = joined(*folder, lastComponent(path));
    // Every ending comes back to the main thread, and the temporary folder goes with it, unless it
    // holds the only copy of the bundle: then it stays, and the error says where.
    auto done = [onMain = mainQueue(), completion, folder = *folder](std::optional<InstallError> error) {
        // Captures the queue function and plain values but not the assistant.
        onMain([completion, folder, error] {
            QDir(folder).removeRecursively();
            completion(error);
        });
    };
    auto keep = [onMain = mainQueue(), completion](InstallError error, const QString& copy) {
        error.description += QStringLiteral(" The removed bundle was kept at “%1”.").arg(copy);
        onMain([completion, error] { completion(error); });
    };
    // The step is empty, because a removal has no progress dialog to open once the right is
    // obtained.
    withInstallHelper({},
        [path, destination, done, keep](
            std::shared_ptr<const InstallHelperClient> connection, Step, std::optional<InstallError> error) {
            if (error) {
                done(error);
                return;
            }
            if (!connection) {
                done(helperUnavailable());
                return;
            }
            connection->uninstall(path, destination, [path, destination, done, keep](const InstallHelperReply& reply) {
                // The helper handed the bundle back but could not remove all of it: the copy may be
                // the only complete one.
                if (reply.status == helper::StatusRemoveFailed && existsOnDisk(destination)) {
                    keep(errorFromReply(reply), destination);
                    return;
                }
                if (!reply.ok()) {
                    done(errorFromReply(reply));
                    return;
                }
                // The helper may name the place it really used; without one, the requested
                // destination holds.
                const QString handedBack = reply.path.isEmpty() ? destination : reply.path;
                InstallError trashError;
                const auto inTrash = moveToTrash(handedBack, &trashError);
                if (!inTrash) {
                    // The bundle has already left its installed place, so the folder must not be
                    // deleted here: it holds the removed copy.
                    keep(trashError, handedBack);
                    return;
                }
                appLogger().write(lodrin::log::Level::Info,
                    "Uninstalled '%{private}s' to '%{private}s' via '%{private}s'",
                    { QUrl::fromLocalFile(path).toString().toStdString(),
                        QUrl::fromLocalFile(*inTrash).toString().toStdString(),
                        QUrl::fromLocalFile(handedBack).toString().toStdString() });
                // By now the bundle lies in the Trash, outside the temporary folder, so deleting
                // that folder loses nothing.
                done(std::nullopt);
            });
        });
}

// The result says only whether the removal was accepted. With false the completion is not called;
// with true the outcome comes later, and a failure shows an alert instead of calling the
// completion.
bool InstallAssistant::uninstall(const QUrl& url, FinishUninstall completion)
{
    if (!url.isLocalFile()) return false;
    const auto bundle = lodrin::prefpanes::PluginBundle::open(url.toLocalFile());
    if (!bundle || bundle->bundleIdentifier().isEmpty()) return false;
    // The identifier is read while the bundle still exists, because finishUninstalling needs it
    // for the cache after the bundle is gone.
    mainTask([this, url, identifier = bundle->bundleIdentifier(), completion = std::move(completion)]() mutable {
        m_uninstallBundleID = identifier;
        m_finishUninstall = std::move(completion);
        _doUninstall(url, [this, url](std::optional<InstallError> error) {
            mainTask([this, url, error] { finishUninstalling(error, url); });
        });
    });
    return true;
}

void InstallAssistant::install(const QString& path, bool shared, Step onAuthorized)
{
    // Without a prepared dialog there is no configuration, and the call does nothing. An unusable
    // install folder ends it just as quietly, with no error reported.
    if (!m_installConfiguration) return;
    if (!shared) {
        const auto folder = realFolder(m_installConfiguration->localInstallPath, true);
        if (!folder) return;
        installForCurrentUser(path, *folder);
        return;
    }
    // The shared folder must be an absolute path, whereas the user's may start with "~". The step
    // goes along only on this route, since the other one asks for no right.
    const auto folder = realFolder(m_installConfiguration->sharedInstallPath, false);
    if (!folder) return;
    installForAllUsers(path, *folder, std::move(onAuthorized));
}

void InstallAssistant::installForCurrentUser(const QString& source, const QString& folder)
{
    auto finish = [this](std::optional<InstallError> error, std::optional<QString> installed) {
        mainTask([this, error, installed] { finishInstalling(error, installed); });
    };

    // The name must be a plain name of the kind being installed.
    const QString name = lastComponent(source);
    const auto kind = extensionMap().configuration(QFileInfo(name).suffix().toLower());
    // The suffix must lead to the same configuration the dialog was prepared with, so a path of
    // another kind is refused even if that kind is known.
    if (!isPlainInstallName(name) || !kind || *kind != *m_installConfiguration) {
        finish(assistantError(
                   helper::StatusBadName, QStringLiteral("“%1” is no bundle name that can be installed.").arg(name)),
            std::nullopt);
        return;
    }
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.exists()) {
        finish(posixError(ENOENT, QStringLiteral("cannot read the bundle")), std::nullopt);
        return;
    }
    // Links are resolved, so that copyTree starts at the real bundle; given a link it would copy
    // just the link.
    const QString canonicalSource = sourceInfo.canonicalFilePath();

    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        finish(posixError(errno ? errno : EACCES, QStringLiteral("cannot create the install folder")), std::nullopt);
        return;
    }
    const QString destination = joined(folder, name);
    // Taken after the folder was created, because the canonical path of a missing folder is empty.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalDestination = joined(canonicalFolder, name);
    // Replacing a bundle by itself, or copying a bundle into itself, would destroy it.
    if (canonicalSource == canonicalDestination || sameFile(source, destination)
        || lodrin::paths::isInside(canonicalFolder, canonicalSource)) {
        finish(assistantError(
                   helper::StatusSourceIsDestination, QStringLiteral("The bundle is the installed copy itself.")),
            std::nullopt);
        return;
    }

    // Copy into a temporary sibling, then rename it into place: the old copy goes only once the new
    // one is complete.
    QByteArray temporary = QFile::encodeName(joined(canonicalFolder, u'.' + name + QStringLiteral(".install-XXXXXX")));
    if (!::mkdtemp(temporary.data())) {
        finish(posixError(errno, QStringLiteral("cannot create a temporary copy")), std::nullopt);
        return;
    }
    const QString temporaryPath = QFile::decodeName(temporary);
    InstallError copyError;
    const bool isFolder = sourceInfo.isDir();
    // A folder bundle is copied onto the temporary folder itself, which is then renamed as a
    // whole. A single file goes inside it under its own name.
    const QString copyPath = isFolder ? temporaryPath : joined(temporaryPath, name);
    if (!copyTree(canonicalSource, copyPath, 0, &copyError)) {
        removeTree(temporaryPath);
        finish(copyError, std::nullopt);
        return;
    }
    const QByteArray from = QFile::encodeName(copyPath);
    const QByteArray to = QFile::encodeName(canonicalDestination);
    // The first attempt succeeds only if the name is free. If it is taken, the second swaps the
    // two in one step, so the name refers to a complete bundle throughout and the old copy ends up
    // at the temporary path.
    int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EEXIST) {
        moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
    }
    // Saved before the clean-up, which can change errno.
    const int moveError = errno;
    // What goes depends on the outcome: the old copy after a swap, the emptied folder after a
    // single file was moved, the unused new copy after a failure. After a folder was moved to a
    // free name nothing is left, which removeTree accepts.
    removeTree(temporaryPath);
    if (moved != 0) {
        finish(posixError(moveError, QStringLiteral("cannot move the copy into place")), std::nullopt);
        return;
    }
    finish(std::nullopt, canonicalDestination);
}

void InstallAssistant::installForAllUsers(const QString& source, const QString& sharedFolder, Step onAuthorized)
{
    auto finish = [this, onMain = mainQueue()](std::optional<InstallError> error, std::optional<QString> installed) {
        onMain([this, error, installed] { finishInstalling(error, installed); });
    };
    withInstallHelper(std::move(onAuthorized),
        [source, sharedFolder, finish](
            std::shared_ptr<const InstallHelperClient> connection, Step step, std::optional<InstallError> error) {
            if (error) {
                finish(error, std::nullopt);
                return;
            }
            // Shared by the two cases in which the helper cannot be used, a missing connection and
            // a tool that did not run, so that both are logged and worded alike.
            auto unavailable = [source, finish] {
                appLogger().write(lodrin::log::Level::Error,
                    "install: Couldn't get sandbox_token_issue_file for %{private}s", { source.toStdString() });
                finish(helperUnavailable(), std::nullopt);
            };
            if (!connection) {
                unavailable();
                return;
            }
            connection->install(
                source, sharedFolder,
                [source, sharedFolder, finish, unavailable](const InstallHelperReply& reply) {
                    if (reply.status == lodrin::security::kAuthorizationToolExecuteFailure) {
                        unavailable();
                        return;
                    }
                    if (!reply.ok()) {
                        finish(errorFromReply(reply), std::nullopt);
                        return;
                    }
                    // If the helper names no path, the one it was asked to use is assumed: the
                    // shared folder plus the bundle's name.
                    finish(
                        std::nullopt, reply.path.isEmpty() ? joined(sharedFolder, lastComponent(source)) : reply.path);
                },
                std::move(step));
        });
}

void InstallAssistant::prepareInstallDialog(const QString& sourcePath, const QString& identifier, FinishInstall finish,
    const ExtensionConfiguration& configuration, const LocalizeFunction& localize, const QString& moduleName,
    const QString& displayName)
{
    // The pending values are stored first and the dialog flag is raised last, so that whoever
    // reacts to the flag finds them complete.
    m_installPath = sourcePath;
    m_installMessage.clear();
    m_installShared = false;
    m_bundleID = identifier;
    m_finishInstall = std::move(finish);
    m_installConfiguration = configuration;

    QString key;
    if (identifier.startsWith(QLatin1String(kKelvanePrefix))) {
        // The maker's bundles are installed for all users only.
        key = moduleName + QStringLiteral("_INSTALL_ASSISTANT_CAPTION_A");
        m_installShowShared = false;
        m_installShared = true;
    } else {
        key = moduleName + QStringLiteral("_INSTALL_ASSISTANT_CAPTION");
        // The choice is offered and starts at the current user, because the flag was reset to
        // false above.
        m_installShowShared = true;
    }
    m_installMessage = formatLocalized(localize(key), { displayName });
    m_showInstallDialog = true;
}

void InstallAssistant::prepareReplaceDialog(const QString& newVersion, const QString& installedVersion,
    const LocalizeFunction& localize, const QString& moduleName, bool allUsers, FinishInstall finish,
    const ExtensionConfiguration& configuration, const QString& identifier, const QString& sourcePath)
{
    // The caption depends on how the versions compare: with 200 new and 100 installed the key ends
    // in "_1", the other way round in "_2", and equal values add nothing.
    const std::int64_t n = versionValue(newVersion);
    const std::int64_t e = versionValue(installedVersion);
    QString key = moduleName + QStringLiteral("_INSTALL_ASSISTANT_EXISTS_TITLE");
    if (e < n)
        key += QStringLiteral("_1");
    else if (e > n)
        key += QStringLiteral("_2");
    m_installMessage = localize(key);
    // Follows the place where the installed copy was found, so the new bundle goes to that same
    // place and does not become a second copy elsewhere.
    m_installShared = allUsers;
    m_finishInstall = std::move(finish);
    m_installConfiguration = configuration;
    m_bundleID = identifier;
    m_installPath = sourcePath;
    m_showReplaceDialog = true;
}

void InstallAssistant::installFromDialog()
{
    // The step runs on the main thread once the right was obtained, before the install's end.
    install(m_installPath, m_installShared.get(), m_lifetime.guarded([this] { m_showInstallingDialog = true; }));
}

void InstallAssistant::finishInstalling(
    const std::optional<InstallError>& error, const std::optional<QString>& installedPath)
{
    // Cleared before the outcome is looked at, so the progress dialog closes after a failure too.
    // It does no harm where the dialog was not opened, as with an install for the current user.
    m_showInstallingDialog = false;
    if (error) {
        // A cancelled password request was the user's own choice and ends without a message. After
        // an error the finish callback is not called.
        if (!error->isCancelledAuthorization()) m_options.showErrorAlert(*error);
        return;
    }
    if (!installedPath) return;
    // Other kinds of bundle have no entry in this cache. It is updated before the callback, so the
    // callback can already find the new pane.
    if (QFileInfo(*installedPath)
            .suffix()
            .compare(QLatin1String(lodrin::prefpanes::kPrefPaneBundleExtension), Qt::CaseInsensitive)
        == 0)
        prefPanesCenter().updateCacheWithPrefPaneAtPath(*installedPath);
    if (m_finishInstall) {
        // Moved out and cleared before the call, so it runs once, and a new install started from
        // within the callback can store its own without losing it.
        const FinishInstall finish = std::move(m_finishInstall);
        m_finishInstall = nullptr;
        finish(*installedPath, m_bundleID);
    }
}

void InstallAssistant::finishUninstalling(const std::optional<InstallError>& error, const QUrl& url)
{
    if (error) {
        if (!error->isCancelledAuthorization()) m_options.showErrorAlert(*error);
        return;
    }
    // The suffix comes from the URL and the cache entry is found by the stored identifier, since
    // the bundle can no longer be opened.
    if (QFileInfo(url.path())
            .suffix()
            .compare(QLatin1String(lodrin::prefpanes::kPrefPaneBundleExtension), Qt::CaseInsensitive)
        == 0)
        prefPanesCenter().removePrefPaneFromCache(m_uninstallBundleID);
    m_options.playSound();
    if (m_finishUninstall) {
        // Emptied before the call, as in finishInstalling, so the callback may start the next
        // removal.
        const FinishUninstall finish = std::move(m_finishUninstall);
        m_finishUninstall = nullptr;
        finish();
    }
}

// ---------------------------------------------------------------------------------------------
// Deciding what to do with an opened file

void beginPrefPaneInstall(
    const QUrl& url, InstallAssistant& assistant, PaneCenterServices& center, std::function<void(bool)> completion)
{
    const auto onMain = assistant.mainQueue();
    // Delivers the answer on the main thread and allows an empty completion. True means the file
    // was dealt with, perhaps only by an alert or an offer, not that something was installed.
    auto answer = [onMain, completion = std::move(completion)](bool value) {
        onMain([completion, value] {
            if (completion) completion(value);
        });
    };
    // 1. One install at a time.
    if (assistant.showInstallDialog().get() || assistant.showReplaceDialog().get()
        || assistant.showInstallingDialog().get() || !url.isLocalFile()) {
        answer(false);
        return;
    }
    // Taken as plain pointers, because the background block copies what it captures. The map, the
    // center and the assistant must therefore outlive that block and the main-thread blocks it
    // queues.
    ExtensionMap* map = &assistant.extensionMap();
    const std::function<QString()> productVersion = assistant.options().productVersion;
    PaneCenterServices* centerRef = &center;
    InstallAssistant* assistantRef = &assistant;

    lodrin::dispatch::globalAsync(lodrin::dispatch::Priority::Default, [=] {
        const QString path = url.toLocalFile();
        // 2. The kind of file.
        const auto configuration = map->configuration(QFileInfo(path).suffix().toLower());
        if (!configuration) return answer(false);
        // 3. A bundle with an identifier, of a kind with texts.
        const auto bundle = lodrin::prefpanes::PluginBundle::open(path);
        if (!bundle || bundle->bundleIdentifier().isEmpty() || !configuration->moduleName) return answer(false);
        const QString identifier = bundle->bundleIdentifier();
        const QString moduleName = *configuration->moduleName;
        // 4. Its display name.
        QString displayName;
        // The localized name wins over the plain one, and a value that is not a string is passed
        // over. With neither, there is nothing to show in the dialog and the answer is false.
        const QVariant localizedName = bundle->localizedInfoDictionary().value(QStringLiteral("LDBundleName"));
        const QVariant plainName = bundle->infoDictionary().value(QStringLiteral("LDBundleName"));
        if (localizedName.typeId() == QMetaType::QString)
            displayName = localizedName.toString();
        else if (plainName.typeId() == QMetaType::QString)
            displayName = plainName.toString();
        else
            return answer(false);

        // 5. The minimum system version.
        const QVariant minimum = bundle->infoDictionary().value(QStringLiteral("LDMinimumSystemVersion"));
        if (minimum.typeId() == QMetaType::QString) {
            // A version that reads as 0 was not readable.
            const QString running = productVersion ? productVersion() : QString();
            // A running version equal to the minimum passes. An unreadable running version reads
            // as 0 and skips the check, and so does an unreadable minimum, because nothing
            // positive is less than 0.
            if (versionValue(running) > 0 && versionValue(running) < versionValue(minimum.toString())) {
                const QString minimumText = minimum.toString();
                onMain([moduleName, minimumText, running] {
                    appServices().showAlert(
                        localizedString(moduleName + QStringLiteral("_INSTALL_ASSISTANT_MIN_VERS_TITLE")),
                        localizedString(
                            moduleName + QStringLiteral("_INSTALL_ASSISTANT_MIN_VERS_DESC"), { minimumText, running }),
                        nullptr);
                });
                return answer(true);
            }
        }

        // 6. A copy already installed: system, current user, all users.
        const QString name = lastComponent(path);
        enum class Location { system, user, allUsers };
        std::optional<QString> found;
        Location location = Location::system;
        // The order decides: the search stops at the first hit, so a copy in the system folder
        // hides one in the user's folder. Copies are found by file name, not by bundle identifier.
        const std::pair<std::optional<QString>, Location> candidates[] = {
            { realFolder(configuration->systemInstallPath, false), Location::system },
            { realFolder(configuration->localInstallPath, true), Location::user },
            { realFolder(configuration->sharedInstallPath, false), Location::allUsers },
        };
        for (const auto& [folder, where] : candidates) {
            if (!folder || name.isEmpty()) continue;
            const QString candidate = joined(*folder, name);
            if (existsOnDisk(candidate)) {
                found = candidate;
                location = where;
                break;
            }
        }
        // Turns the arguments around: the assistant reports path and then identifier, the center
        // takes identifier and then path.
        auto finishCallback = [centerRef](const QString& installedPath, const QString& installedID) {
            centerRef->installDidFinish(installedID, installedPath);
        };

        // 7. Nothing installed: offer the install.
        if (!found) {
            // The assistant's members belong to the main thread, so they are filled there from the
            // captured copies.
            onMain([=] {
                assistantRef->prepareInstallDialog(path, identifier, finishCallback, *configuration,
                    &InstallAssistant::localizedInstallText, moduleName, displayName);
            });
            return answer(true);
        }
        // 8. The user opened the installed copy itself.
        const QString canonicalPath = QFileInfo(path).canonicalFilePath();
        // The check for an empty path matters: two paths that cannot be resolved are both empty
        // and would otherwise compare as equal. sameFile also catches one file reached under two
        // names.
        if ((!canonicalPath.isEmpty() && QFileInfo(*found).canonicalFilePath() == canonicalPath)
            || sameFile(*found, path)) {
            const QString installed = *found;
            onMain([centerRef, identifier, installed] { centerRef->openInstalledPane(identifier, installed); });
            return answer(true);
        }
        // 9. The system's own copy, or one of the maker's bundles, is never replaced.
        if (location == Location::system || identifier.startsWith(QLatin1String(kKelvanePrefix))) {
            onMain([moduleName, displayName] {
                appServices().showAlert(
                    localizedString(
                        moduleName + QStringLiteral("_INSTALL_ASSISTANT_KELVANE_CONFLICT_TITLE "), { displayName }),
                    localizedString(
                        moduleName + QStringLiteral("_INSTALL_ASSISTANT_KELVANE_CONFLICT_DESC "), { displayName }),
                    nullptr);
            });
            return answer(true);
        }
        // 10. Offer to replace the copy of the current user or of all users.
        const auto installed = lodrin::prefpanes::PluginBundle::open(*found);
        if (!installed) return answer(true);
        const QString newVersion = bundleVersion(&bundle->infoDictionary());
        const QString installedVersion = bundleVersion(&installed->infoDictionary());
        // Only the user's and the all-users folder are left at this point, so one flag is enough
        // to describe the place.
        const bool allUsers = location == Location::allUsers;
        onMain([=] {
            assistantRef->prepareReplaceDialog(newVersion, installedVersion, &InstallAssistant::localizedInstallText,
                moduleName, allUsers, finishCallback, *configuration, identifier, path);
        });
        // Queued behind the block that prepares the dialog, so the caller is answered after that
        // request was made.
        answer(true);
    });
}

} // namespace tessary
