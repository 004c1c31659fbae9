#pragma once
// What another program's windows show to assistive technology, read and used over AT-SPI as a screen
// reader would: the objects of its accessibility tree by name, and their actions ("Toggle", "Press").
//
// AccessibilityBus stands in for the desktop's accessibility service: a bus of its own, offered on the
// program's session bus as the accessibility bus (org.a11y.Bus). A Qt program on that session bus,
// started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, publishes its tree there. Its answers need the
// test's event loop (QTest::qWaitFor runs it).
//
// AccessibleTree calls block for at most a few seconds each; a program that is gone, or not on the
// bus yet, has no objects.
#include "ProcessProbe.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace testsupport {

class AccessibilityBus {
public:
    // None without dbus-daemon, or when the session bus cannot be reached.
    static std::unique_ptr<AccessibilityBus> start(const QString& sessionBusAddress);
    ~AccessibilityBus();
    QString address() const { return m_bus->address(); }

private:
    struct Offer;
    AccessibilityBus() = default;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<Offer> m_offer;
};

class AccessibleTree {
public:
    struct Object {
        QString service;
        QString path;
        QString name;
    };

    // The tree of the process `pid` on the bus at `busAddress`.
    AccessibleTree(const QString& busAddress, qint64 pid);
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    // The first object named `name` (that offers `action`, when one is given: a label and the control
    // it names share their name), searched breadth-first from the application; none when there is none
    // (or the program does not answer).
    std::optional<Object> find(const QString& name, const QString& action = {});
    // The same under `ancestor`.
    std::optional<Object> findIn(const Object& ancestor, const QString& name, const QString& action = {});
    // Runs the object's action of that name; false when it has none or the program did not take it.
    bool doAction(const Object& object, const QString& action);

private:
    struct Connection;
    std::optional<Object> search(const std::optional<Object>& from, const QString& name, const QString& action);
    // The index of the object's action of that name.
    std::optional<int> actionIndex(const Object& object, const QString& action);
    std::unique_ptr<Connection> m_bus;
    qint64 m_pid;
};

} // namespace testsupport
