#pragma once
// What the application itself tells screen readers on the accessibility bus (lodrin::ui::tellNameChanged(),
// tellParentChanged()), heard while the object lives. There is no bridge on the offscreen platform: its
// connection, which those calls send on, is stood in for by one of the same name to a bus of this
// object's own, whose signals a second connection hears. Nothing is told while accessibility is off:
// use it with a ReaderListening. One at a time; main thread.
#include "PrivateBus.h"

#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <string>

class QAccessibleInterface;

class ToldToReaders : public QObject {
    Q_OBJECT
public:
    ToldToReaders();
    ~ToldToReaders() override;

    // A change told: the path of its element on the bus, what changed, the new value (a name as
    // text; a parent as the path of the parent element).
    struct Told {
        QString path;
        QString property;
        QVariant value;
    };
    QList<Told> told;

    // Whether the connection stands in for the bridge's and the listening began.
    bool isListening() const { return m_listening; }
    // The path of an element on the bus, as the bridge names it.
    static QString pathOf(QAccessibleInterface* element);
    static QString pathOf(QObject* object);
    // Whether a change of `property` of `object` to `value` was told.
    bool wasTold(QObject* object, const QString& property, const QVariant& value) const;
    // The changes told, one a line, for a failure's message.
    std::string describe() const;

private Q_SLOTS:
    void propertyChanged(const QDBusMessage& message);

private:
    testsupport::PrivateBus m_bus;
    bool m_listening = false;
};
