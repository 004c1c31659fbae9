#pragma once
// The client of the install helper ("tessary-install-helper", the service
// "com.kelvane.pravell.InstallHelper"): installs bundles (legacy panes, screen effects) into the
// all-users folder of their kind and removes them from there.
//
// Every call starts the helper anew, so the right "pravell.install" is asked for at every install or
// removal and never kept: through pkexec when this process is not root (the polkit action of the right
// asks for an administrator each time), directly when it is. The helper decides the destination and
// checks every path and its caller itself; the client only forwards paths (real paths, not Lodrin
// paths).
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace lodrin::security {

struct InstallHelperReply {
    // 0 on success; a status of installhelper::Status from the helper; or a negative authorization
    // status of Authorization.h: cancelled by the user (-60006), denied (-60005), or the helper could
    // not be started or ended without an answer (-60031).
    int status = 0;
    QString message;
    // The real path of the installed bundle, or of the copy a removal handed back ("" when none).
    QString path;

    bool ok() const { return status == 0; }
};

class InstallHelperClient {
public:
    struct Options {
        // The helper's executable (absolute). Default: LODRIN_INSTALL_HELPER when set, else the helper
        // installed with the running program.
        QString helperPath;
        // Extra arguments for the helper (its "--root" is only honoured when it runs as its caller).
        QStringList helperArguments;
        // pkexec, used when this process is not root.
        QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
        // How long the whole exchange may take, including the administrator's authentication.
        std::chrono::milliseconds timeout = std::chrono::minutes(10);
    };

    InstallHelperClient();
    explicit InstallHelperClient(Options options);

    using Completion = std::function<void(const InstallHelperReply&)>;
    using Step = std::function<void()>;

    // Installs the bundle folder at `sourcePath` for all users, into the all-users folder of its kind.
    // `expectedFolder` is the real path where this process looks for such bundles: a helper that would
    // install elsewhere (another system root) refuses. `onAuthorized` runs on the main thread once the
    // helper runs with the right obtained, before the completion. The completion runs exactly once, on
    // the main thread, in a later turn of the event loop.
    void install(
        const QString& sourcePath, const QString& expectedFolder, Completion completion, Step onAuthorized = {}) const;
    // Removes the installed bundle at `installedPath` (a direct child of the all-users folder). With a
    // `destination` (a new folder path of this user's, e.g. in a temporary folder), the helper first
    // copies the bundle there as this user, so it can go to the Trash.
    void uninstall(
        const QString& installedPath, const QString& destination, Completion completion, Step onAuthorized = {}) const;

    // Runs the helper once with the given bytes as its whole input and returns its answer. Blocking;
    // `onReady` is called (on the calling thread) when the helper announced itself. For the
    // asynchronous calls above and for tests of the helper's handling of requests.
    static InstallHelperReply exchange(const Options& options, const QByteArray& input, const Step& onReady = {});
    // The helper's default path.
    static QString defaultHelperPath();

private:
    void run(const QByteArray& request, Completion completion, Step onAuthorized) const;
    Options m_options;
};

} // namespace lodrin::security
