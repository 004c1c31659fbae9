#pragma once
// InstallAssistant: installs legacy panes (and other installable bundles that the "ExtensionDict"
// resource lists) for the current user or for all users, and removes them again.
//
// A user opens a bundle file; the pane center asks beginPrefPaneInstall() whether the file is an
// installable bundle and what to offer: an install dialog, a replace dialog, the pane that is already
// installed, or an alert. The dialogs (InstallDialogs.h) follow the assistant's published flags and call
// install() when the user agrees. The sidebar removes an installed pane with uninstall().
//
// Where things go:
//   - current user: the configuration's "localInstallPath" ("~" is the user's home). The assistant
//     copies the bundle itself: into a temporary sibling first, then renamed into place, so a failed
//     copy leaves an installed copy of the same name intact.
//   - all users: the configuration's "sharedInstallPath". The privileged install helper copies the
//     bundle (lodrin/security/installhelper); every such install or removal starts the helper anew and
//     so asks for the right "pravell.install" again. The helper keeps its own table of kinds and their
//     all-users folders, which agrees with the "ExtensionDict" resource; it refuses an install when
//     its folder is not "sharedInstallPath" under this process's system root.
//   - removal: a bundle whose Lodrin path begins with "/Library/" goes through the helper, which hands
//     a copy back into a temporary folder of the user; that copy, or any other bundle removed directly,
//     goes to the user's Trash (the freedesktop Trash under the home folder). A copy that cannot go
//     there is the only one left: it stays in the temporary folder, and the error names it.
//
// Paths: URLs and the paths handed to callbacks (finishInstall, PaneCenterServices::installDidFinish
// and openInstalledPane) are real paths of this machine; the folders of a configuration are Lodrin
// paths and are mapped through lodrin::paths.
//
// Threads: every member is called and every field written on the main thread. beginPrefPaneInstall()
// reads files on a worker thread and comes back to the main thread for every change of state.
#include "ExtensionMap.h"
#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/security/installhelper/InstallHelperClient.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace lodrin::prefpanes {
class LDPrefPanesCenter;
}
namespace lodrin::security {
class Authorization;
}

namespace tessary {

// Error domains of the results of an install or removal.
inline constexpr char kInstallAssistantErrorDomain[] = "install assistant";
// Statuses of the authorization layer (lodrin/security/authorization/Authorization.h).
inline constexpr char kAuthorizationStatusErrorDomain[] = "authorization status";
// errno values of the file system.
inline constexpr char kPOSIXErrorDomain[] = "posix";

// "install assistant" codes made by the assistant itself. Other codes of that domain are the
// statuses of the install helper (lodrin::security::installhelper::Status), which the assistant also
// uses for what it refuses on its own (a bad name, a source that is its own destination).
inline constexpr int kInstallAssistantHelperUnavailable = -101;

struct InstallError {
    QString domain;
    int code = 0;
    // What went wrong, for the error alert.
    QString description;

    // The user dismissed the authentication: never shown.
    bool isCancelledAuthorization() const;
    bool operator==(const InstallError&) const = default;
};

class InstallAssistant : public lodrin::reactive::ObservableObject {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;
    // Called once after a successful install: the installed bundle's real path, its identifier.
    using FinishInstall = std::function<void(const QString& installedPath, const QString& bundleID)>;
    using FinishUninstall = std::function<void()>;
    using LocalizeFunction = std::function<QString(const QString& key)>;
    using Step = std::function<void()>;
    using HelperOperation = std::function<void(std::shared_ptr<const lodrin::security::InstallHelperClient> connection,
        Step onAuthorized, std::optional<InstallError> error)>;

    // How an assistant is put together. The pane center's uses the defaults; tests give their own.
    struct Options {
        // The legacy identifier map; ExtensionMap::shared() when null. Not owned.
        ExtensionMap* extensionMap = nullptr;
        // The preference-pane loader whose cache is kept up to date; the shared one when null. Not owned.
        lodrin::prefpanes::LDPrefPanesCenter* prefPanesCenter = nullptr;
        // How the install helper is started (its path, its arguments).
        lodrin::security::InstallHelperClient::Options helper;
        // Obtains a right: a status of Authorization.h. Default: the platform's authorization.
        std::function<int(const QString& right, bool interactive)> authorize;
        // The running system's product version. Default: lodrin::system::productVersion().
        std::function<QString()> productVersion;
        // Shows the standard alert of a failed install or removal (modal, one "OK" button).
        std::function<void(const InstallError&)> showErrorAlert;
        // The sound of a finished removal. Default: QApplication::beep().
        std::function<void()> playSound;
    };

    InstallAssistant();
    explicit InstallAssistant(Options options);
    ~InstallAssistant();
    InstallAssistant(const InstallAssistant&) = delete;
    InstallAssistant& operator=(const InstallAssistant&) = delete;

    // ---------------------------------------------------------------------------------------------
    // Read-only state (main thread). The dialogs show exactly while their flag is set.

