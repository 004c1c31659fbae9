/*
 * Runs cmake --install as child processes, one after another, and gathers their output in one
 * InstallRun. The first run that fails ends the series, so the status is that of the last run
 * made.
 */
#include "Install.h"

#include <QProcess>

#include <sys/stat.h>

namespace testsupport {

InstallRun cmakeInstall(const QString& prefix, const QStringList& components, const QString& destdir, int umask)
{
    InstallRun run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A DESTDIR inherited from the test's environment would stage the files somewhere unasked.
    environment.remove(QStringLiteral("DESTDIR"));
    if (!destdir.isEmpty()) environment.insert(QStringLiteral("DESTDIR"), destdir);
    const QStringList runs = components.isEmpty() ? QStringList { QString() } : components;
    for (const QString& component : runs) {
        QStringList arguments { QStringLiteral("--install"), QStringLiteral(TESSARY_BINARY_DIR),
            QStringLiteral("--prefix"), prefix };
        if (!component.isEmpty()) arguments << QStringLiteral("--component") << component;
        QProcess cmake;
        cmake.setProcessEnvironment(environment);
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before cmake is executed, so the test's own umask stays as it is.
        if (umask >= 0) cmake.setChildProcessModifier([umask] { ::umask(mode_t(umask)); });
        cmake.start(QStringLiteral(TESSARY_CMAKE), arguments);
        const bool finished = cmake.waitForFinished(300000);
        run.output += QString::fromLocal8Bit(cmake.readAll());
        // An exit code means something only after a normal exit; a crash or a timeout gives -1.
        run.status = finished && cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
        if (run.status != 0) break;
    }
    return run;
}

} // namespace testsupport
