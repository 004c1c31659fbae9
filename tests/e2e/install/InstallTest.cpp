// cmake --install as a packager stages it (DESTDIR): the polkit action lies where polkitd reads actions
// and names the helper of the prefix, and the install says nothing that only a developer could act on.
#include "Install.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Where polkitd reads the actions it knows.
const QString kPolkitActions = QStringLiteral("/usr/share/polkit-1/actions");

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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
}
