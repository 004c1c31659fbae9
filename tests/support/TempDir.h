#pragma once
// A temporary system root and home for one test. Sets LODRIN_ROOT and LODRIN_HOME (and XDG_DATA_HOME
// to the home's data folder) while it lives and restores the previous values afterwards.
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace testsupport {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    // Real paths of the root and the home folder.
    QString root() const { return m_root; }
    QString home() const { return m_home; }
    // Real path of a Lodrin path: "/System/x" -> <root>/System/x, "~/x" -> <home>/x.
    QString real(const QString& lodrinPath) const;
    // Writes a file (creating its folders) and returns its real path.
    QString writeFile(const QString& lodrinPath, const QByteArray& contents) const;
    QString mkdir(const QString& lodrinPath) const;

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_home;
    std::optional<std::string> m_oldRoot;
    std::optional<std::string> m_oldHome;
    std::optional<std::string> m_oldDataHome;
};

} // namespace testsupport
