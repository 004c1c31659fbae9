/*
 * Has a separate helper program install or uninstall a bundle and passes its reply back. install()
 * and uninstall() build a JSON request, run() frames it and starts a thread, and exchange() does
 * the blocking work there: it starts the helper, waits for its ready frame, sends the request,
 * reads the answer and reaps the process. Both callbacks are posted through mainAsync. The
 * completion, if set, is posted once for success and failure alike, while onAuthorized is posted
 * only when the ready frame arrives.
 */
#include "lodrin/security/installhelper/InstallHelperClient.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/security/authorization/Authorization.h"
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef TESSARY_INSTALL_HELPER_PATH
#define TESSARY_INSTALL_HELPER_PATH "../libexec/tessary/tessary-install-helper"
#endif

extern char** environ;

namespace lodrin::security {

namespace {

const lodrin::log::Logger& logger()
{
    static const lodrin::log::Logger instance("com.kelvane.pravell", "InstallHelper");
    return instance;
}

// pkexec's exit statuses when it did not run the program.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

InstallHelperReply failure(int status, const QString& message)
{
    return InstallHelperReply { status, message, {} };
}

} // namespace

// The environment variable wins over the built-in path; an empty value counts as unset.
QString InstallHelperClient::defaultHelperPath()
{
    const QString fromEnvironment = qEnvironmentVariable("LODRIN_INSTALL_HELPER");
    return fromEnvironment.isEmpty() ? lodrin::paths::installedPath(QStringLiteral(TESSARY_INSTALL_HELPER_PATH))
                                     : fromEnvironment;
}

InstallHelperClient::InstallHelperClient()
    : InstallHelperClient(Options {})
{
}

// The default path is settled here, so later changes to the environment do not affect this client.
InstallHelperClient::InstallHelperClient(Options options)
    : m_options(std::move(options))
{
    if (m_options.helperPath.isEmpty()) m_options.helperPath = defaultHelperPath();
}

void InstallHelperClient::install(
    const QString& sourcePath, const QString& expectedFolder, Completion completion, Step onAuthorized) const
{
    logger().write(lodrin::log::Level::Info, "install for all users: %{private}s", { sourcePath.toStdString() });
    QJsonObject request { { installhelper::kKeyRequest, installhelper::kRequestInstall },
        { installhelper::kKeySource, sourcePath } };
    // The key is left out when no folder is expected, rather than sent as an empty string.
    if (!expectedFolder.isEmpty()) request.insert(installhelper::kKeyDestination, expectedFolder);
    run(QJsonDocument(request).toJson(QJsonDocument::Compact), std::move(completion), std::move(onAuthorized));
}

void InstallHelperClient::uninstall(
    const QString& installedPath, const QString& destination, Completion completion, Step onAuthorized) const
{
    logger().write(lodrin::log::Level::Info, "uninstall for all users: %{private}s", { installedPath.toStdString() });
    // The bundle goes under a different key than in install(), while the destination key is the
    // same for both.
    QJsonObject request { { installhelper::kKeyRequest, installhelper::kRequestUninstall },
        { installhelper::kKeyPath, installedPath } };
    if (!destination.isEmpty()) request.insert(installhelper::kKeyDestination, destination);
    run(QJsonDocument(request).toJson(QJsonDocument::Compact), std::move(completion), std::move(onAuthorized));
}

// Returns at once. The thread works on copies of the options and the request, so this client may
// be destroyed while the exchange is still running.
void InstallHelperClient::run(const QByteArray& request, Completion completion, Step onAuthorized) const
{
    QByteArray input;
    {
        // One frame: the length, then the request.
        const auto size = static_cast<quint32>(request.size());
        // The length is sent highest byte first: a request of 300 bytes starts with 00 00 01 2c.
        input.append(static_cast<char>((size >> 24) & 0xff));
        input.append(static_cast<char>((size >> 16) & 0xff));
        input.append(static_cast<char>((size >> 8) & 0xff));
        input.append(static_cast<char>(size & 0xff));
        input.append(request);
    }
    // The exchange blocks while an administrator authenticates: it gets a thread of its own.
    std::thread([options = m_options, input, completion = std::move(completion),
                    onAuthorized = std::move(onAuthorized)]() mutable {
        // exchange() calls this at most once, so the callback can be moved out. Capturing it by
        // reference works because exchange() returns before the thread's own state goes away.
        const InstallHelperReply reply = exchange(options, input, [&onAuthorized] {
            if (onAuthorized) lodrin::dispatch::mainAsync(std::move(onAuthorized));
        });
        if (!reply.ok()) {
            // The message may name the bundle or a file in it.
            logger().write(lodrin::log::Level::Error, "install helper failed with %ld: %{private}s",
                { std::int64_t(reply.status), reply.message.toStdString() });
        }
        lodrin::dispatch::mainAsync([completion = std::move(completion), reply] {
            if (completion) completion(reply);
        });
    }).detach();
}

// Blocks until the helper has ended. Problems before the start, such as a missing program, come
// back as a reply with an execute failure, like a helper that ends without an answer.
InstallHelperReply InstallHelperClient::exchange(const Options& options, const QByteArray& input, const Step& onReady)
{
    const QFileInfo helper(options.helperPath);
    // A relative path would depend on the current directory.
    if (!helper.isAbsolute() || !helper.isExecutable())
        return failure(kAuthorizationToolExecuteFailure, QStringLiteral("the install helper is not installed"));
    // A process already running as root needs no pkexec and starts the helper itself.
    const bool direct = ::geteuid() == 0;
    if (!direct && !QFileInfo(options.pkexecPath).isExecutable())
        return failure(kAuthorizationToolExecuteFailure, QStringLiteral("pkexec is not installed"));

    // Close-on-exec keeps our end out of the helper. If it held a copy, closing ours would not end
    // the channel for it.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return failure(kAuthorizationToolExecuteFailure, QString::fromLocal8Bit(std::strerror(errno)));

    std::vector<QByteArray> args;
    if (!direct) {
        // The session's agent asks; pkexec's own text agent must not talk over the helper's channel.
        args.push_back(options.pkexecPath.toLocal8Bit());
        args.push_back("--disable-internal-agent");
    }
    args.push_back(options.helperPath.toLocal8Bit());
    for (const QString& arg : options.helperArguments)
        args.push_back(arg.toLocal8Bit());
    // The pointers lead into `args`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The helper's end becomes its standard input and output (dup2 clears close-on-exec).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    pid_t pid = -1;
    // posix_spawn() returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // The helper's end is closed on this side, so a helper that exits leads to end of stream here
    // instead of a wait for the timeout.
    const int fd = pair[0];
    if (spawned != 0) {
        ::close(fd);
        return failure(kAuthorizationToolExecuteFailure, QString::fromLocal8Bit(std::strerror(spawned)));
    }

    // One deadline covers authentication and answer together: with a timeout of 60 seconds, 50
    // spent on the password leave 10 for the work. The steady clock ignores changes of the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    auto left = [&] {
        // Never passes on zero or a negative time, even after the deadline.
        return std::max(std::chrono::milliseconds(1),
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    std::optional<InstallHelperReply> reply;
    // Sets `reply` only if the status is a number. A missing message or path becomes an empty
    // string. Without a valid reply, the exit status decides the result below.
    auto readReply = [&](const QByteArray& payload) {
        const auto object = installhelper::parseObject(payload);
        if (!object || !object->value(installhelper::kKeyStatus).isDouble()) return false;
        reply = InstallHelperReply { object->value(installhelper::kKeyStatus).toInt(),
            object->value(installhelper::kKeyMessage).toString(), object->value(installhelper::kKeyPath).toString() };
        return true;
    };

    // The helper announces itself once it runs (after pkexec obtained the right), or answers at once.
    if (const auto first = installhelper::readFrame(fd, left())) {
        const auto object = installhelper::parseObject(*first);
        if (object && object->value(installhelper::kKeyReady).toBool()) {
            if (onReady) onReady();
            // A helper that refuses a request early may answer before it read all of it.
            const char* data = input.constData();
            std::size_t size = static_cast<std::size_t>(input.size());
            while (size > 0) {
                // If the helper has already closed its end, MSG_NOSIGNAL turns the SIGPIPE that
                // would end this process into an error.
                const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                // A failed send is not final: the answer is still read, since it may say why the
                // helper stopped listening.
                if (n <= 0) break;
                data += n;
                size -= static_cast<std::size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            // Only the sending half is shut down, which marks the end of the request and leaves
            // the answer free to arrive.
            if (const auto answer = installhelper::readFrame(fd, left())) readReply(*answer);
        } else {
            readReply(*first);
        }
    }
    // Closing our end ends a helper that still waits for us.
    ::close(fd);
    // A helper started directly is ours to stop; one started through pkexec ends when it sees the
    // channel closed.
    if (!reply && direct) ::kill(pid, SIGKILL);
    // Stays 0 if waitpid() fails for another reason than a signal, which leads to the general
    // failure at the end.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A reply counts more than the exit status, whatever that was.
    if (reply) return *reply;
    // These two statuses have this meaning only for pkexec; from a helper started directly they
    // fall through to the general failure.
    if (!direct && WIFEXITED(status) && WEXITSTATUS(status) == kPkexecDismissed)
        return failure(kAuthorizationCanceled, QStringLiteral("the authentication was dismissed"));
    if (!direct && WIFEXITED(status) && WEXITSTATUS(status) == kPkexecNotAuthorized)
        return failure(kAuthorizationDenied, QStringLiteral("the right was not obtained"));
    return failure(kAuthorizationToolExecuteFailure, QStringLiteral("the install helper ended without an answer"));
}

} // namespace lodrin::security
