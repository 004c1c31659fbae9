/*
 * Points the environment variables for the root, the home and the user's data at a temporary
 * folder and puts the old values back at the end. The variables belong to the whole process, so
 * objects that overlap must be nested, the last made going first.
 */
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace testsupport {

// Keeps unset apart from set but empty, and copies the text because a later setenv() may
// invalidate the pointer.
static std::optional<std::string> getenvOpt(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

static void restore(const char* name, const std::optional<std::string>& v)
{
    if (v) {
        setenv(name, v->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

TempRoot::TempRoot()
    : m_oldRoot(getenvOpt("LODRIN_ROOT"))
    , m_oldHome(getenvOpt("LODRIN_HOME"))
    , m_oldDataHome(getenvOpt("XDG_DATA_HOME"))
{
    // Resolves symbolic links, so that these paths equal those that a program gets by resolving
    // them itself.
    const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
    m_root = base + "/root";
    m_home = base + "/home";
    QDir().mkpath(m_root);
    QDir().mkpath(m_home);
    setenv("LODRIN_ROOT", m_root.toLocal8Bit().constData(), 1);
    setenv("LODRIN_HOME", m_home.toLocal8Bit().constData(), 1);
    // The user's data (the search index) stays in the temporary home as well.
    setenv("XDG_DATA_HOME", (m_home + "/.local/share").toLocal8Bit().constData(), 1);
}

TempRoot::~TempRoot()
{
    // Runs before the members are destroyed, so the variables no longer name the folder when m_dir
    // removes it.
    restore("LODRIN_ROOT", m_oldRoot);
    restore("LODRIN_HOME", m_oldHome);
    restore("XDG_DATA_HOME", m_oldDataHome);
}

QString TempRoot::real(const QString& lodrinPath) const
{
    if (lodrinPath.startsWith("~/")) {
        // Drops only the "~": "~/x" leaves "/x" to append.
        return m_home + lodrinPath.mid(1);
    }
    if (lodrinPath == "~") {
        return m_home;
    }
    return m_root + (lodrinPath.startsWith('/') ? lodrinPath : "/" + lodrinPath);
}

QString TempRoot::writeFile(const QString& lodrinPath, const QByteArray& contents) const
{
    const QString path = real(lodrinPath);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(contents);
    }
    return path;
}

QString TempRoot::mkdir(const QString& lodrinPath) const
{
    const QString path = real(lodrinPath);
    QDir().mkpath(path);
    return path;
}

} // namespace testsupport
