// Authorization against a stand-in of polkit's authority on the private session bus.
#include "lodrin/security/authorization/Authorization.h"

#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace lodrin::security;
using testsupport::PrivateBus;

namespace {

// Answers CheckAuthorization from a table of actions: (authorized, challenge, dismissed).
class FakeAuthority : public QDBusVirtualObject {
public:
    // The defaults matter: an action missing from the table yields a default Answer, which is a
    // plain denial with no challenge.
    struct Answer {
        bool authorized = false;
        bool challenge = false;
        bool dismissed = false;
    };
    struct Call {
        QString kind;
        quint32 pid = 0;
        qint32 uid = -1;
        QString action;
        uint flags = 0;
    };

    QMap<QString, Answer> answers;

    QString introspect(const QString&) const override { return {}; }

    // Returning false leaves a message unhandled, so a call of another name or with other than
    // five arguments is not recorded here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("CheckAuthorization") || message.arguments().size() != 5) return false;
        Call call;
        // The subject is a structure of a text and a map. It arrives as a QDBusArgument that has
        // to be unpacked in exactly that order.
        const QDBusArgument subject = message.arguments().at(0).value<QDBusArgument>();
        QVariantMap details;
        subject.beginStructure();
        subject >> call.kind >> details;
        subject.endStructure();
        call.pid = qdbus_cast<quint32>(details.value("pid"));
        call.uid = qdbus_cast<qint32>(details.value("uid"));
        call.action = message.arguments().at(1).toString();
        call.flags = message.arguments().at(3).toUInt();
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
        }
        // value() gives a default Answer for an unknown action and, unlike operator[], adds
        // nothing to the table.
        const Answer answer = answers.value(call.action);
        QMap<QString, QString> resultDetails;
        // Dismissal has no field of its own in the reply; it travels as an entry among the
        // details.
        if (answer.dismissed) resultDetails.insert("polkit.dismissed", "true");
        QDBusArgument result;
        result.beginStructure();
        result << answer.authorized << answer.challenge << resultDetails;
        result.endStructure();
        connection.send(message.createReply(QVariantList { QVariant::fromValue(result) }));
        return true;
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Runs a request off the main thread while the main thread serves the fake authority.
int requestAsync(const Authorization& authorization, const QString& right, bool interactive)
{
    // The answer comes from the main thread's event loop, so the request needs a thread of its
    // own. Capturing by reference holds because get() below waits for that thread before this
    // function returns.
    auto future = std::async(std::launch::async, [&] { return authorization.request(right, interactive); });
    // A zero wait only polls, and qWaitFor handles events between polls, which is when the
    // authority answers. After 30 seconds the check fails, yet get() still waits for the request
    // to end.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
    return future.get();
}

class AuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_serviceBus = std::make_unique<QDBusConnection>(m_bus.connect(QStringLiteral("fake-polkit")));
        m_clientBus = std::make_unique<QDBusConnection>(m_bus.connect(QStringLiteral("client")));
        // A skip here leaves out the test body but not TearDown, which therefore checks the
        // connections again.
        if (!m_serviceBus->isConnected() || !m_clientBus->isConnected())
            GTEST_SKIP() << "no bus: dbus-daemon could not be started";
        // The object comes before the name, so whoever sees the name on the bus also finds the
        // object.
        ASSERT_TRUE(m_serviceBus->registerVirtualObject("/org/freedesktop/PolicyKit1/Authority", &m_authority));
        ASSERT_TRUE(m_serviceBus->registerService("org.freedesktop.PolicyKit1"));
    }
    void TearDown() override
    {
        if (m_serviceBus && m_serviceBus->isConnected()) {
            m_serviceBus->unregisterService("org.freedesktop.PolicyKit1");
            m_serviceBus->unregisterObject("/org/freedesktop/PolicyKit1/Authority");
        }
    }

    // Members are destroyed in reverse order: the connections go first, then the authority they
    // serve, and the bus last.
    PrivateBus m_bus;
    FakeAuthority m_authority;
    std::unique_ptr<QDBusConnection> m_serviceBus;
    std::unique_ptr<QDBusConnection> m_clientBus;
};

