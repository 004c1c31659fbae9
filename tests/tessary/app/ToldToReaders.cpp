/*
 * Records name and parent changes sent as D-Bus signals so a test can check them. The constructor
 * opens a sending and a listening connection on a private bus. Each matching signal reaches
 * propertyChanged() through the event loop and is appended to `told`, which wasTold() and
 * describe() read, so a test must let events run before asking.
 */
#include "ToldToReaders.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// The bridge's connection is known by this name; the elements are below this path.
const QString bridgeConnection = QStringLiteral("a11y");
const QString listenerConnection = QStringLiteral("told to readers");
const QString elementsPath = QStringLiteral("/org/a11y/atspi/accessible/");

} // namespace

ToldToReaders::ToldToReaders()
{
    EXPECT_FALSE(QDBusConnection(bridgeConnection).isConnected()) << "a bridge connection is there already";
    // Either early return leaves m_listening false, which a test sees through isListening().
    if (!m_bus.isRunning()) return;
    if (!m_bus.connect(bridgeConnection).isConnected()) return;
    QDBusConnection listener = m_bus.connect(listenerConnection);
    // The empty service and path match signals from every sender and element.
    m_listening = listener.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
        QStringLiteral("PropertyChange"), this, SLOT(propertyChanged(QDBusMessage)));
}

// The bus and its connections go with m_bus: later tests find no connection of the bridge's name.
ToldToReaders::~ToldToReaders() = default;

QString ToldToReaders::pathOf(QAccessibleInterface* element)
{
    // A null element gives an empty path, which matches no recorded change, since a signal always
    // carries a path.
    return element ? elementsPath + QString::number(QAccessible::uniqueId(element)) : QString();
}

QString ToldToReaders::pathOf(QObject* object)
{
    return pathOf(object ? QAccessible::queryAccessibleInterface(object) : nullptr);
}

void ToldToReaders::propertyChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // The property is argument 0 and its new value argument 3, so a shorter message is dropped.
    if (arguments.size() < 4) return;
    QVariant value = qvariant_cast<QDBusVariant>(arguments.at(3)).variant();
    // An element as the bus refers to it: its connection's name and its path.
    if (value.canConvert<QDBusArgument>()) {
        // The structure is read in its wire order, name then path; only the path is kept, as text,
        // so that it compares equal to a pathOf() result.
        const QDBusArgument reference = value.value<QDBusArgument>();
        QString connection;
        QDBusObjectPath path;
        reference.beginStructure();
        reference >> connection >> path;
        reference.endStructure();
        value = path.path();
    }
    told.append({ message.path(), arguments.at(0).toString(), value });
}

bool ToldToReaders::wasTold(QObject* object, const QString& property, const QVariant& value) const
{
    const QString path = pathOf(object);
    return std::any_of(told.cbegin(), told.cend(), [&](const Told& change) {
        return change.path == path && change.property == property && change.value == value;
    });
}

std::string ToldToReaders::describe() const
{
    QStringList lines;
    for (const Told& change : told)
        lines << QStringLiteral("%1 %2 %3").arg(change.path, change.property, change.value.toString());
    return lines.join(QLatin1Char('\n')).toStdString();
}
