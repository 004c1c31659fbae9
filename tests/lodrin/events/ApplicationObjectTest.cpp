// The application interface: what each call becomes, the order requests reach the handler, and
// malformed calls answered with an error and handed to nobody.
#include "BusCalls.h"

#include "lodrin/events/ApplicationObject.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace lodrin::events;
using testsupport::callAndWait;

namespace {

const QString kService = QStringLiteral("com.kelvane.pravell");
const QString kPath = QStringLiteral("/com/kelvane/pravell");

class ApplicationObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = bus.connect("app");
        client = bus.connect("caller");
        // A skip in SetUp() keeps the test body from running, so the tests need not check the
        // connections again.
        if (!server.isConnected() || !client.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        // A virtual object receives the raw message for its path, so calls with wrong argument
        // types reach the object too and are not turned away by Qt. SingleNode limits it to
        // exactly this path.
        ASSERT_TRUE(server.registerVirtualObject(kPath, &object, QDBusConnection::SingleNode));
        // The name is taken last, so whoever sees it on the bus also finds the object behind it.
        ASSERT_TRUE(server.registerService(kService));
    }
    // Caller and server share this thread, so the wait has to let the server's events run. A plain
    // blocking call would hold up the very reply it waits for.
    QDBusMessage call(const QString& member, const QVariantList& arguments)
    {
        QDBusMessage message
            = QDBusMessage::createMethodCall(kService, kPath, ApplicationObject::interfaceName, member);
        message.setArguments(arguments);
        return callAndWait(client, message);
    }
    // Every request is carried out.
    void listen()
    {
        object.setHandler([this](const ApplicationRequest& request) {
            received.append(request);
            // A request put in by post() need not carry an answer, so it is tested first. nullopt
            // reports success; a text would be the reason for a refusal.
            if (request.answer) request.answer(std::nullopt);
        });
    }

    testsupport::PrivateBus bus;
    // QDBusConnection has no default constructor, so both start as unconnected ones with an empty
    // name until SetUp() assigns the real ones. The bus is declared before them and is therefore
    // destroyed after them.
    QDBusConnection server { QString() };
    QDBusConnection client { QString() };
    ApplicationObject object;
    QList<ApplicationRequest> received;
};

// Wraps the list in one variant, so it travels as a single argument of the D-Bus type "av" and not
// as several arguments.
QVariant av(const QVariantList& list)
{
    return QVariant::fromValue(list);
}

} // namespace

TEST_F(ApplicationObjectTest, EachCallBecomesTheMatchingEvent)
{
    listen();
    const QVariantMap none;
    const QVariantMap token { { "activation-token", "t-1" } };
    // Rows without a fourth value expect an empty token, so they also check that none is made up.
    struct Case {
        QString member;
        QVariantList arguments;
        KEEvent event;
        QString token;
    };
    const QList<Case> cases {
        { "Activate", { token }, KEEvent::reopenApplication(), "t-1" },
        { "Open", { QStringList { "x-kelvane.pravell:p?a b" }, none }, KEEvent::getURL("x-kelvane.pravell:p?a b") },
        // Only the first URI counts; "file" URIs are documents.
        { "Open", { QStringList { "x-kelvane.pravell:first", "x-kelvane.pravell:second" }, none },
            KEEvent::getURL("x-kelvane.pravell:first") },
        { "Open", { QStringList { "file:///a/x.prefPane", "file:///b/y.prefPane" }, none },
            KEEvent::openDocuments({ "file:///a/x.prefPane", "file:///b/y.prefPane" }) },
        { "ActivateAction", { "pane", av({ "com.kelvane.Network" }), none },
            KEEvent::reopenApplication(KEEvent::paneData("com.kelvane.Network")) },
        // A desktop action of the desktop entry names its pane, chosen in the dock.
        { "ActivateAction", { ApplicationObject::paneActionName("com.kelvane.Network*ä b"), av({}), none },
            KEEvent::reopenApplication(KEEvent::dockPaneData("com.kelvane.Network*ä b")) },
    };
    for (const Case& c : cases) {
        // Cleared for each row, so first() below belongs to this call and not to an earlier one.
        received.clear();
        const QDBusMessage answer = call(c.member, c.arguments);
        ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        // The reply can arrive before the handler has run, as an activation is answered at once;
        // hence the separate wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 10000)) << c.member.toStdString();
        EXPECT_EQ(received.first().event, c.event) << c.member.toStdString();
        EXPECT_EQ(received.first().activationToken, c.token) << c.member.toStdString();
    }
}

