/*
 * Installs a handler for Qt's accessibility events and records each as it comes, then turns the
 * record into the text a reader would speak. The constructor notes where the focus is, hear()
 * appends to the list of the one live listener, and focusEvents() and focusUtterances() only read
 * that list. Role, name and ancestors are copied when the event is heard, because the element may
 * change or be gone later.
 */
#include "ReaderListening.h"

#include <QApplication>
#include <QMetaEnum>
#include <QWidget>

#include <gtest/gtest.h>

// QtGui's platform accessibility: exported (Qt's own accessibility tests switch it on this way), not in
// its public headers. The offscreen platform keeps the default one, whose accessibility() is the
// base class's.
QT_BEGIN_NAMESPACE
class QPlatformAccessibility {
public:
    void setActive(bool active);
};
class QPlatformIntegration {
public:
    // Declared without virtual, so the call binds to the base class's function by its symbol and
    // needs no knowledge of the real class's layout.
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};
QT_END_NAMESPACE

namespace {

// The update handler is a plain function without a context argument, so it finds the listener
// through this pointer.
ReaderListening* g_listening = nullptr;

void setPlatformAccessibilityActive(bool active)
{
    // Another platform may override accessibility(), which the direct call to the base class's
    // function would miss.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") || !QGuiApplicationPrivate::platform_integration)
        return;
    if (QPlatformAccessibility* accessibility = QGuiApplicationPrivate::platform_integration->accessibility())
        accessibility->setActive(active);
}

// The ancestors of an element, nearest first, up to its window (left out).
QList<ReaderListening::Element> ancestorsOf(QAccessibleInterface* element)
{
    QList<ReaderListening::Element> ancestors;
    for (QAccessibleInterface* up = element ? element->parent() : nullptr; up && up->isValid(); up = up->parent()) {
        if (up->role() == QAccessible::Window || up->role() == QAccessible::Application) break;
        ancestors.append({ up->role(), up->text(QAccessible::Name), QAccessible::uniqueId(up) });
    }
    return ancestors;
}

void hear(QAccessibleEvent* event)
{
    if (!g_listening) return;
    QAccessibleInterface* element = event->accessibleInterface();
    // An event may have no element; it is then recorded without role and name.
    ReaderListening::Heard heard { event->type(), event->object(), event->child(),
        element ? element->role() : QAccessible::NoRole, element ? element->text(QAccessible::Name) : QString(),
        element && element->state().focused };
    if (heard.type == QAccessible::Focus && heard.focused) {
        heard.id = QAccessible::uniqueId(element);
        heard.ancestors = ancestorsOf(element);
    }
    g_listening->heard.append(heard);
}

QString roleName(QAccessible::Role role)
{
    // valueToKey() gives null for a role without a name in the enum; its number in hexadecimal
    // stands in.
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(int(role), 16);
}

// Whether a reader names a container that the focus comes into (ReaderListening::focusUtterances()).
bool namedByReader(const ReaderListening::Element& container)
{
    if (container.role == QAccessible::Client || container.role == QAccessible::Whitespace) return false;
    return container.role == QAccessible::LayeredPane || !container.name.trimmed().isEmpty();
}

} // namespace

ReaderListening::ReaderListening()
{
    EXPECT_FALSE(g_listening) << "one reader at a time";
    // Set before the handler is installed, as hear() drops events while there is no listener.
    g_listening = this;
    QAccessible::installUpdateHandler(hear);
    setPlatformAccessibilityActive(true);
    EXPECT_TRUE(QAccessible::isActive());
    if (QWidget* focus = QApplication::focusWidget()) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(focus);
        // A widget such as an item view holds the focus for one of its children; a reader speaks
        // of that child.
        if (QAccessibleInterface* child = element ? element->focusChild() : nullptr) element = child;
        if (element) {
            m_startFocus << QAccessible::uniqueId(element);
            for (const Element& ancestor : ancestorsOf(element))
                m_startFocus << ancestor.id;
        }
    }
}

ReaderListening::~ReaderListening()
{
    setPlatformAccessibilityActive(false);
    QAccessible::installUpdateHandler(nullptr);
    g_listening = nullptr;
}

QStringList ReaderListening::focusEvents() const
{
    QStringList events;
    for (const Heard& event : heard) {
        // A push button (role 0x2b) named "OK" gives "2b OK".
        if (event.type == QAccessible::Focus && event.focused)
            events << QStringLiteral("%1 %2").arg(QString::number(int(event.role), 16), event.name);
    }
    return events;
}

QStringList ReaderListening::focusUtterances() const
{
    QStringList utterances;
    QList<QAccessible::Id> before = m_startFocus;
    for (const Heard& event : heard) {
        if (event.type != QAccessible::Focus || !event.focused) continue;
        QStringList said;
        for (const Element& container : event.ancestors) {
            // Ancestors run from the nearest outwards, so whatever lies above the first shared one
            // is shared as well. If the focus goes from a list to a button in a named group of the
            // same page, the walk stops at the page and only the group is said before the button.
            if (before.contains(container.id)) break;
            if (namedByReader(container))
                said.prepend(QStringLiteral("%1 %2").arg(roleName(container.role), container.name).trimmed());
        }
        said << QStringLiteral("%1 %2").arg(roleName(event.role), event.name).trimmed();
        utterances << said.join(QStringLiteral(" > "));
        // The element itself counts too: if the focus then moves to a child of it, it is not named
        // again as a container.
        before = { event.id };
        for (const Element& container : event.ancestors)
            before << container.id;
    }
    return utterances;
}
