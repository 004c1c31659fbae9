/*
 * Tests notifications that travel over the session bus, and the fallback when there is none. The
 * first test posts to itself and checks which payload types survive; the second starts a helper
 * process and checks that the sender's identity is not taken from the payload; the third runs the
 * helper with no reachable bus and reads its printed summary. Delivery needs a running event loop,
 * so the tests wait with a loop that processes events, and the two that need a bus are skipped
 * without one.
 */
#include "lodrin/core/notify/Notify.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace lodrin::notify;

namespace {

bool haveSessionBus()
{
    // A variable that is set but empty counts as no bus.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

} // namespace

TEST(DistributedCenter, RoundTripsUserInfoWithinTheProcess)
{
    if (!haveSessionBus()) {
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    }
    auto& center = DistributedCenter::shared();
    ASSERT_TRUE(center.isConnected());
    std::vector<DistributedNotification> received;
    bool onMainThread = false;
    auto o = center.addObserver("test.roundtrip", [&](const DistributedNotification& n) {
        // Recorded inside the callback, since the thread can only be seen while it runs.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        received.push_back(n);
    });
    int others = 0;
    auto other = center.addObserver("test.unrelated", [&](const DistributedNotification&) { ++others; });

    // Mixes types at several depths, so that containers inside containers have to be turned back
    // into plain lists and maps too.
    const QVariantMap nested { { "flag", true }, { "list", QVariantList { 1, "two", QVariantMap { { "x", 3.5 } } } } };
    // 1 << 40 does not fit in 32 bits, so a narrowed integer would show. The byte array passes its
    // length because its first byte is NUL.
    center.post("test.roundtrip",
        { { "int", qint64(1) << 40 }, { "text", "héllo" }, { "bytes", QByteArray("\x00\x01", 2) },
            { "names", QStringList { "a", "b" } }, { "nested", nested }, { "when", QDateTime::currentDateTime() } });

    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10000));
    const auto& n = received.front();
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(n.name, "test.roundtrip");
    EXPECT_EQ(n.userInfo.value("int").toLongLong(), qint64(1) << 40);
    EXPECT_EQ(n.userInfo.value("text").toString(), "héllo");
    EXPECT_EQ(n.userInfo.value("bytes").toByteArray(), QByteArray("\x00\x01", 2));
    EXPECT_EQ(n.userInfo.value("names").toStringList(), (QStringList { "a", "b" }));
    EXPECT_EQ(n.userInfo.value("nested").toMap(), nested);
    EXPECT_FALSE(n.userInfo.contains("when")) << "a value the bus cannot carry is dropped";
    EXPECT_EQ(n.senderPid, ::getpid());
    EXPECT_EQ(n.senderUid, qint64(::getuid()));
    EXPECT_FALSE(n.senderBusName.isEmpty());
    // Observers of another name must not be woken by this post.
    EXPECT_EQ(others, 0);
}

TEST(DistributedCenter, ReportsTheVerifiedIdentityOfAnotherProcess)
{
    if (!haveSessionBus()) {
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    }
    auto& center = DistributedCenter::shared();
    std::vector<DistributedNotification> sameUser;
    std::vector<DistributedNotification> anyUser;
    // Registered without a filter, while the second observer asks for any user; a sender of the
    // same user must reach both exactly once.
    auto o1 = center.addObserver("test.remote", [&](const DistributedNotification& n) { sameUser.push_back(n); });
    auto o2 = center.addObserver(
        "test.remote", [&](const DistributedNotification& n) { anyUser.push_back(n); }, SenderFilter::AnyUser);

    QProcess sender;
    sender.start(NOTIFY_SENDER_PATH, { "post", "test.remote" });
    ASSERT_TRUE(sender.waitForStarted(10000));
    // Read while the helper is still running, since QProcess reports 0 once the process has ended.
    const qint64 pid = sender.processId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sameUser.empty(); }, 10000))
        << sender.readAllStandardError().toStdString();
    // The helper waits for its standard input to close, so it is still alive while its identity is
    // looked up; closing the channel here lets it exit.
    sender.closeWriteChannel();
    ASSERT_TRUE(sender.waitForFinished(10000));

    ASSERT_EQ(sameUser.size(), 1u);
    ASSERT_EQ(anyUser.size(), 1u);
    const auto& n = sameUser.front();
    EXPECT_EQ(n.userInfo.value("from").toString(), "helper");
    // The payload claims pid 1 and uid 0, so a center that believed it would fail here and on the
    // next line.
    EXPECT_EQ(n.senderPid, pid) << "the pid comes from the bus, not from the payload";
    EXPECT_EQ(n.senderUid, qint64(::getuid()));
    // Both paths are resolved first, so a symbolic link in the build path makes no difference.
    EXPECT_EQ(QFileInfo(n.senderExecutable).canonicalFilePath(), QFileInfo(NOTIFY_SENDER_PATH).canonicalFilePath());
    // Unique bus names, which the bus daemon assigns, start with a colon.
    EXPECT_TRUE(n.senderBusName.startsWith(':'));
}

TEST(DistributedCenter, StaysInProcessWithoutABus)
{
    // A separate process is needed because the shared center of this one may already be connected.
    QProcess local;
    local.start(NOTIFY_SENDER_PATH, { "local" });
    ASSERT_TRUE(local.waitForStarted(10000));
    const qint64 pid = local.processId();
    // Longer than the helper's own limit of 20 seconds, so a lost delivery shows up in the printed
    // counts and not as a timeout here.
    ASSERT_TRUE(local.waitForFinished(30000));
    const QString out = QString::fromUtf8(local.readAllStandardOutput()).trimmed();
    EXPECT_EQ(local.exitCode(), 0);
    // "sync 0" means that neither post called the observer before returning, even without a bus.
    // Two posts give two deliveries but a single warning, and the pid is the helper's own.
    EXPECT_EQ(
        out.toStdString(), QStringLiteral("connected 0 sync 0 delivered 2 warnings 1 pid %1").arg(pid).toStdString())
        << local.readAllStandardError().toStdString();
}
