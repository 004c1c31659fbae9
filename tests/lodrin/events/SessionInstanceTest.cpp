// One instance per session, with two (or three) processes of a small program on the library: the
// first owns the session, a later start hands its request over and exits 0 without going on; a
// caller of another user is refused.
#include "BusCalls.h"

#include "lodrin/events/ApplicationObject.h"
#include "lodrin/events/SessionInstance.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace lodrin::events;

namespace {

// One process of the probe program on the test's bus.
class Probe {
public:
    // Starts the program at once and does not wait for it. A program that cannot start shows up
    // later, when a wait finds the process not running.
    Probe(const QString& busAddress, const QStringList& arguments, const QString& workingDirectory = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces the session bus of the desktop or build machine, so the probe can only meet
        // other probes on the test's private bus.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        environment.remove("XDG_ACTIVATION_TOKEN");
        // With the other variable removed, this is the token a probe finds. It names the start it
        // belongs to: arguments "--pane" and "p.0" give "token-of---pane-p.0", no arguments give
        // "token-of-".
        environment.insert("DESKTOP_STARTUP_ID", "token-of-" + arguments.join('-'));
        m_process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) m_process.setWorkingDirectory(workingDirectory);
        m_process.start(QStringLiteral(EVENTS_INSTANCE_PROBE), arguments);
    }
    // Returns once the process has gone or the waits have run out: a polite request first, then a
    // kill after five seconds. A test that ends a scope to end the session's owner relies on this.
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until the lines read so far satisfy the condition; true when they did in time.
    bool waitUntil(const std::function<bool(const QStringList&)>& condition, int milliseconds = 15000)
    {
        // One deadline covers the whole wait, however many rounds the loop takes.
        const QDeadlineTimer deadline(milliseconds);
        for (;;) {
            // Takes complete lines only, so a condition does not see half a line that is still
            // being written.
            while (m_process.canReadLine())
                m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
            // Checked before the process state and the deadline, so lines that are already there
            // count even when the process has ended or time is up.
            if (condition(m_lines)) return true;
            if (m_process.state() == QProcess::NotRunning) {
                // No more output can come, so the rest is taken, including a last line without a
                // newline, and the condition gets its final say.
                m_lines << QString::fromUtf8(m_process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
                return condition(m_lines);
            }
            if (deadline.hasExpired()) return false;
            // Sleeps at most 200 ms at a time and at least 1 ms, then the loop looks again. The
            // result is not needed, since lines, state and deadline are all checked afresh.
            m_process.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 200)));
        }
    }
    bool waitForLine(const QString& beginning, int milliseconds = 15000)
    {
        // The lines are kept, so one that was read during an earlier wait also satisfies this one.
        return waitUntil([&](const QStringList& lines) { return count(lines, beginning) > 0; }, milliseconds);
    }
    static qsizetype count(const QStringList& lines, const QString& beginning)
    {
        return std::count_if(
            lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(beginning); });
    }
    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    int exitCode(int milliseconds = 15000)
    {
        if (!m_process.waitForFinished(milliseconds)) return -1;
        // Collects what the process wrote before it ended; tests that compare lines() ask for the
        // exit code first for this reason.
        m_lines << QString::fromUtf8(m_process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // A process ended by a signal has no status of its own and also gives -1.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const QStringList& lines() const { return m_lines; }
    // Reading empties the buffer: a second call returns only what has arrived since.
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    QStringList m_lines;
};

class SessionInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running. googletest makes a new fixture for
        // each test, so each has its own bus and no name is left over from the one before.
        if (!bus.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
    }
    testsupport::PrivateBus bus;
};

} // namespace

TEST_F(SessionInstanceTest, ALaterStartHandsItsRequestToTheFirstAndExits)
{
    Probe first(bus.address(), {});
    ASSERT_TRUE(first.waitForLine("primary")) << first.errors().toStdString();
    // Waiting for the launch event too puts it ahead of the events that the later starts cause.
    ASSERT_TRUE(first.waitForLine("event 'aevt' 'oapp'"));

    struct Case {
        QStringList arguments;
        QString event;
    };
    // The later starts run in this folder and the first does not, so the relative path below comes
    // out right only if the later start resolves it before handing it over. No such file is
    // created.
    const QTemporaryDir folder;
    const QList<Case> cases {
        { { "x-kelvane.pravell:com.kelvane.Network?details" },
            "event 'GURL' 'GURL' direct:'utf8' x-kelvane.pravell:com.kelvane.Network?details" },
        { { "--pane", "com.kelvane.Network" }, "event 'aevt' 'rapp' data:'pref' com.kelvane.Network" },
        { { "A Pane.prefPane" },
            "event 'aevt' 'odoc' direct:'list' 'furl'=file://" + QUrl::toPercentEncoding(folder.path(), "/")
                + "/A%20Pane.prefPane" },
        { {}, "event 'aevt' 'rapp' token:token-of-" },
    };
    for (const Case& c : cases) {
        Probe later(bus.address(), c.arguments, folder.path());
        EXPECT_EQ(later.exitCode(), 0) << later.errors().toStdString();
        // Compares the whole output: a later start that also printed "primary" or an event would
        // fail here.
        EXPECT_EQ(later.lines(), QStringList { "forwarded" }) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(first.waitForLine(c.event)) << c.event.toStdString() << "\n"
                                                << first.lines().join('\n').toStdString();
    }
    // The activation token of the later start comes along.
    EXPECT_TRUE(first.waitForLine("event 'aevt' 'rapp' data:'pref' com.kelvane.Network token:token-of---pane-"));

    // A pane the first refuses: the later start says why and ends with its own status.
    Probe refused(bus.address(), { "--pane", "refused.pane" });
    EXPECT_EQ(refused.exitCode(), SessionInstance::refusedStatus);
    EXPECT_EQ(refused.lines(), QStringList { "refused" });
    // Nothing has read the error output before this, so the text is complete, with the newline the
    // probe adds.
    EXPECT_EQ(refused.errors(), "refused by the probe\n");

    // Arguments that cannot be understood end the start before it looks at the bus.
    Probe wrong(bus.address(), { "--pane" });
    // The status the probe's main() returns when parsing gives an error. It prints to standard
    // error only, hence no lines.
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.lines().isEmpty());
}

