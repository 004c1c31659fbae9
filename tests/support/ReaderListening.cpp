#include "ReaderListening.h"

#include <QGuiApplication>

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
    QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
public:
    static QPlatformIntegration* platform_integration;
};
QT_END_NAMESPACE

namespace {

ReaderListening* g_listening = nullptr;

void setPlatformAccessibilityActive(bool active)
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen") || !QGuiApplicationPrivate::platform_integration)
        return;
    if (QPlatformAccessibility* accessibility = QGuiApplicationPrivate::platform_integration->accessibility())
        accessibility->setActive(active);
}

void hear(QAccessibleEvent* event)
{
    if (!g_listening) return;
    QAccessibleInterface* element = event->accessibleInterface();
    g_listening->heard.append(
        { event->type(), event->object(), event->child(), element ? element->role() : QAccessible::NoRole,
            element ? element->text(QAccessible::Name) : QString(), element && element->state().focused });
}

} // namespace

ReaderListening::ReaderListening()
{
    EXPECT_FALSE(g_listening) << "one reader at a time";
    g_listening = this;
    QAccessible::installUpdateHandler(hear);
    setPlatformAccessibilityActive(true);
    EXPECT_TRUE(QAccessible::isActive());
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
        if (event.type == QAccessible::Focus && event.focused)
            events << QStringLiteral("%1 %2").arg(QString::number(int(event.role), 16), event.name);
    }
    return events;
}
