#pragma once
// Calls from a test to an object that the same test serves: the answer comes while the main loop runs.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTest>

namespace testsupport {

inline QDBusMessage callAndWait(const QDBusConnection& connection, const QDBusMessage& message)
{
    QDBusPendingCall pending = connection.asyncCall(message, 20000);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 25000))
        return QDBusMessage::createError(QStringLiteral("test.Timeout"), QStringLiteral("no answer"));
    return pending.reply();
}

} // namespace testsupport
