// The checks every served object makes: declared methods and argument types only, callers of the
// session's user only (also one that has left), one answer per call (also a late or a forgotten one),
// and holding calls.
#include "BusCalls.h"

#include "lodrin/events/BusObject.h"

#include "PrivateBus.h"

#include <QDBusError>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace lodrin::events;
using testsupport::callAndWait;

namespace {

const QString kService = QStringLiteral("org.test.events");
const QString kPath = QStringLiteral("/org/test/Echo");
const QString kInterface = QStringLiteral("org.test.Echo");

class EchoObject : public BusObject {
public:
    explicit EchoObject(CallerCheck check = {})
        : BusObject(std::move(check))
    {
        addInterface({ kInterface,
            {
                { "Echo", { { "text", "s" } }, { { "text", "s" } },
                    [this](const BusCall& call) {
                        handled << call.arguments().value(0).toString();
                        call.reply({ call.arguments().value(0) });
                    },
                    "Gives the text back." },
                { "Later", {}, { { "n", "i" } }, [this](const BusCall& call) { kept.push_back(call); } },
                { "Forget", {}, {}, [](const BusCall&) {} },
            } });
    }
    QStringList handled;
    std::vector<BusCall> kept;
};

class BusObjectTest : public ::testing::Test {
protected:
    void serve(EchoObject& object)
    {
        server = bus.connect("server");
        client = bus.connect("client");
        if (!server.isConnected() || !client.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(server.registerVirtualObject(kPath, &object, QDBusConnection::SingleNode));
        ASSERT_TRUE(server.registerService(kService));
    }
    QDBusMessage call(const QString& member, const QVariantList& arguments = {}, const QString& interface = kInterface)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, member);
        message.setArguments(arguments);
        return callAndWait(client, message);
    }

    testsupport::PrivateBus bus;
    QDBusConnection server { QString() };
    QDBusConnection client { QString() };
};

} // namespace

TEST_F(BusObjectTest, OnlyDeclaredMethodsWithTheirArgumentTypesReachAHandler)
{
    EchoObject object;
    serve(object);
    EXPECT_EQ(call("Echo", { "hi" }).arguments().value(0).toString(), "hi");

    struct Case {
        QString member;
        QVariantList arguments;
        QString interface;
        QString error;
    };
    const QList<Case> cases {
        { "Echo", { 7 }, kInterface, busError::invalidArgs },
        { "Echo", {}, kInterface, busError::invalidArgs },
        { "Echo", { "a", "b" }, kInterface, busError::invalidArgs },
        { "Nothing", {}, kInterface, busError::unknownMethod },
        { "Echo", { "hi" }, "org.test.Other", busError::unknownInterface },
    };
    for (const Case& c : cases) {
        const QDBusMessage answer = call(c.member, c.arguments, c.interface);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << c.member.toStdString();
        EXPECT_EQ(answer.errorName(), c.error) << c.member.toStdString();
    }
    EXPECT_EQ(object.handled, QStringList { "hi" });

    // The introspection data is made from the same declaration.
    const QDBusMessage introspection = call("Introspect", {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
    const QString xml = introspection.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains("<interface name=\"org.test.Echo\">")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("<arg name=\"text\" type=\"s\" direction=\"in\"/>")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("Gives the text back.")) << xml.toStdString();
}

TEST_F(BusObjectTest, EveryCallIsAnsweredOnceAlsoLateOrForgotten)
{
    EchoObject object;
    serve(object);
    QDBusPendingCall later = client.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, "Later"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return object.kept.size() == 1; }, 10000));
    EXPECT_FALSE(later.isFinished());
    object.kept.front().reply({ 42 });
    object.kept.front().reply({ 43 }); // a second answer is not sent
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.isFinished(); }, 10000));
    EXPECT_EQ(later.reply().arguments().value(0).toInt(), 42);

    const QDBusMessage forgotten = call("Forget");
    EXPECT_EQ(forgotten.errorName(), busError::failed);
}

TEST_F(BusObjectTest, HeldCallsRunInTheirOrderOnRelease)
{
    EchoObject object;
    serve(object);
    object.hold();
    QList<QDBusPendingCall> calls;
    for (const QString text : { "one", "two", "three" }) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Echo");
        message << text;
        calls << client.asyncCall(message);
    }
    // A later call to another object of the same connection is answered only after the held calls
    // have arrived: none of them has run.
    EchoObject other;
    ASSERT_TRUE(server.registerVirtualObject("/org/test/Other", &other, QDBusConnection::SingleNode));
    QDBusMessage probe = QDBusMessage::createMethodCall(kService, "/org/test/Other", kInterface, "Echo");
    probe << QStringLiteral("probe");
    EXPECT_EQ(callAndWait(client, probe).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(object.handled.isEmpty());
    EXPECT_FALSE(calls.first().isFinished());
    object.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.last().isFinished(); }, 10000));
    EXPECT_EQ(object.handled, QStringList({ "one", "two", "three" }));
}