    const Published<bool>& showInstallDialog() const { return m_showInstallDialog; }
    const Published<bool>& showInstallingDialog() const { return m_showInstallingDialog; }
    const Published<bool>& showReplaceDialog() const { return m_showReplaceDialog; }
    // The install goes to the all-users folder; what the install dialog's location picker shows.
    const Published<bool>& installShared() const { return m_installShared; }
    // Identifier of the bundle being installed.
    const QString& bundleID() const { return m_bundleID; }
    // Identifier of the bundle being removed. A removal may start while an install waits for the
    // administrator: each keeps its own.
    const QString& uninstallBundleID() const { return m_uninstallBundleID; }
    // Real path of the bundle the user opened.
    const QString& installPath() const { return m_installPath; }
    // Title of the install or replace dialog, localized.
    const QString& installMessage() const { return m_installMessage; }
    // Whether the install dialog shows the location picker.
    bool installShowShared() const { return m_installShowShared; }
    const std::optional<ExtensionConfiguration>& installConfiguration() const { return m_installConfiguration; }
    // Whether an install or a removal will report its end to a caller.
    bool awaitsInstall() const { return static_cast<bool>(m_finishInstall); }
    bool awaitsUninstall() const { return static_cast<bool>(m_finishUninstall); }

    // ---------------------------------------------------------------------------------------------
    // What the dialogs do (InstallDialogs.h)

    // The location picker's choice.
    void setInstallShared(bool shared) { m_installShared = shared; }
    // A dialog closes, answered or not.
    void dismissInstallDialog() { m_showInstallDialog = false; }
    void dismissReplaceDialog() { m_showReplaceDialog = false; }
    // "Install" or "Replace": installs the bundle of installPath() where installShared() says; the
    // installing sheet shows once the right for an all-users install was obtained.
    void installFromDialog();

    // ---------------------------------------------------------------------------------------------
    // Operations

    // Obtains the right "pravell.install" on a worker thread, then calls the operation there with a
    // connection to the helper and the step to hand to its calls (the helper runs it on the main
    // thread once it runs with the right). On failure the operation gets no connection and the error.
    void withInstallHelper(Step onAuthorized, HelperOperation operation);
    // Removes the bundle at the URL: to the Trash, through the helper for "/Library/...". The
    // completion gets the error, or none; it runs on the main thread.
    void _doUninstall(const QUrl& url, std::function<void(std::optional<InstallError>)> completion);
    // Removes an installed bundle. False (and nothing happens) when the URL is no bundle with an
    // identifier; otherwise the removal goes on in a later turn and, once it succeeded, the completion
    // runs once (failures show the error alert and never call it).
    bool uninstall(const QUrl& url, FinishUninstall completion);
    // Installs the bundle at `path` for all users (`shared`) or for the current user. `onAuthorized`
    // runs once the right for an all-users install has been obtained. The outcome arrives in
    // finishInstalling().
    void install(const QString& path, bool shared, Step onAuthorized);
    void prepareInstallDialog(const QString& sourcePath, const QString& bundleID, FinishInstall finish,
        const ExtensionConfiguration& configuration, const LocalizeFunction& localize, const QString& moduleName,
        const QString& displayName);
    void prepareReplaceDialog(const QString& newVersion, const QString& installedVersion,
        const LocalizeFunction& localize, const QString& moduleName, bool allUsers, FinishInstall finish,
        const ExtensionConfiguration& configuration, const QString& bundleID, const QString& sourcePath);
    void finishInstalling(const std::optional<InstallError>& error, const std::optional<QString>& installedPath);
    void finishUninstalling(const std::optional<InstallError>& error, const QUrl& url);

    // The text of a key in the application's default localization table.
    static QString localizedInstallText(const QString& key);

    const Options& options() const { return m_options; }
    ExtensionMap& extensionMap() const;
    lodrin::prefpanes::LDPrefPanesCenter& prefPanesCenter() const;

    // Runs the closure on the main queue in a later turn, unless this assistant is gone by then.
    void mainTask(std::function<void()> fn) const { m_lifetime.mainAsync(std::move(fn)); }
    // The same as a function value that any thread may keep and call.
    std::function<void(std::function<void()>)> mainQueue() const { return m_lifetime.mainQueue(); }

private:
    friend class InstallAssistantTestAccess;
    void installForCurrentUser(const QString& source, const QString& folder);
    void installForAllUsers(const QString& source, const QString& sharedFolder, Step onAuthorized);

    Options m_options;
    Published<bool> m_showInstallDialog { *this, false };
    Published<bool> m_showInstallingDialog { *this, false };
    Published<bool> m_showReplaceDialog { *this, false };
    Published<bool> m_installShared { *this, false };
    QString m_bundleID;
    QString m_uninstallBundleID;
    QString m_installPath;
    QString m_installMessage;
    bool m_installShowShared = false;
    std::optional<ExtensionConfiguration> m_installConfiguration;
    FinishInstall m_finishInstall;
    FinishUninstall m_finishUninstall;
    // Made on the first use of the install helper and kept. It holds no right: every install or
    // removal for all users obtains "pravell.install" anew.
    std::shared_ptr<lodrin::security::Authorization> m_authorization;
    lodrin::dispatch::Lifetime m_lifetime;
};

// Decides what to do with a file the user opened (see the file comment). The answer arrives on the
// main thread: true when the assistant took the request over (a dialog or alert follows, or the
// installed pane is opened through the center), false when the center should treat the URL as an
// ordinary open request. Call on the main thread; `center` and `assistant` must outlive the answer.
void beginPrefPaneInstall(
    const QUrl& url, InstallAssistant& assistant, PaneCenterServices& center, std::function<void(bool)> completion);

// Whether a file name can be an installed bundle's name: not empty, not "." or "..", not hidden,
// without "/" or control characters, at most 255 bytes, and with a file-name extension.
bool isPlainInstallName(const QString& name);

// Moves the file or folder at a real path into the user's Trash (the freedesktop Trash under
// lodrin::paths::home()), with its information record. Answers its real path in the Trash.
std::optional<QString> moveToTrash(const QString& realPath, InstallError* error = nullptr);

} // namespace tessary
