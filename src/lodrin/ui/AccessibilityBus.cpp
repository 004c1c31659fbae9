#include "lodrin/ui/AccessibilityBus.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>

#include <functional>

namespace lodrin::ui {

namespace {

// The bridge's connection to the accessibility bus is known by this name, and registers the
// application's elements below this path, each by its accessible id.
const QString busConnectionName = QStringLiteral("a11y");
const QString elementsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString editableTextInterface = QStringLiteral("org.a11y.atspi.EditableText");
const QString selectionInterface = QStringLiteral("org.a11y.atspi.Selection");
const QString tableInterface = QStringLiteral("org.a11y.atspi.Table");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");
const QString valueInterface = QStringLiteral("org.a11y.atspi.Value");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString objectEventInterface = QStringLiteral("org.a11y.atspi.Event.Object");
const QString applicationPath = elementsPath + QStringLiteral("/root");

const char selectionIntrospection[] = R"xml(  <interface name="org.a11y.atspi.Selection">
    <property name="NSelectedChildren" type="i" access="read"/>
    <method name="GetSelectedChild">
      <arg direction="in" name="selectedChildIndex" type="i"/>
      <arg direction="out" type="(so)"/>
    </method>
    <method name="SelectChild">
      <arg direction="in" name="childIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="DeselectSelectedChild">
      <arg direction="in" name="selectedChildIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="IsChildSelected">
      <arg direction="in" name="childIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
    <method name="SelectAll">
      <arg direction="out" type="b"/>
    </method>
    <method name="ClearSelection">
      <arg direction="out" type="b"/>
    </method>
    <method name="DeselectChild">
      <arg direction="in" name="childIndex" type="i"/>
      <arg direction="out" type="b"/>
    </method>
  </interface>
)xml";

// The element at a path below elementsPath, as the bridge names them.
QAccessibleInterface* elementAt(const QString& path)
{
    if (!path.startsWith(elementsPath + QLatin1Char('/'))) return nullptr;
    bool isId = false;
    const QAccessible::Id id = path.mid(elementsPath.size() + 1).toUInt(&isId);
    if (!isId) return nullptr;
    QAccessibleInterface* element = QAccessible::accessibleInterface(id);
    return element && element->isValid() ? element : nullptr;
}

QString pathOf(QAccessibleInterface* element)
{
    return element ? elementsPath + QLatin1Char('/') + QString::number(QAccessible::uniqueId(element)) : nullPath;
}

AccessibleSelection* selectionOf(QAccessibleInterface* element)
{
    return dynamic_cast<AccessibleSelection*>(element);
}

// The interfaces that the bridge names for an element of a widget.
QStringList interfacesOf(QAccessibleInterface* element)
{
    QStringList names { accessibleInterface };
    if (!element->rect().isEmpty() || (element->object() && element->object()->isWidgetType()))
        names << componentInterface;
    if (element->actionInterface()) names << actionInterface;
    if (element->textInterface()) {
        names << textInterface;
        if (element->editableTextInterface() || element->state().editable) names << editableTextInterface;
    }
    if (element->valueInterface()) names << valueInterface;
    if (element->tableInterface()) names << tableInterface;
    return names;
}

void reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariant& value)
{
    connection.send(message.createReply(value));
}

// An element as the bus refers to it: the connection's name and the element's path.
QDBusArgument reference(const QDBusConnection& connection, const QString& path)
{
    QDBusArgument reference;
    reference.beginStructure();
    reference << connection.baseService() << QDBusObjectPath(path);
    reference.endStructure();
    return reference;
}

void replyReference(const QDBusConnection& connection, const QDBusMessage& message, const QString& path)
{
    reply(connection, message, QVariant::fromValue(reference(connection, path)));
}

// An element's selection, read only: it has at most one selected element.
bool answerSelection(QAccessibleInterface* element, AccessibleSelection* selection, const QString& member,
    const QVariantList& arguments, const QDBusConnection& connection, const QDBusMessage& message)
{
    QAccessibleInterface* selected = selection->selectedElement();
    if (member == QLatin1String("GetNSelectedChildren")) {
        reply(connection, message, QVariant::fromValue(QDBusVariant(selected ? 1 : 0)));
    } else if (member == QLatin1String("GetSelectedChild") && arguments.size() == 1) {
        replyReference(connection, message, pathOf(arguments.first().toInt() == 0 ? selected : nullptr));
    } else if (member == QLatin1String("IsChildSelected") && arguments.size() == 1) {
        reply(connection, message, selected && element->indexOfChild(selected) == arguments.first().toInt());
    } else if (member == QLatin1String("SelectChild") || member == QLatin1String("DeselectSelectedChild")
        || member == QLatin1String("DeselectChild") || member == QLatin1String("SelectAll")
        || member == QLatin1String("ClearSelection")) {
        reply(connection, message, false);
    } else {
        return false;
    }
    return true;
}