TEST_F(BusObjectTest, CallersOfAnotherUserAreRefusedBeforeAnythingRuns)
{
    // The daemon's answer for the sender decides: here it reports a user other than the one allowed,
    // or cannot tell.
    QStringList asked;
    for (const std::optional<qint64> reported : { std::optional<qint64>(4242), std::optional<qint64>() }) {
        EchoObject object(CallerCheck(qint64(::getuid()), [&](const QDBusConnection&, const QString& sender) {
            asked << sender;
            return reported;
        }));
        testsupport::PrivateBus privateBus;
        server = privateBus.connect("server-other-user");
        client = privateBus.connect("client-other-user");
        if (!server.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        ASSERT_TRUE(server.registerVirtualObject(kPath, &object, QDBusConnection::SingleNode));
        ASSERT_TRUE(server.registerService(kService));
        const QDBusMessage answer = call("Echo", { "hi" });
        EXPECT_EQ(answer.errorName(), busError::accessDenied);
        EXPECT_TRUE(object.handled.isEmpty());
        EXPECT_EQ(asked.last(), client.baseService());
    }

    // The real check asks the bus daemon: the test's own calls pass.
    EchoObject object;
    serve(object);
    EXPECT_EQ(call("Echo", { "hi" }).type(), QDBusMessage::ReplyMessage);
}

// A launcher sends without waiting for an answer and leaves, often before its call is looked at (also
// when the bus had to start the service first): the daemon can no longer tell its user. Where nobody
// else can reach the bus (its socket in a folder of the user's own), the call was the user's; where
// other users can, it is refused, whoever sent it.
TEST(BusCallers, ACallerThatHasLeftIsAnsweredOnlyWhereTheBusAdmitsNoOtherUser)
{
    const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (dbusSend.isEmpty()) GTEST_SKIP() << "dbus-send is not installed";
    using Reach = testsupport::PrivateBus::Reach;
    struct Case {
        std::string name;
        Reach reach;
        std::optional<uid_t> sender;
        bool answered;
    };
    std::vector<Case> cases { { "a bus in the user's own folder", Reach::user, std::nullopt, true },
        { "a bus anyone reaches, whose daemon admits only its user", Reach::socketOpen, std::nullopt, true },
        { "a bus that admits every user", Reach::anyUser, std::nullopt, false } };
    // A real second user needs root (to become "nobody").
    if (::geteuid() == 0)
        cases.push_back({ "another user on a bus that admits every user", Reach::anyUser, 65534, false });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PrivateBus bus(c.reach);
        QDBusConnection server = bus.connect(QString::fromStdString("server " + c.name));
        QDBusConnection client = bus.connect(QString::fromStdString("client " + c.name));
        if (!server.isConnected() || !client.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        EchoObject object;
        ASSERT_TRUE(server.registerVirtualObject(kPath, &object, QDBusConnection::SingleNode));
        ASSERT_TRUE(server.registerService(kService));

        // dbus-send wants no answer and ends once its call is out. This thread does not run its event
        // loop meanwhile: the call waits for it until the daemon has seen the sender go (only this
        // test's two connections are left).
        QProcess sender;
        if (c.sender) testsupport::runAsUser(sender, *c.sender);
        sender.start(dbusSend,
            { QStringLiteral("--bus=") + bus.address(), QStringLiteral("--type=method_call"),
                QStringLiteral("--dest=") + kService, kPath, kInterface + QStringLiteral(".Echo"),
                QStringLiteral("string:left") });
        ASSERT_TRUE(sender.waitForFinished(20000));
        ASSERT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
        const auto connections = [&] {
            const QDBusMessage names
                = client.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                    QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), "ListNames"));
            return names.arguments().value(0).toStringList().filter(QRegularExpression(QStringLiteral("^:"))).size();
        };
        QElapsedTimer waited;
        waited.start();
        while (connections() != 2 && waited.elapsed() < 20000)
            QThread::msleep(10);
        ASSERT_EQ(connections(), 2);

        // A caller that stays comes after it: the first call was answered or refused by then.
        EXPECT_EQ(
            callAndWait(client, QDBusMessage::createMethodCall(kService, kPath, kInterface, "Echo") << "stayed").type(),
            QDBusMessage::ReplyMessage);
        EXPECT_EQ(object.handled, c.answered ? QStringList({ "left", "stayed" }) : QStringList { "stayed" });
    }
}
