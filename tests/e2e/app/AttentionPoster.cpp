// Another program of the session that asks Tessary for attention, as the end-to-end test needs one:
//
//   tessary-attention-poster [<pane identifier> <count>]...
//
// writes the pairs as "AttentionPrefBundleIDs" of the domain "com.kelvane.pravell" (none: an empty
// dictionary), posts the distributed notification "com.kelvane.pravell.refreshdocktile", prints
// "posted" and stays until its standard input closes, so that the bus can still tell who posted.
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() % 2 != 0) return 2;
    QVariantMap counts;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        bool ok = false;
        const qint64 count = args[i + 1].toLongLong(&ok);
        if (!ok) return 2;
        counts.insert(args[i], count);
    }
    if (!lodrin::prefs::Domain(QStringLiteral("com.kelvane.pravell")).setValue("AttentionPrefBundleIDs", counts))
        return 1;
    lodrin::notify::DistributedCenter::shared().post(QStringLiteral("com.kelvane.pravell.refreshdocktile"));
    // A round trip to the bus daemon: the signal sent before it has left this process.
    (void)QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    std::printf("posted\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) { }
    return 0;
}