// The bridge's object with the answers above in front of it.
class BusExtension final : public QDBusVirtualObject {
public:
    explicit BusExtension(QDBusVirtualObject* bridge)
        : QDBusVirtualObject(bridge)
        , m_bridge(bridge)
    {
    }

    QString introspect(const QString& path) const override
    {
        const QString bridges = m_bridge->introspect(path);
        QAccessibleInterface* element = elementAt(path);
        if (element && selectionOf(element)) return bridges + QLatin1String(selectionIntrospection);
        return bridges;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        return answer(message, connection) || m_bridge->handleMessage(message, connection);
    }

private:
    static bool answer(const QDBusMessage& message, const QDBusConnection& connection)
    {
        QAccessibleInterface* element = elementAt(message.path());
        if (!element) return false;
        QString interface = message.interface();
        QString member = message.member();
        QVariantList arguments = message.arguments();
        // A property is read as the bridge reads it: as the call Get<property>.
        if (interface == propertiesInterface) {
            if (member != QLatin1String("Get") || arguments.size() != 2) return false;
            interface = arguments.at(0).toString();
            member = member + arguments.at(1).toString();
            arguments.clear();
        }

        if (AccessibleSelection* selection = selectionOf(element)) {
            if (interface == accessibleInterface && member == QLatin1String("GetInterfaces")) {
                reply(connection, message, interfacesOf(element) << selectionInterface);
                return true;
            }
            if (interface == selectionInterface)
                return answerSelection(element, selection, member, arguments, connection, message);
        }
        if (element->role() == QAccessible::Slider && interface == accessibleInterface
            && member == QLatin1String("GetAttributes")) {
            const QString valueText = element->text(QAccessible::Value);
            if (valueText.isEmpty()) return false;
            QDBusArgument attributes;
            attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
            attributes.beginMapEntry();
            attributes << QStringLiteral("valuetext") << valueText;
            attributes.endMapEntry();
            attributes.endMap();
            reply(connection, message, QVariant::fromValue(attributes));
            return true;
        }
        return false;
    }

    QDBusVirtualObject* m_bridge; // the extension's parent
};

// Puts the extension in front of the bridge's object, once the bridge has registered it.
void wrapBridge()
{
    QDBusConnection bus(busConnectionName);
    if (!bus.isConnected()) return;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(bus.objectRegisteredAt(elementsPath));
    if (!bridge || dynamic_cast<BusExtension*>(bridge)) return;
    bus.unregisterObject(elementsPath);
    auto* extension = new BusExtension(bridge);
    if (bus.registerVirtualObject(elementsPath, extension, QDBusConnection::SubPath)) return;
    delete extension;
    bus.registerVirtualObject(elementsPath, bridge, QDBusConnection::SubPath);
}

// The bridge registers its object right after it told that accessibility became active.
class BridgeWatch final : public QObject, public QAccessible::ActivationObserver {
public:
    explicit BridgeWatch(QObject* application)
        : QObject(application)
    {
        QAccessible::installActivationObserver(this);
        if (QAccessible::isActive()) accessibilityActiveChanged(true);
    }
    ~BridgeWatch() override { QAccessible::removeActivationObserver(this); }

    void accessibilityActiveChanged(bool active) override
    {
        if (active) QMetaObject::invokeMethod(this, &wrapBridge, Qt::QueuedConnection);
    }
};

// Tells readers the new value of an element's property, as the bridge tells its own changes: what
// changed, two numbers, the new value, the application.
void tellPropertyChanged(
    QObject* object, const QString& property, const std::function<QVariant(QAccessibleInterface*)>& value)
{
    QDBusConnection bus(busConnectionName);
    if (!QAccessible::isActive() || !bus.isConnected()) return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(object);
    if (!element || !element->isValid()) return;
    QDBusMessage event
        = QDBusMessage::createSignal(pathOf(element), objectEventInterface, QStringLiteral("PropertyChange"));
    event << property << 0 << 0 << QVariant::fromValue(QDBusVariant(value(element)))
          << QVariant::fromValue(reference(bus, applicationPath));
    bus.send(event);
}

} // namespace

void tellParentChanged(QObject* moved)
{
    tellPropertyChanged(moved, QStringLiteral("accessible-parent"), [](QAccessibleInterface* element) {
        return QVariant::fromValue(reference(QDBusConnection(busConnectionName), pathOf(element->parent())));
    });
}

void tellNameChanged(QObject* renamed)
{
    tellPropertyChanged(renamed, QStringLiteral("accessible-name"),
        [](QAccessibleInterface* element) { return QVariant(element->text(QAccessible::Name)); });
}

void extendAccessibilityBus()
{
    static QPointer<BridgeWatch> watch;
    QCoreApplication* application = QCoreApplication::instance();
    if (watch || !application) return;
    watch = new BridgeWatch(application);
}

} // namespace lodrin::ui
