// cmake --install as a packager stages it (DESTDIR): the install says nothing that only a developer could
// act on.
#include "Install.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

TEST(Install, StagedForAPackage)
{
    QTemporaryDir stage;
    const QString prefix = QStringLiteral("/opt/tessary");
    const InstallRun run = cmakeInstall(prefix, {}, stage.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString();
    static const QRegularExpression warning(QStringLiteral("CMake (\\w+ )?Warning"));
    EXPECT_FALSE(run.output.contains(warning)) << run.output.toStdString();
}
