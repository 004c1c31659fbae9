// The desktop's files for Tessary agree with what the application serves (bus name, object paths, the
// start by the bus), and cmake --install puts each where the desktop looks for it.
#include "tessary/app/events/DesktopSearch.h"
#include "tessary/app/events/ScriptingObject.h"

#include "lodrin/events/LaunchRequest.h"
#include "lodrin/events/SessionInstance.h"

#include "Install.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Entries = QHash<QString, QHash<QString, QString>>;

// "[Section]" and "key=value" lines.
Entries readEntries(const QString& path)
{
    Entries entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return entries;
    QString section;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
        } else if (const qsizetype equals = line.indexOf('='); equals > 0 && !line.startsWith('#')) {
            entries[section].insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return entries;
}

QString source(const QString& name)
{
    return qEnvironmentVariable("TESSARY_SOURCE_DIR") + "/resources/desktop/" + name;
}

} // namespace

TEST(DesktopFiles, AgreeWithWhatTheApplicationServes)
{
    const lodrin::events::SessionInstance::Options session;
    // Desktops match the running application (its bus name, its windows) with the entry by its name.
    const QString desktopName = session.busName + ".desktop";
    const auto entry = readEntries(source(desktopName)).value("Desktop Entry");
    EXPECT_EQ(entry.value("Exec"), "tessary %u");
    // Launched by its Exec line: a call over the bus from a launcher that leaves at once (gtk-launch, GIO's
    // actions) would be lost by the bus daemon while Tessary does not run.
    EXPECT_FALSE(entry.contains("DBusActivatable"));
    const QStringList types = entry.value("MimeType").split(';', Qt::SkipEmptyParts);
    EXPECT_TRUE(types.contains("x-scheme-handler/x-kelvane.pravell"));
    EXPECT_TRUE(types.contains("application/x-kelvane-prefpane"));

    const auto service = readEntries(source(session.busName + ".service.in")).value("D-BUS Service");
    EXPECT_EQ(service.value("Name"), session.busName);
    const QStringList exec = service.value("Exec").split(' ');
    ASSERT_EQ(exec.size(), 2);
    // The program's path quoted: the bus splits the line as a shell would, and a prefix may hold spaces.
    EXPECT_TRUE(exec[0].startsWith('"') && exec[0].endsWith("/tessary\""));
    const auto started = lodrin::events::LaunchRequest::parse({ exec[1] }, "/");
    ASSERT_TRUE(std::holds_alternative<lodrin::events::LaunchRequest>(started));
    EXPECT_TRUE(std::get<lodrin::events::LaunchRequest>(started).serviceStart);

    const auto gnome = readEntries(source("com.kelvane.pravell.search-provider.ini")).value("Shell Search Provider");
    EXPECT_EQ(gnome.value("DesktopId"), desktopName);
    EXPECT_EQ(gnome.value("BusName"), session.busName);
    EXPECT_EQ(gnome.value("ObjectPath"), tessary::DesktopSearch::gnomeProviderPath);
    EXPECT_EQ(gnome.value("Version"), "2");

    const auto runner = readEntries(source("com.kelvane.pravell.krunner.desktop")).value("Desktop Entry");
    EXPECT_EQ(runner.value("X-Plasma-API"), "DBus");
    EXPECT_EQ(runner.value("X-Plasma-DBusRunner-Service"), session.busName);
    EXPECT_EQ(runner.value("X-Plasma-DBusRunner-Path"), tessary::DesktopSearch::runnerPath);
}

TEST(DesktopFiles, AreInstalledWhereTheDesktopLooks)
{
    QTemporaryDir prefix;
    const testsupport::InstallRun run = testsupport::cmakeInstall(prefix.path(), { "desktop" });
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    for (const char* installed : { "share/applications/com.kelvane.pravell.desktop",
             "share/dbus-1/services/com.kelvane.pravell.service", "share/mime/packages/com.kelvane.pravell.xml",
             "share/gnome-shell/search-providers/com.kelvane.pravell.search-provider.ini",
             "share/krunner/dbusplugins/com.kelvane.pravell.krunner.desktop",
             "share/dbus-1/interfaces/com.kelvane.pravell.Scripting.xml" }) {
        EXPECT_TRUE(QFile::exists(prefix.filePath(installed))) << installed;
    }
    // The service file starts the program of this installation.
    const auto service = readEntries(prefix.filePath("share/dbus-1/services/com.kelvane.pravell.service"));
    EXPECT_EQ(service.value("D-BUS Service").value("Exec"), "\"" + prefix.filePath("bin/tessary") + "\" --service");
    // Installed without DESTDIR, the desktop's caches know the type of pane files and who opens them,
    // where their tools are installed.
    if (!QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
        EXPECT_TRUE(QFile::exists(prefix.filePath("share/mime/application/x-kelvane-prefpane.xml")));
    }
    if (!QStandardPaths::findExecutable("update-desktop-database").isEmpty()) {
        const auto cache = readEntries(prefix.filePath("share/applications/mimeinfo.cache")).value("MIME Cache");
        EXPECT_EQ(cache.value("application/x-kelvane-prefpane"), "com.kelvane.pravell.desktop;");
    }
}

TEST(DesktopFiles, TheScriptingInterfaceFileIsWhatIsServed)
{
    QFile file(source("com.kelvane.pravell.Scripting.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString shipped = QString::fromUtf8(file.readAll());
    const QString served = tessary::ScriptingObject().introspect(tessary::ScriptingObject::path);
    EXPECT_TRUE(shipped.contains(served)) << served.toStdString();
    EXPECT_TRUE(shipped.contains("<node>"));
}
