// The floor of the forwarding benchmark: a program that only connects to the session bus and makes
// one call to the running Tessary (the bus's own ping of its object, which Tessary's bus library
// answers), then ends - what a second start has to do at the least. Exit status 0 when answered.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("com.kelvane.pravell"),
        QStringLiteral("/com/kelvane/pravell"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ping, QDBus::Block, 10000);
    return answer.type() == QDBusMessage::ReplyMessage ? 0 : 1;
}