TEST_F(SessionInstanceTest, StartsAtTheSameTimeAgreeOnOneInstance)
{
    std::vector<std::unique_ptr<Probe>> probes;
    // All four are started without waiting in between, so they compete for the session and any of
    // them may win.
    for (int i = 0; i < 4; ++i)
        probes.push_back(std::make_unique<Probe>(bus.address(), QStringList { "--pane", QString("p.%1").arg(i) }));
    int forwarded = 0;
    Probe* primary = nullptr;
    for (auto& probe : probes) {
        ASSERT_TRUE(probe->waitUntil([](const QStringList& lines) {
            return Probe::count(lines, "forwarded") + Probe::count(lines, "primary") > 0;
        })) << probe->errors().toStdString();
        // A probe that printed either line has settled its role, so the order in which the loop
        // visits them does not matter.
        if (Probe::count(probe->lines(), "primary") > 0) {
            EXPECT_EQ(primary, nullptr) << "two primary instances";
            primary = probe.get();
        } else {
            EXPECT_EQ(probe->exitCode(), 0);
            ++forwarded;
        }
    }
    EXPECT_EQ(forwarded, 3);
    ASSERT_NE(primary, nullptr);
    // The primary hears every request: its own as its launch, and the three others.
    EXPECT_TRUE(primary->waitUntil([](const QStringList& lines) {
        // The winner's own request is an 'oapp' event and the forwarded ones are 'rapp', so 1 + 3
        // accounts for all four starts, whichever won.
        return Probe::count(lines, "event 'aevt' 'oapp' data:'pref' p.") == 1
            && Probe::count(lines, "event 'aevt' 'rapp' data:'pref' p.") == 3;
    })) << primary->lines().join('\n').toStdString();
}

TEST_F(SessionInstanceTest, TheNextStartAfterTheFirstEndedOwnsTheSession)
{
    {
        // The inner scope ends this process before the next one starts. The bus frees a name when
        // its owner's connection closes.
        Probe first(bus.address(), {});
        ASSERT_TRUE(first.waitForLine("primary"));
    }
    Probe next(bus.address(), { "x-kelvane.pravell:p" });
    ASSERT_TRUE(next.waitForLine("primary")) << next.errors().toStdString();
    // The request arrives as the new process's own launch event, not as a forwarded one.
    EXPECT_TRUE(next.waitForLine("event 'GURL' 'GURL' direct:'utf8' x-kelvane.pravell:p"));
}

TEST(SessionCallers, AProcessOfAnotherUserIsRefused)
{
    // A real second user needs root (to become "nobody") and a bus that lets other users connect.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    const QString gdbus = QStandardPaths::findExecutable("gdbus");
    if (gdbus.isEmpty()) GTEST_SKIP() << "gdbus is not installed";
    testsupport::PrivateBus bus(testsupport::PrivateBus::Reach::anyUser);
    QDBusConnection server = bus.connect("application");
    if (!server.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
    ApplicationObject object;
    QList<ApplicationRequest> received;
    object.setHandler([&](const ApplicationRequest& request) {
        received.append(request);
        // No value means the request is accepted; a text would be the reason for a refusal.
        if (request.answer) request.answer(std::nullopt);
    });
    // The object comes before the name, so whoever finds the service also finds the object.
    ASSERT_TRUE(server.registerVirtualObject("/com/kelvane/pravell", &object, QDBusConnection::SingleNode));
    ASSERT_TRUE(server.registerService("com.kelvane.pravell"));

    // Without a user the command runs as the test's own user, whom the object accepts.
    const auto callAs = [&](std::optional<uid_t> user) {
        QProcess process;
        if (user) testsupport::runAsUser(process, *user);
        process.start(gdbus,
            { "call", "--address", bus.address(), "--dest", "com.kelvane.pravell", "--object-path",
                "/com/kelvane/pravell", "--method", "org.freedesktop.Application.Open", "['x-kelvane.pravell:p']",
                "{}" });
        // The call is served by this thread's event loop while the other process waits for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // Joins both outputs, so one search finds an error name or a normal answer.
        return QString::fromUtf8(process.readAllStandardError() + process.readAllStandardOutput());
    };
    const QString refused = callAs(65534);
    EXPECT_TRUE(refused.contains("org.freedesktop.DBus.Error.AccessDenied")) << refused.toStdString();
    // Runs what is still queued, so a request that had slipped through would be in the list before
    // it is checked.
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(received.isEmpty());

    const QString accepted = callAs(std::nullopt);
    EXPECT_FALSE(accepted.contains("Error")) << accepted.toStdString();
    // Exactly one: the accepted call arrived and the refused one left nothing behind.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 1; }, 10000));
    EXPECT_EQ(received.first().event, KEEvent::getURL("x-kelvane.pravell:p"));
}
