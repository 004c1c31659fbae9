#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LODRIN_DEFAULT_ROOT
#define LODRIN_DEFAULT_ROOT "../share/lodrin/root"
#endif

namespace lodrin::paths {

namespace {

QString fromEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? QString::fromLocal8Bit(v) : QString();
}

QString stripTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith('/')) {
        path.chop(1);
    }
    return path;
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The canonical form of a folder named by a variable, kept for as long as the variable keeps its value.
class CanonicalCache {
public:
    QString get(const QString& path)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_valid && m_path == path) {
                return m_canonical;
            }
        }
        const std::optional<QString> resolved = resolve(path);
        // A folder that does not exist yet may appear, even as a link: only what exists is kept.
        const QString canonical = resolved ? *resolved : canonicalize(path);
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_canonical = canonical;
        m_valid = resolved.has_value();
        return canonical;
    }

private:
    std::mutex m_mutex;
    QString m_path;
    QString m_canonical;
    bool m_valid = false;
};

} // namespace

QString installedPath(const QString& path)
{
    if (QDir::isAbsolutePath(path)) return path;
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QDir::cleanPath(QFileInfo(program).path() + u'/' + path);
}

QString systemRoot()
{
    QString root = fromEnv("LODRIN_ROOT");
    if (root.isEmpty()) {
        static const QString installed = installedPath(QString::fromUtf8(LODRIN_DEFAULT_ROOT));
        root = installed;
    }
    return stripTrailingSlashes(root);
}

QString home()
{
    QString h = fromEnv("LODRIN_HOME");
    if (h.isEmpty()) {
        h = fromEnv("HOME");
    }
    if (h.isEmpty()) {
        h = QDir::homePath();
    }
    return stripTrailingSlashes(h);
}

QString toReal(const QString& lodrinPath)
{
    if (lodrinPath == "~") {
        return home();
    }
    if (lodrinPath.startsWith("~/")) {
        const QString h = home();
        return h == "/" ? lodrinPath.mid(1) : h + lodrinPath.mid(1);
    }
    if (lodrinPath.startsWith('/')) {
        const QString root = systemRoot();
        return root == "/" ? lodrinPath : root + lodrinPath;
    }
    return lodrinPath;
}

QString canonicalize(const QString& realPath)
{
    if (realPath.isEmpty()) {
        return {};
    }
    const QString absolute = QDir::isAbsolutePath(realPath) ? realPath : QDir::current().absoluteFilePath(realPath);
    if (const auto resolved = resolve(absolute)) {
        return *resolved;
    }
    // Walk component by component: what exists is resolved by the file system (symbolic links
    // included), so a ".." after a link climbs out of the link's target, not out of the link.
    QString resolved = "/";
    bool existing = true;
    const QStringList parts = absolute.split('/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            resolved = parentOf(resolved);
            continue;
        }
        QString candidate = joinPath(resolved, part);
        if (existing) {
            if (const auto canonical = resolve(candidate)) {
                candidate = *canonical;
            } else if (!QFileInfo(candidate).isSymLink()) {
                existing = false;
            }
        }
        resolved = candidate;
    }
    return resolved;
}

std::optional<QString> resolve(const QString& realPath)
{
    // The kernel names what it opened in three calls where realpath() reads every component as a link.
    const QByteArray native = QFile::encodeName(realPath);
    const int fd = ::open(native.constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    ::close(fd);
    // Without /proc, for a file deleted meanwhile or one outside our root, ask the C library.
    const std::string_view named(buffer, n > 0 ? size_t(n) : 0);
    if (n <= 0 || size_t(n) >= sizeof buffer || named.front() != '/' || named.ends_with(" (deleted)")) {
        char resolved[PATH_MAX];
        if (!::realpath(native.constData(), resolved)) {
            return std::nullopt;
        }
        return QFile::decodeName(resolved);
    }
    return QFile::decodeName(QByteArray(buffer, qsizetype(n)));
}

std::optional<QString> toLodrin(const QString& realPath)
{
    return toLodrinFromCanonical(canonicalize(realPath));
}

std::optional<QString> toLodrinFromCanonical(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QString canonicalHome = paths::canonicalHome();
    const QString canonicalRoot = canonicalSystemRoot();
    const bool inHome = isInside(path, canonicalHome);
    const bool inRoot = isInside(path, canonicalRoot);
    // A path in both belongs to the deeper of the two folders: a root installed under the home holds
    // the system's files, and a home inside the root holds the user's.
    if (inHome && (!inRoot || canonicalHome.size() >= canonicalRoot.size())) {
        if (path.size() == canonicalHome.size()) {
            return QStringLiteral("~");
        }
        return "~" + (canonicalHome == "/" ? path : path.mid(canonicalHome.size()));
    }
    if (inRoot) {
        if (path.size() == canonicalRoot.size()) {
            return QStringLiteral("/");
        }
        return canonicalRoot == "/" ? path : path.mid(canonicalRoot.size());
    }
    return std::nullopt;
}

QString canonicalSystemRoot()
{
    // Never destroyed: discovery threads may still ask while the process ends.
    static auto* cache = new CanonicalCache;
    return cache->get(systemRoot());
}

QString canonicalHome()
{
    static auto* cache = new CanonicalCache;
    return cache->get(home());
}

QStringList subfolders(const QString& folder, const QString& suffix)
{
    // One read of the folder: the entry types come with the names; only links need a look of their own.
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(suffix, Qt::CaseInsensitive)) {
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st { };
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) {
            names << name;
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool isInside(const QString& canonicalPath, const QString& canonicalFolder)
{
    if (canonicalFolder.isEmpty() || canonicalPath.isEmpty()) {
        return false;
    }
    const QString folder = stripTrailingSlashes(canonicalFolder);
    if (folder == "/") {
        return canonicalPath.startsWith('/');
    }
    if (!canonicalPath.startsWith(folder)) {
        return false;
    }
    return canonicalPath.size() == folder.size() || canonicalPath.at(folder.size()) == '/';
}

bool hasLodrinPrefix(const QString& lodrinPath, const QString& prefix)
{
    return !prefix.isEmpty() && lodrinPath.startsWith(prefix);
}

} // namespace lodrin::paths
