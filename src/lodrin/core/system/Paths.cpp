#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>

#ifndef LODRIN_DEFAULT_ROOT
#define LODRIN_DEFAULT_ROOT "/usr/local/share/lodrin/root"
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

} // namespace

QString systemRoot()
{
    QString root = fromEnv("LODRIN_ROOT");
    if (root.isEmpty()) {
        root = QString::fromUtf8(LODRIN_DEFAULT_ROOT);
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
            const QFileInfo info(candidate);
            if (info.exists()) {
                const QString canonical = info.canonicalFilePath();
                if (!canonical.isEmpty()) {
                    candidate = canonical;
                }
            } else if (!info.isSymLink()) {
                existing = false;
            }
        }
        resolved = candidate;
    }
    return resolved;
}

std::optional<QString> toLodrin(const QString& realPath)
{
    const QString path = canonicalize(realPath);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QString canonicalHome = canonicalize(home());
    const QString canonicalRoot = canonicalize(systemRoot());
    if (!canonicalHome.isEmpty() && isInside(path, canonicalHome)) {
        if (path.size() == canonicalHome.size()) {
            return QStringLiteral("~");
        }
        return "~" + (canonicalHome == "/" ? path : path.mid(canonicalHome.size()));
    }
    if (!canonicalRoot.isEmpty() && isInside(path, canonicalRoot)) {
        if (path.size() == canonicalRoot.size()) {
            return QStringLiteral("/");
        }
        return canonicalRoot == "/" ? path : path.mid(canonicalRoot.size());
    }
    return std::nullopt;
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
