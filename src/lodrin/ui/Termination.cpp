#include "lodrin/ui/Termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lodrin::ui {

namespace {

int g_signalFds[2] = { -1, -1 };
std::function<void()> g_handler;
// A signal was read and no handler has acted on it yet.
bool g_pending = false;

void actOnPendingSignal()
{
    if (!g_pending) return;
    if (const std::function<void()> handler = g_handler) {
        g_pending = false;
        handler();
        return;
    }
    // Outside the event loop this does nothing: the signal stays pending for a handler to come.
    QCoreApplication::quit();
}

extern "C" void onTerminationSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    // Nothing else is safe in a signal handler; a full pipe already holds a quit request.
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
}

} // namespace

void quitOnTerminationSignals()
{
    if (g_signalFds[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(g_signalFds[1], buffer, sizeof buffer) > 0) { }
        g_pending = true;
        actOnPendingSignal();
    });
    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}

void setTerminationHandler(std::function<void()> handler)
{
    g_handler = std::move(handler);
    // A signal read before the handler came: acted on in the event loop, which the handler's way of
    // ending needs (it may not run yet).
    if (g_pending && g_handler && QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &actOnPendingSignal, Qt::QueuedConnection);
}

} // namespace lodrin::ui