TEST_F(ApplicationObjectTest, RequestsWaitForTheHandlerAndKeepTheirOrder)
{
    // A start by the bus: the first activation is the launch.
    object.setLaunchPending(true);
    // Posted from inside the application and already an open event. It does not use up the pending
    // launch: "p.one", the first call from the bus, still arrives as an open event, and only the
    // later Activate as a reopen.
    object.post({ KEEvent::openApplication(KEEvent::paneData("own.launch")), QString() });
    // A pane action is answered once the handler has decided; an activation at once.
    QDBusMessage paneCall
        = QDBusMessage::createMethodCall(kService, kPath, ApplicationObject::interfaceName, "ActivateAction");
    paneCall.setArguments({ "pane", av({ "p.one" }), QVariantMap() });
    // Sent without waiting, since its answer comes only after the handler is set further down;
    // waiting here would run into the timeout. It leaves on the same connection before Activate,
    // which fixes the order of the two.
    QDBusPendingCall pane = client.asyncCall(paneCall, 20000);
    ASSERT_EQ(call("Activate", { QVariantMap() }).type(), QDBusMessage::ReplyMessage);
    // Runs whatever is already queued, so the empty list means the requests are being held back
    // and not merely that their turn had not come.
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(received.isEmpty());
    EXPECT_FALSE(pane.isFinished());

    // Setting the handler is what releases the three waiting requests.
    listen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 10000));
    EXPECT_EQ(received[0].event, KEEvent::openApplication(KEEvent::paneData("own.launch")));
    EXPECT_EQ(received[1].event, KEEvent::openApplication(KEEvent::paneData("p.one")));
    EXPECT_EQ(received[2].event, KEEvent::reopenApplication());
    // The pane call, open since before the handler existed, is now answered by it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.isFinished(); }, 10000));
    EXPECT_FALSE(pane.isError()) << pane.error().message().toStdString();
}

TEST_F(ApplicationObjectTest, APaneActionOrALinkTheApplicationRefusesIsAnsweredWithTheReason)
{
    // A pane can be named by a link or by the event's property data. Not every event has such
    // data, so the pointer is tested before text() is called.
    object.setHandler([&](const ApplicationRequest& request) {
        if (request.event == KEEvent::getURL("x-kelvane.pravell:no.such.pane")
            || (request.event.propertyData && request.event.propertyData->text() == "no.such.pane")) {
            request.answer(QStringLiteral("no pane has the identifier no.such.pane"));
        } else {
            // Dropped without an answer.
            ASSERT_TRUE(request.answer);
        }
    });
    const QDBusMessage refused = call("ActivateAction", { "pane", av({ "no.such.pane" }), QVariantMap() });
    EXPECT_EQ(refused.errorName(), ApplicationObject::refusedError);
    EXPECT_EQ(refused.errorMessage(), "no pane has the identifier no.such.pane");
    const QDBusMessage link = call("Open", { QStringList { "x-kelvane.pravell:no.such.pane" }, QVariantMap() });
    EXPECT_EQ(link.errorName(), ApplicationObject::refusedError);
    EXPECT_EQ(link.errorMessage(), "no pane has the identifier no.such.pane");
    // This pane name matches neither condition, so the handler returns without calling the answer.
    const QDBusMessage dropped
        = call("ActivateAction", { ApplicationObject::paneActionName("p"), av({}), QVariantMap() });
    // A request dropped unanswered still gets a reply, with an error of its own, so the caller is
    // not left waiting for its timeout and can tell it from a refusal with a reason.
    EXPECT_EQ(dropped.errorName(), busError::failed);
}

