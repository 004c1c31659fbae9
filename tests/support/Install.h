#pragma once
// cmake --install of this build folder, as tests run it.
#include <QString>
#include <QStringList>

namespace testsupport {

struct InstallRun {
    int status = -1;
    // Standard output and error together.
    QString output;
};

// Installs the components into `prefix`, one run each (all of them in one run when the list is empty),
// staged under `destdir` when given, with the test's umask or `umask`. Without a destdir, never the
// component "polkit": it writes to polkit's own folder whatever the prefix, on the machine that runs the
// test.
InstallRun cmakeInstall(
    const QString& prefix, const QStringList& components, const QString& destdir = {}, int umask = -1);

} // namespace testsupport
