// A tiny process for the notification tests.
//   NotifySender post <name>  posts a distributed notification whose payload claims a false sender,
//                             prints "posted", then waits for its standard input to close.
//   NotifySender local        run without a session bus: posts twice to itself and prints what
//                             arrived and how many warnings were logged.
#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace lodrin::notify;

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "local") {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == "post") {
        DistributedCenter::shared().post(args[2], { { "pid", 1 }, { "uid", 0 }, { "from", "helper" } });
        // A round trip to the bus daemon: the signal sent before it has left this process.
        (void)QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.DBus");
        std::printf("posted\n");
        std::fflush(stdout);
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) { }
        return 0;
    }
    if (args.size() >= 2 && args[1] == "local") {
        lodrin::log::LogCapture capture;
        auto& center = DistributedCenter::shared();
        int delivered = 0;
        qint64 pid = -1;
        auto observation = center.addObserver("test.local", [&](const DistributedNotification& n) {
            ++delivered;
            pid = n.senderPid;
            if (delivered == 2) {
                QCoreApplication::quit();
            }
        });
        center.post("test.local");
        center.post("test.local");
        const bool syncDelivery = delivered != 0;
        QTimer::singleShot(20000, &app, &QCoreApplication::quit);
        app.exec();
        int warnings = 0;
        for (const auto& e : capture.entries()) {
            warnings += e.message.find("No session bus") != std::string::npos;
        }
        std::printf("connected %d sync %d delivered %d warnings %d pid %lld\n", center.isConnected() ? 1 : 0,
            syncDelivery ? 1 : 0, delivered, warnings, static_cast<long long>(pid));
        return 0;
    }
    return 2;
}