TEST_F(ApplicationObjectTest, MalformedCallsAreRefusedAndChangeNothing)
{
    listen();
    const QVariantMap none;
    // 65 entries here and 65 addresses below are each one more than a limit of 64 would allow.
    // Every entry is valid by itself, so only the number can be at fault.
    QVariantMap crowded;
    for (int i = 0; i < 65; ++i)
        crowded.insert(QString::number(i), i);
    QStringList manyURIs;
    for (int i = 0; i < 65; ++i)
        manyURIs << "x-kelvane.pravell:p";
    struct Case {
        const char* what;
        QString member;
        QVariantList arguments;
    };
    // Each row spoils one thing. The desktop actions are "pane-" followed by hexadecimal digits:
    // 707 leaves a digit without a partner, 7A has one in upper case, ff can never occur in UTF-8,
    // and 7000 ends in a zero byte. The overlong values use 8193 characters for the token and 1025
    // for the pane.
    const QList<Case> cases {
        { "no URI", "Open", { QStringList(), none } },
        { "too many URIs", "Open", { manyURIs, none } },
        { "an overlong URI", "Open", { QStringList { "x-kelvane.pravell:" + QString(8192, 'p') }, none } },
        { "wrong argument types", "Open", { "x-kelvane.pravell:p", none } },
        { "crowded platform data", "Activate", { crowded } },
        { "an overlong token", "Activate", { QVariantMap { { "activation-token", QString(8193, 't') } } } },
        { "another action", "ActivateAction", { "quit", av({}), none } },
        { "a pane action without a pane", "ActivateAction", { "pane", av({}), none } },
        { "a pane action with two", "ActivateAction", { "pane", av({ "a", "b" }), none } },
        { "a pane that is not text", "ActivateAction", { "pane", av({ 5 }), none } },
        { "an empty pane", "ActivateAction", { "pane", av({ "" }), none } },
        { "an overlong pane", "ActivateAction", { "pane", av({ QString(1025, 'p') }), none } },
        { "a desktop action with a parameter", "ActivateAction",
            { ApplicationObject::paneActionName("p"), av({ "p" }), none } },
        { "a desktop action without a pane", "ActivateAction", { "pane-", av({}), none } },
        { "a desktop action of odd length", "ActivateAction", { "pane-707", av({}), none } },
        { "a desktop action in upper case", "ActivateAction", { "pane-7A", av({}), none } },
        { "a desktop action that is no hex", "ActivateAction", { "pane-zz", av({}), none } },
        { "a desktop action that is no UTF-8", "ActivateAction", { "pane-ff", av({}), none } },
        { "a desktop action with a NUL", "ActivateAction", { "pane-7000", av({}), none } },
        { "a desktop action with a control character", "ActivateAction", { "pane-611b62", av({}), none } },
        { "a desktop action with a byte order mark", "ActivateAction", { "pane-efbbbf61", av({}), none } },
        { "an overlong desktop action", "ActivateAction",
            { ApplicationObject::paneActionName(QString(1025, 'p')), av({}), none } },
    };
    for (const Case& c : cases) {
        const QDBusMessage answer = call(c.member, c.arguments);
        // invalidArgs marks a call that is wrong in itself, unlike refusedError, which carries the
        // handler's reason for a well-formed one.
        EXPECT_EQ(answer.errorName(), busError::invalidArgs) << c.what;
    }
    // The handler is set, so a request wrongly accepted could still be queued. Draining first
    // makes it show up in the check.
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(received.isEmpty());
}
