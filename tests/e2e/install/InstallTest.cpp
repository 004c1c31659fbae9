// cmake --install as a packager stages it (DESTDIR) and as a user puts it under a prefix other than the
// configured one. Staged, the polkit action lies where polkitd reads actions and names the helper of the
// prefix, the install says nothing that only a developer could act on, and the desktop's caches are left
// to the package. Under another prefix, the installed program and helper find the root installed with
// them.
#include "Install.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/security/installhelper/InstallHelperClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using namespace testsupport;

namespace {

// Where polkitd reads the actions it knows.
const QString kPolkitActions = QStringLiteral("/usr/share/polkit-1/actions");

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

TEST(Install, StagedForAPackage)
{
    QTemporaryDir stage;
    const QString prefix = QStringLiteral("/opt/tessary");
    const InstallRun run = cmakeInstall(prefix, {}, stage.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    static const QRegularExpression warning(QStringLiteral("CMake (\\w+ )?Warning"));
    EXPECT_FALSE(run.output.contains(warning)) << run.output.toStdString();

    // The polkit action goes where polkitd reads it, whatever the prefix, and names the helper installed
    // under the prefix.
    const QString policy = read(stage.path() + kPolkitActions + "/org.lodrin.pravell.install.policy");
    ASSERT_FALSE(policy.isEmpty()) << "no polkit action in " << kPolkitActions.toStdString();
    EXPECT_TRUE(policy.contains(">" + prefix + "/libexec/tessary/tessary-install-helper</annotate>"))
        << policy.toStdString();
    EXPECT_TRUE(QFileInfo(stage.path() + prefix + "/libexec/tessary/tessary-install-helper").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(stage.path() + prefix + "/share/polkit-1"));

    // The desktop's caches are for the package to update on the machine it is installed on.
    EXPECT_TRUE(QFileInfo::exists(stage.path() + prefix + "/share/mime/packages/com.kelvane.pravell.xml"));
    EXPECT_FALSE(QFileInfo::exists(stage.path() + prefix + "/share/mime/mime.cache"));
    EXPECT_FALSE(QFileInfo::exists(stage.path() + prefix + "/share/applications/mimeinfo.cache"));
}

TEST(Install, UnderAnotherPrefixTheProgramsUseTheRootInstalledWithThem)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath("prefix");
    const QString root = prefix + "/share/lodrin/root";
    // Not the component "polkit", which would go to this machine's polkit folder.
    const InstallRun run = cmakeInstall(prefix, { QStringLiteral("Unspecified") });
    ASSERT_EQ(run.status, 0) << run.output.toStdString();

    // The program, without LODRIN_ROOT: the panes of its dock menu are those of the installed root.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))) environment.remove(key);
    }
    environment.insert(QStringLiteral("HOME"), dir.filePath("home"));
    QProcess tessary;
    tessary.setProcessEnvironment(environment);
    tessary.start(prefix + "/bin/tessary", { QStringLiteral("--dock-menu-json") });
    ASSERT_TRUE(tessary.waitForFinished(60000));
    const QByteArray output = tessary.readAllStandardOutput();
    ASSERT_EQ(tessary.exitCode(), 0) << tessary.readAllStandardError().toStdString();
    const QJsonArray records = QJsonDocument::fromJson(output).object().value("bundleRecords").toArray();
    ASSERT_FALSE(records.isEmpty()) << output.toStdString() << tessary.readAllStandardError().toStdString();
    for (const QJsonValue& record : records)
        EXPECT_TRUE(record.toObject().value("path").toString().startsWith(root + "/")) << output.toStdString();

    // The helper, without "--root": it installs into the same root. Started directly only by root;
    // elsewhere pkexec would ask a person to authenticate.
    if (::geteuid() != 0) return;
    if (QFileInfo::exists(QStringLiteral("/etc/lodrin/install-helper.conf")))
        GTEST_SKIP() << "this machine names the helper's root in /etc/lodrin/install-helper.conf";
    const QString source = dir.filePath("Downloads/Sample.prefPane");
    write(source + "/Info.plist",
        lodrin::plist::writeXml(QVariantMap { { "LDBundleIdentifier", "org.example.sample" },
            { "LDBundleExecutable", "libpane.so" }, { "LDBundleName", "Sample" } }));
    write(source + "/libpane.so", "library");
    lodrin::security::InstallHelperClient::Options options;
    options.helperPath = prefix + "/libexec/tessary/tessary-install-helper";
    std::optional<lodrin::security::InstallHelperReply> reply;
    lodrin::security::InstallHelperClient(options).install(
        source, root + "/Library/PreferencePanes", [&](const auto& answer) { reply = answer; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 60000));
    EXPECT_TRUE(reply->ok()) << reply->status << " " << reply->message.toStdString();
    EXPECT_EQ(read(root + "/Library/PreferencePanes/Sample.prefPane/libpane.so"), "library");
}