TEST_F(AuthorizationTest, AsksTheAuthorityForTheRightsAction)
{
    const Authorization authorization(*m_clientBus, 1000);
    m_authority.answers["org.lodrin.pravell"] = { false, true, false };

    // Without interaction: a right that needs authentication is not granted, and nobody is asked.
    EXPECT_EQ(requestAsync(authorization, "pravell", false), kAuthorizationInteractionNotAllowed);
    ASSERT_EQ(m_authority.calls().size(), 1u);
    const auto call = m_authority.calls().front();
    EXPECT_EQ(call.kind, "unix-process");
    EXPECT_EQ(call.pid, static_cast<quint32>(::getpid()));
    EXPECT_EQ(call.uid, 1000);
    EXPECT_EQ(call.action, "org.lodrin.pravell");
    EXPECT_EQ(call.flags, 0u);

    // For "pravell" the expected flags follow the interactive argument. "pravell.install" expects
    // 0 even when interactive, and there a mere challenge counts as success, while the same answer
    // without interaction is refused.
    const struct {
        const char* right;
        bool interactive;
        FakeAuthority::Answer answer;
        int status;
        uint flags;
    } cases[] = {
        { "pravell", false, { true, false, false }, kAuthorizationSuccess, 0 },
        { "pravell", false, { false, false, false }, kAuthorizationDenied, 0 },
        { "pravell", true, { false, false, true }, kAuthorizationCanceled, 1 },
        { "pravell", true, { true, false, false }, kAuthorizationSuccess, 1 },
        // The install right is obtained by the helper's start: only whether it can be is asked here.
        { "pravell.install", true, { false, true, false }, kAuthorizationSuccess, 0 },
        { "pravell.install", true, { false, false, false }, kAuthorizationDenied, 0 },
        { "pravell.install", false, { false, true, false }, kAuthorizationInteractionNotAllowed, 0 },
    };
    for (const auto& c : cases) {
        const QString action = Authorization::actionForRight(c.right);
        m_authority.answers[action] = c.answer;
        // Calls pile up over the cases, so the count is compared with the one before. Exactly one
        // more call means neither a cached answer nor a second question.
        const auto before = m_authority.calls().size();
        EXPECT_EQ(requestAsync(authorization, c.right, c.interactive), c.status) << c.right << " " << c.interactive;
        ASSERT_EQ(m_authority.calls().size(), before + 1);
        EXPECT_EQ(m_authority.calls().back().action, action);
        EXPECT_EQ(m_authority.calls().back().flags, c.flags) << c.right << " " << c.interactive;
    }
}

TEST_F(AuthorizationTest, RootHoldsEveryRightAndMalformedRightsAreRefused)
{
    // User 0 is answered without the authority, so request() can run right here on the main
    // thread. The malformed right is still refused: being root does not skip the check of the
    // name.
    const Authorization root(*m_clientBus, 0);
    EXPECT_EQ(root.request("pravell.install", true), kAuthorizationSuccess);
    EXPECT_EQ(root.request("Bad Right", false), kAuthorizationInvalidRight);
    EXPECT_TRUE(m_authority.calls().empty());

    // Refused are an empty right, an empty part between dots, a leading dot, a slash and capitals;
    // an empty action is the sign of refusal.
    for (const char* right : { "", "pravell..install", ".pravell", "pravell/x", "PRAVELL" })
        EXPECT_TRUE(Authorization::actionForRight(right).isEmpty()) << right;
    EXPECT_EQ(Authorization::actionForRight("pravell.install"), "org.lodrin.pravell.install");
}

TEST(AuthorizationWithoutAuthority, DeniesEveryRight)
{
    // A bus without polkit's authority (and no bus at all) answers denied, without interaction.
    PrivateBus bus;
    const QDBusConnection connection = bus.connect(QStringLiteral("no-authority"));
    const Authorization onBus(connection, 1000);
    // Without a bus this half is left out; the half below needs none.
    if (connection.isConnected()) {
        EXPECT_EQ(onBus.request("pravell", false), kAuthorizationDenied);
    }
    const Authorization noBus(QDBusConnection(QStringLiteral("never-connected")), 1000);
    EXPECT_EQ(noBus.request("pravell", false), kAuthorizationDenied);
}

} // namespace
