// Requests from other programs, made the way they make them, to the real tessary program on the staged
// root. Each test has a home, a private session bus and an installation of its own (cmake --install
// into a temporary prefix), and runs Tessary offscreen: the bus starts the installed program from its
// service file to answer a script; a second start from the installed desktop entry hands its deep link
// to the first and ends; a pane file opened from outside stops at the install confirmation, which
// holds back links; a script waiting for a pane gives up when none comes; the desktop's search finds
// a pane by two letters and opens it; calls of another user are refused, and those of a launcher that
// has left are not. A pane named by identifier (`tessary --pane`, the dock menu's actions run from the
// user's copy of the desktop entry or activated over the bus, also while Tessary does not run) opens
// every pane the sidebar offers, a pane turned off by policy (a plain pane, the pane of a personality
// host) shows its notice instead, an unknown one is refused with its reason and status, and a link
// still meets the gate of links from outside. What the first instance shows is read back through
// scripting, its signposts and its log.
#include "DesktopEntry.h"
#include "Install.h"
#include "PrivateBus.h"
#include "ProcessProbe.h"

#include "lodrin/core/plist/Plist.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <ostream>

#include <unistd.h>

using namespace testsupport;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kTessary = QStringLiteral(TESSARY_EXECUTABLE);

const QString kService = QStringLiteral("com.kelvane.pravell");
const QString kApplicationPath = QStringLiteral("/com/kelvane/pravell");
const QString kApplication = QStringLiteral("org.freedesktop.Application");
const QString kScriptingPath = QStringLiteral("/com/kelvane/pravell/Scripting");
const QString kScripting = QStringLiteral("com.kelvane.pravell.Scripting");
const QString kScriptingError = QStringLiteral("com.kelvane.pravell.Scripting.Error.");

const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");
const QString kHeadphones = QStringLiteral("com.kelvane.HeadphoneSettings");
// The anchor "DNS" of the Network pane is the row "DNSServers" of its page "advanced".
const QString kDNSRow = QStringLiteral("advanced DNSServers");

// Generous: the sanitizer build starts slowly.
constexpr int kLimit = 60000;

class OutsideRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* folder : { "home", "runtime", "prefix" })
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const InstallRun run
            = cmakeInstall(path("prefix"), { QStringLiteral("Unspecified"), QStringLiteral("desktop") });
        ASSERT_EQ(run.status, 0) << run.output.toStdString();
        ASSERT_TRUE(QFile::exists(installed("bin/tessary")));
    }

    void TearDown() override
    {
        for (QProcess* process : { &m_first, &m_second }) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(20000)) process->kill();
        }
        if (m_startedByBus > 0 && isRunning(m_startedByBus)) {
            ::kill(pid_t(m_startedByBus), SIGTERM);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(m_startedByBus); }, 20000));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
        m_bus.terminate();
        m_bus.waitForFinished(5000);
        if (HasFailure()) {
            QFile log(path("tessary.log"));
            if (log.open(QIODevice::ReadOnly))
                std::printf("-- tessary's log, last part:\n%s\n", log.readAll().right(6000).constData());
        }
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString home() const { return path("home"); }
    QString busAddress() const { return QStringLiteral("unix:path=") + path("bus"); }
    QString installed(const QString& name) const { return path("prefix") + QLatin1Char('/') + name; }

    // What Tessary and the bus (and so each program the bus starts) run with.
    QProcessEnvironment environment(const QString& root = kStagedRoot) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& key : environment.keys()) {
            if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))
                || key.startsWith(QLatin1String("DBUS_")) || key.startsWith(QLatin1String("TESSARY_")))
                environment.remove(key);
        }
        environment.insert(QStringLiteral("LODRIN_ROOT"), root);
        environment.insert(QStringLiteral("LODRIN_HOME"), home());
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        environment.insert(QStringLiteral("LODRIN_SIGNPOSTS"), path("signposts.jsonl"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(
            QStringLiteral("PATH"), installed("bin") + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        return environment;
    }

    // A session bus that starts services from the installation's service folder, in `environment`.
    void startBus(const QProcessEnvironment& environment)
    {
        const QString config = path("bus.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <limit name="service_start_timeout">120000</limit>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(busAddress(), installed("share/dbus-1/services"))
                       .toUtf8());
        file.close();
        m_bus.setProcessEnvironment(environment);
        // A program the bus starts writes where the bus does.
        m_bus.setStandardOutputFile(path("tessary.log"), QIODevice::Append);
        m_bus.setStandardErrorFile(path("tessary.log"), QIODevice::Append);
        m_bus.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--nofork"), "--config-file=" + config });
        ASSERT_TRUE(m_bus.waitForStarted(10000)) << "dbus-daemon is needed";
        // The socket's file comes before the daemon listens on it: a busy machine can see it between.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (!QFile::exists(path("bus"))) return false;
                m_client = QDBusConnection::connectToBus(busAddress(), QStringLiteral("test"));
                if (m_client.isConnected()) return true;
                QDBusConnection::disconnectFromBus(QStringLiteral("test"));
                return false;
            },
            10000));
    }

    // Starts Tessary as the first instance and waits until it owns the session's name.
    void startFirst(const QString& root = kStagedRoot, const QStringList& extraEnvironment = {})
    {
        QProcessEnvironment env = environment(root);
        for (const QString& entry : extraEnvironment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        startBus(env);
        m_first.setProcessEnvironment(env);
        m_first.setStandardOutputFile(QProcess::nullDevice());
        m_first.setStandardErrorFile(path("tessary.log"), QIODevice::Append);
        m_first.start(kTessary, {});
        ASSERT_TRUE(m_first.waitForStarted(10000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m_client.interface()->isServiceRegistered(kService).value(); }, kLimit));
    }

    // Waits until the first instance has drawn its first pane.
    void waitForFirstPane()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return signpost(QStringLiteral("AppLaunch"), QStringLiteral("pane drawn")).has_value(); }, kLimit));
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
        const QVariantList& arguments = {}, bool startService = false)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        message.setAutoStartService(startService);
        return m_client.call(message, QDBus::Block, kLimit);
    }
    QDBusMessage script(const QString& method, const QVariantList& arguments = {}, bool startService = false)
    {
        return call(kScriptingPath, kScripting, method, arguments, startService);
    }
    QString currentPane() { return script(QStringLiteral("CurrentPane")).arguments().value(0).toString(); }
    bool waitForCurrentPane(const QString& pane)
    {
        return QTest::qWaitFor([&] { return currentPane() == pane; }, kLimit);
    }

    // The first event signpost of a name (and message) that any process wrote.
    std::optional<Signpost> signpost(const QString& name, const QString& message = {})
    {
        return findSignpost(readSignposts(path("signposts.jsonl")), name, QStringLiteral("event"), message);
    }
    // Whether Tessary (or a program the bus started) has written `text` to its log.
    bool logContains(const QString& text) const
    {
        QFile log(path("tessary.log"));
        return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(text);
    }
    bool waitForSignpost(const QString& name, const QString& message)
    {
        return QTest::qWaitFor([&] { return signpost(name, message).has_value(); }, kLimit);
    }

    struct Ended {
        int status = -1;
        QString errors;
    };
    // A second start of the installed program (or `program`, as a desktop found it), to its end.
    Ended runSecond(const QStringList& arguments, const QString& program = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program.isEmpty() ? installed("bin/tessary") : program, arguments);
        if (!process.waitForFinished(kLimit) || process.exitStatus() != QProcess::NormalExit) return {};
        return { process.exitCode(), QString::fromUtf8(process.readAllStandardError()) };
    }

    // The user's copy of the desktop entry, which carries the dock menu's actions.
    QString userEntry() const
    {
        return home() + QStringLiteral("/.local/share/applications/com.kelvane.pravell.desktop");
    }
    // The first instance with the installed desktop entry where desktops look for it, once its start-up
    // has ended: the View menu was made and 2.0 s later written as the dock menu's actions. The user is
    // signed in to the account, so that every pane opens (a pane that needs the account asks for it
    // while signed out).
    void startFirstWithDesktopEntry()
    {
        const QString preferences = home() + QStringLiteral("/Library/Preferences");
        ASSERT_TRUE(QDir().mkpath(preferences));
        QFile account(preferences + QStringLiteral("/com.kelvane.pravell.KelvaneIDSettings.plist"));
        ASSERT_TRUE(account.open(QIODevice::WriteOnly));
        account.write(lodrin::plist::writeXml(QVariantMap { { "AccountName", QStringLiteral("Robin") } }));
        account.close();
        startFirst(kStagedRoot, { QStringLiteral("XDG_DATA_DIRS=") + installed("share") });
        waitForFirstPane();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return readDesktopEntry(userEntry()).value("Desktop Entry").value("Actions").contains("pane-"); },
            kLimit));
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_first;
    QProcess m_second;
    qint64 m_startedByBus = 0;
    QDBusConnection m_client { QString() };
};

QString errorName(const QDBusMessage& answer)
{
    return answer.type() == QDBusMessage::ErrorMessage ? answer.errorName() : QString();
}

// (identifier, title) of each pane of an answer of Panes.
QList<QPair<QString, QString>> panesOf(const QDBusMessage& answer)
{
    QList<QPair<QString, QString>> panes;
    const auto list = answer.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString identifier;
        QString title;
        list.beginStructure();
        list >> identifier >> title;
        list.endStructure();
        panes.append({ identifier, title });
    }
    list.endArray();
    return panes;
}

// The first line of a desktop entry's "Exec" key.
QString desktopExec(const QString& file)
{
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5)).trimmed();
    }
    return {};
}

} // namespace

TEST_F(OutsideRequestsTest, StartedByTheBusFromItsServiceFileItAnswersScripts)
{
    // Windowless until the end, it would quit once nothing was asked of it for a while: some waits of
    // this test between calls can be long on a busy machine.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("TESSARY_IDLE_LIMIT_MS"), QStringLiteral("600000"));
    startBus(env);
    // Nobody runs Tessary: the first call starts it. A command about panes waits for the first one.
    const QDBusMessage first = script(QStringLiteral("CurrentPane"), {}, true);
    ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
    EXPECT_FALSE(first.arguments().value(0).toString().isEmpty());

    // The installed program, started by the bus as the service file says, owns the name.
    m_startedByBus = m_client.interface()->servicePid(kService).value();
    ASSERT_GT(m_startedByBus, 0);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(m_startedByBus));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    EXPECT_EQ(cmdline.readAll(), installed("bin/tessary").toUtf8() + QByteArray("\0--service\0", 11));
    // Started to answer the bus, it shows no window until asked to.
    EXPECT_EQ(script(QStringLiteral("SettingsWindow")).arguments().value(0), QVariant(false));

    // The first pane can be shown before discovery has offered every pane.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return panesOf(script(QStringLiteral("Panes"))).contains({ kNetwork, QStringLiteral("Network") });
        },
        kLimit));
    EXPECT_TRUE(script(QStringLiteral("Anchors"), { kNetwork }).arguments().value(0).toStringList().contains("DNS"));

    EXPECT_EQ(script(QStringLiteral("SetCurrentPane"), { kDisplays }).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(currentPane(), kDisplays);
    EXPECT_EQ(
        script(QStringLiteral("RevealAnchor"), { kNetwork, QStringLiteral("DNS") }).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(currentPane(), kNetwork);
    EXPECT_TRUE(waitForSignpost(QStringLiteral("AnchorRevealed"), kDNSRow));
    EXPECT_EQ(errorName(script(QStringLiteral("SetCurrentPane"), { QStringLiteral("no.such.pane") })),
        kScriptingError + QStringLiteral("NoSuchPane"));
    EXPECT_EQ(currentPane(), kNetwork);

    // The installed command for shell scripts.
    QProcess ctl;
    ctl.setProcessEnvironment(environment());
    ctl.start(installed("bin/tessary-ctl"), { QStringLiteral("panes") });
    ASSERT_TRUE(ctl.waitForFinished(kLimit));
    EXPECT_EQ(ctl.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(ctl.readAllStandardOutput()).split('\n').contains(kNetwork + "\tNetwork"));
    ctl.start(installed("bin/tessary-ctl"), { QStringLiteral("set-current"), kDisplays });
    ASSERT_TRUE(ctl.waitForFinished(kLimit));
    EXPECT_EQ(ctl.exitCode(), 0);
    EXPECT_EQ(currentPane(), kDisplays);

    // A start with nothing to open asks the running instance to reopen: now the window comes.
    QProcess plain;
    plain.setProcessEnvironment(environment());
    plain.start(installed("bin/tessary"), {});
    ASSERT_TRUE(plain.waitForFinished(kLimit));
    EXPECT_EQ(plain.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return script(QStringLiteral("SettingsWindow")).arguments().value(0) == QVariant(true); }, kLimit));
    EXPECT_EQ(currentPane(), kDisplays);
}

TEST_F(OutsideRequestsTest, ASecondStartFromTheDesktopEntryHandsItsLinkToTheFirstAndEnds)
{
    startFirst();
    waitForFirstPane();

    // The installed desktop entry, as the desktop runs it for a link it was given.
    const QString link = QStringLiteral("x-kelvane.pravell:") + kNetwork + QStringLiteral("?DNS");
    QString exec = desktopExec(installed("share/applications/com.kelvane.pravell.desktop"));
    ASSERT_TRUE(exec.contains("%u")) << exec.toStdString();
    QStringList command = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command.replaceInStrings(QStringLiteral("%u"), link);
    // It hands the link over before it makes a GUI application or reaches for a display: one that did
    // would find no such platform and abort.
    QProcessEnvironment secondEnvironment = environment();
    secondEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-such"));
    m_second.setProcessEnvironment(secondEnvironment);
    m_second.setStandardOutputFile(QProcess::nullDevice());
    m_second.setStandardErrorFile(path("tessary.log"), QIODevice::Append);
    // Found on the PATH the desktop gives, which holds the installation's programs.
    const QString program = QStandardPaths::findExecutable(
        command.takeFirst(), environment().value(QStringLiteral("PATH")).split(QLatin1Char(':')));
    ASSERT_EQ(program, installed("bin/tessary"));
    m_second.start(program, command);
    ASSERT_TRUE(m_second.waitForStarted(10000));
    const qint64 second = m_second.processId();
    ASSERT_TRUE(m_second.waitForFinished(kLimit));
    EXPECT_EQ(m_second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_second.exitCode(), 0);

    // The first instance shows the pane with the anchor's row revealed.
    ASSERT_TRUE(waitForSignpost(QStringLiteral("PaneShown"), kNetwork));
    ASSERT_TRUE(waitForSignpost(QStringLiteral("AnchorRevealed"), kDNSRow));
    EXPECT_EQ(signpost(QStringLiteral("PaneShown"), kNetwork)->pid, m_first.processId());
    EXPECT_EQ(currentPane(), kNetwork);
    EXPECT_EQ(script(QStringLiteral("SettingsWindow")).arguments().value(0), QVariant(true));
    // The second start built nothing: no signpost of its own, no pane of its own.
    for (const Signpost& written : readSignposts(path("signposts.jsonl")))
        EXPECT_NE(written.pid, second) << written.name.toStdString() << " " << written.message.toStdString();
    EXPECT_EQ(m_first.state(), QProcess::Running);
}

TEST_F(OutsideRequestsTest, APaneFileOpenedFromOutsideStopsAtTheInstallConfirmation)
{
    startFirst(kStagedRoot, { QStringLiteral("LODRIN_LOG_LEVEL=debug") });
    waitForFirstPane();
    // A third-party legacy pane, downloaded under a name that nothing installed has.
    const QString source = kStagedRoot + QStringLiteral("/Library/PreferencePanes/QuietHours.prefPane");
    const QString download = home() + QStringLiteral("/Downloads/Calm.prefPane");
    QProcess copy;
    QDir().mkpath(home() + QStringLiteral("/Downloads"));
    copy.start(QStringLiteral("cp"), { QStringLiteral("-R"), source, download });
    ASSERT_TRUE(copy.waitForFinished(10000) && copy.exitCode() == 0);

    // As xdg-open hands a file to an application that the bus activates.
    const QDBusMessage opened = call(kApplicationPath, kApplication, QStringLiteral("Open"),
        { QStringList { QUrl::fromLocalFile(download).toString() }, QVariantMap() });
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage) << opened.errorMessage().toStdString();

    // The install flow asks first: its confirmation is a sheet on the window, which holds back
    // scripts that would change the pane.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return errorName(script(QStringLiteral("SetCurrentPane"), { kNetwork }))
                == kScriptingError + QStringLiteral("SheetOpen");
        },
        kLimit));
    // A link from outside while the sheet is open is refused: the window stays with its pane.
    const QString before = currentPane();
    const QDBusMessage link = call(kApplicationPath, kApplication, QStringLiteral("Open"),
        { QStringList { QStringLiteral("x-kelvane.pravell:") + kDisplays }, QVariantMap() });
    EXPECT_EQ(link.errorName(), QStringLiteral("org.lodrin.events.Error.Refused"));
    EXPECT_EQ(link.errorMessage(), QStringLiteral("the settings window has a dialog open"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logContains("ignoring url request because of open sheet"); }, kLimit));
    EXPECT_EQ(currentPane(), before);
    EXPECT_FALSE(signpost(QStringLiteral("PaneShown"), kDisplays));

    // Nothing is installed without the user's answer.
    EXPECT_FALSE(QFile::exists(home() + QStringLiteral("/Library/PreferencePanes/Calm.prefPane")));
    EXPECT_FALSE(QFile::exists(kStagedRoot + QStringLiteral("/Library/PreferencePanes/Calm.prefPane")));
    EXPECT_TRUE(QFile::exists(download + QStringLiteral("/Info.plist")));
}

TEST_F(OutsideRequestsTest, AScriptWaitingForAPaneGivesUpWhenNoneComes)
{
    // A root whose initial pane fails at every start (its executable ends at once): none is ever shown.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString root = folder.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyFolder(kStagedRoot, root));
    // A link of the panes' shared executable: replaced, not written through.
    QFile executable(root + QStringLiteral("/System/Library/Morvex/Extensions/Appearance.extension/Appearance"));
    ASSERT_TRUE(executable.remove());
    ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
    executable.write("#!/bin/sh\nexit 3\n");
    executable.close();
    ASSERT_TRUE(executable.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    startFirst(root, { QStringLiteral("TESSARY_SCRIPT_WAIT_LIMIT_MS=1500") });
    QElapsedTimer timer;
    timer.start();
    const QDBusMessage answer = script(QStringLiteral("CurrentPane"));
    EXPECT_EQ(errorName(answer), kScriptingError + QStringLiteral("NoPaneShown"));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_EQ(m_first.state(), QProcess::Running);
}

TEST_F(OutsideRequestsTest, TheDesktopSearchFindsAPaneByTwoLettersAndOpensIt)
{
    startFirst();
    waitForFirstPane();
    const QString gnome = QStringLiteral("org.gnome.Shell.SearchProvider2");
    const QString providerPath = QStringLiteral("/com/kelvane/pravell/SearchProvider");
    const QString entry = kNetwork + QStringLiteral("*title");

    // The index is filled while Tessary starts: ask until the pane is there.
    QStringList results;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            results = call(providerPath, gnome, QStringLiteral("GetInitialResultSet"), { QStringList { "ne" } })
                          .arguments()
                          .value(0)
                          .toStringList();
            return results.contains(entry);
        },
        kLimit))
        << results.join(' ').toStdString();
    const QDBusMessage metas = call(providerPath, gnome, QStringLiteral("GetResultMetas"), { QStringList { entry } });
    QList<QVariantMap> described;
    metas.arguments().value(0).value<QDBusArgument>() >> described;
    ASSERT_EQ(described.size(), 1);
    EXPECT_EQ(described[0].value("name"), QStringLiteral("Network"));

    EXPECT_EQ(call(providerPath, gnome, QStringLiteral("ActivateResult"), { entry, QStringList { "ne" }, 0u }).type(),
        QDBusMessage::ReplyMessage);
    EXPECT_TRUE(waitForSignpost(QStringLiteral("PaneShown"), kNetwork));
    EXPECT_EQ(currentPane(), kNetwork);
}

TEST_F(OutsideRequestsTest, CallsFromAnotherUserAreRefused)
{
    // A real second user needs root (to become "nobody"); the bus lets every user connect and leaves
    // the check to Tessary.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    if (gdbus.isEmpty()) GTEST_SKIP() << "gdbus is not installed";
    // The bus's socket is reachable for the other user.
    QFile::setPermissions(m_dir.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    startFirst();
    waitForFirstPane();
    const QString before = currentPane();

    const auto callAs = [&](std::optional<uid_t> user, const QString& path, const QString& method,
                            const QStringList& arguments) {
        QProcess process;
        if (user) testsupport::runAsUser(process, *user);
        process.start(gdbus,
            QStringList { QStringLiteral("call"), QStringLiteral("--address"), busAddress(), QStringLiteral("--dest"),
                kService, QStringLiteral("--object-path"), path, QStringLiteral("--method"), method }
                + arguments);
        EXPECT_TRUE(process.waitForFinished(kLimit));
        return QString::fromUtf8(process.readAllStandardError() + process.readAllStandardOutput());
    };
    const uid_t nobody = 65534;
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString link = QStringLiteral("['x-kelvane.pravell:") + kDisplays + QStringLiteral("']");
    for (const auto& [path, method, arguments] : {
             std::tuple { kScriptingPath, kScripting + ".SetCurrentPane", QStringList { kDisplays } },
             std::tuple { kScriptingPath, kScripting + ".Panes", QStringList() },
             std::tuple { kApplicationPath, kApplication + ".Open", QStringList { link, "{}" } },
             std::tuple { QStringLiteral("/com/kelvane/pravell/SearchProvider"),
                 QStringLiteral("org.gnome.Shell.SearchProvider2.GetInitialResultSet"), QStringList { "['ne']" } },
         }) {
        const QString answer = callAs(nobody, path, method, arguments);
        EXPECT_TRUE(answer.contains(denied)) << method.toStdString() << ": " << answer.toStdString();
    }
    EXPECT_EQ(currentPane(), before);

    // The same call from the session's user goes through.
    const QString accepted = callAs(std::nullopt, kScriptingPath, kScripting + ".SetCurrentPane", { kDisplays });
    EXPECT_FALSE(accepted.contains(QStringLiteral("Error"))) << accepted.toStdString();
    EXPECT_TRUE(waitForCurrentPane(kDisplays));
}

TEST_F(OutsideRequestsTest, EveryPaneTheSidebarOffersOpensByIdentifierFromASecondStart)
{
    startFirstWithDesktopEntry();
    const auto panes = panesOf(script(QStringLiteral("Panes")));
    ASSERT_GT(panes.size(), 20);
    for (const auto& [pane, title] : panes) {
        const Ended ended = runSecond({ QStringLiteral("--pane"), pane });
        EXPECT_EQ(ended.status, 0) << pane.toStdString() << ": " << ended.errors.toStdString();
        ASSERT_TRUE(waitForCurrentPane(pane))
            << pane.toStdString() << " asked, " << currentPane().toStdString() << " shown";
    }
}

TEST_F(OutsideRequestsTest, EachActionOfTheDockMenuOpensItsPane)
{
    startFirstWithDesktopEntry();
    const DesktopEntry entry = readDesktopEntry(userEntry());
    const QStringList actions = entry.value("Desktop Entry").value("Actions").split(';', Qt::SkipEmptyParts);
    ASSERT_GT(actions.size(), 20);
    // Each action's name carries its pane: "pane-" and the identifier's UTF-8 in hex.
    const auto paneOf = [](const QString& action) {
        return action.startsWith("pane-") ? QString::fromUtf8(QByteArray::fromHex(action.mid(5).toLatin1()))
                                          : QString();
    };

    // As a desktop runs an action: its Exec line, the program found on the desktop's PATH.
    const QStringList path = environment().value(QStringLiteral("PATH")).split(QLatin1Char(':'));
    for (const QString& action : actions) {
        const QString pane = paneOf(action);
        ASSERT_FALSE(pane.isEmpty()) << action.toStdString();
        QStringList command = execArguments(entry.value("Desktop Action " + action).value("Exec"));
        ASSERT_EQ(command.mid(1), QStringList({ QStringLiteral("--pane"), pane })) << command.join(' ').toStdString();
        const QString program = QStandardPaths::findExecutable(command.takeFirst(), path);
        ASSERT_EQ(program, installed("bin/tessary"));
        const Ended ended = runSecond(command, program);
        EXPECT_EQ(ended.status, 0) << pane.toStdString() << ": " << ended.errors.toStdString();
        ASSERT_TRUE(waitForCurrentPane(pane))
            << pane.toStdString() << " asked, " << currentPane().toStdString() << " shown";
    }

    // As a desktop that activates the entry over the session bus does, last first: the call is answered
    // once the pane is chosen.
    for (auto action = actions.crbegin(); action != actions.crend(); ++action) {
        const QString pane = paneOf(*action);
        const QDBusMessage answer = call(kApplicationPath, kApplication, QStringLiteral("ActivateAction"),
            { *action, QVariant::fromValue(QVariantList()), QVariantMap() });
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage)
            << pane.toStdString() << ": " << answer.errorMessage().toStdString();
        ASSERT_TRUE(waitForCurrentPane(pane))
            << pane.toStdString() << " asked, " << currentPane().toStdString() << " shown";
    }
}

// A dock menu's action activated over the bus while Tessary does not run, as a desktop that activates the
// entry so does: the bus starts Tessary, and the pane comes, also one that a later step of start-up brings
// (the legacy panes, a host's row), not the initial pane with the request refused.
TEST_F(OutsideRequestsTest, ADockMenuActionActivatedOverTheBusStartsTessaryWithItsPane)
{
    startBus(environment());
    for (const QString& pane : { QStringLiteral("com.kelvane.Brevanto"), QStringLiteral("org.example.QuietHours"),
             kHeadphones + QStringLiteral("*headphones-1"), kNetwork }) {
        SCOPED_TRACE(pane.toStdString());
        const QDBusMessage answer = call(kApplicationPath, kApplication, QStringLiteral("ActivateAction"),
            { QStringLiteral("pane-") + QString::fromLatin1(pane.toUtf8().toHex()), QVariant::fromValue(QVariantList()),
                QVariantMap() },
            true);
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        m_startedByBus = m_client.interface()->servicePid(kService).value();
        ASSERT_GT(m_startedByBus, 0);
        EXPECT_TRUE(waitForCurrentPane(pane)) << currentPane().toStdString() << " shown";
        ::kill(pid_t(m_startedByBus), SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !isRunning(m_startedByBus); }, 20000));
    }
}

// The desktop's own launchers run the installed entry through GIO (gtk-launch, a dock's menu, launchers
// built on them) in a process that leaves as soon as its launch is out, while Tessary does not run: the
// window comes, with the pane of the action, also one that a later step of start-up brings.
TEST_F(OutsideRequestsTest, TheDesktopsLaunchersStartTessaryWithItsWindowAndThePane)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString launch = QStringLiteral(R"(
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
entry = Gio.DesktopAppInfo.new('com.kelvane.pravell.desktop')
if entry is None:
    sys.exit('no entry')
if len(sys.argv) < 2:
    sys.exit(0 if entry.launch([], None) else 'not launched')
if sys.argv[1] not in entry.list_actions():
    sys.exit('no action ' + sys.argv[1])
entry.launch_action(sys.argv[1], None)
)");
    QProcess probe;
    probe.start(python, { QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gio', '2.0')") });
    if (!probe.waitForFinished(kLimit) || probe.exitCode() != 0) GTEST_SKIP() << "python3-gi is needed";

    // The user's copy of the entry, with the dock menu's actions, as a Tessary that ran before left it.
    startFirstWithDesktopEntry();
    m_first.terminate();
    ASSERT_TRUE(m_first.waitForFinished(kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_client.interface()->isServiceRegistered(kService).value(); }, kLimit));

    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_DIRS"), installed("share"));
    const auto action
        = [](const QString& pane) { return QStringLiteral("pane-") + QString::fromLatin1(pane.toUtf8().toHex()); };
    const std::vector<std::pair<QStringList, QString>> doors {
        { {}, QStringLiteral("com.kelvane.Appearance-Settings.extension") }, { { action(kNetwork) }, kNetwork },
        { { action(QStringLiteral("com.kelvane.Brevanto")) }, QStringLiteral("com.kelvane.Brevanto") }
    };
    for (const auto& [arguments, pane] : doors) {
        SCOPED_TRACE(arguments.isEmpty() ? "the entry" : arguments.first().toStdString());
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.setStandardOutputFile(path("tessary.log"), QIODevice::Append);
        launcher.setStandardErrorFile(path("tessary.log"), QIODevice::Append);
        launcher.start(python, QStringList { QStringLiteral("-c"), launch } + arguments);
        ASSERT_TRUE(launcher.waitForFinished(kLimit));
        ASSERT_EQ(launcher.exitCode(), 0);

        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m_client.interface()->isServiceRegistered(kService).value(); }, kLimit));
        m_startedByBus = m_client.interface()->servicePid(kService).value();
        EXPECT_TRUE(waitForCurrentPane(pane)) << currentPane().toStdString() << " shown";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return script(QStringLiteral("SettingsWindow")).arguments().value(0) == QVariant(true); }, kLimit));
        ::kill(pid_t(m_startedByBus), SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !isRunning(m_startedByBus); }, 20000));
    }
}

// GIO (GTK programs, browsers, GNOME's xdg-open) finds what opens a type or a link's scheme in each
// applications folder's cache. The user's copy of the entry that a first start writes masks the installed
// one: links and pane files still open in Tessary afterwards, through the copy, whether Tessary runs or not.
TEST_F(OutsideRequestsTest, AfterAFirstStartGIOStillOpensLinksAndPaneFilesInTessary)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString resolve = QStringLiteral(R"(
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
def show(what, app):
    print(what, app.get_id() if app else '-', app.get_filename() if app else '-')
show('x-kelvane.pravell', Gio.AppInfo.get_default_for_uri_scheme('x-kelvane.pravell'))
for t in sys.argv[1:]:
    show(t, Gio.AppInfo.get_default_for_type(t, False))
)");
    const QString openUri = QStringLiteral(R"(
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio
Gio.AppInfo.launch_default_for_uri(sys.argv[1], None)
)");
    QProcess probe;
    probe.start(python, { QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gio', '2.0')") });
    if (!probe.waitForFinished(kLimit) || probe.exitCode() != 0) GTEST_SKIP() << "python3-gi is needed";
    if (!QFile::exists(installed("share/applications/mimeinfo.cache")))
        GTEST_SKIP() << "update-desktop-database is needed";

    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_DATA_DIRS"), installed("share"));
    const QStringList types = readDesktopEntry(installed("share/applications/com.kelvane.pravell.desktop"))
                                  .value("Desktop Entry")
                                  .value("MimeType")
                                  .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_TRUE(types.contains(QStringLiteral("application/x-kelvane-prefpane")));
    // "<type or scheme> <desktop ID> <file>" for the scheme and each type, as GIO resolves them.
    const auto resolved = [&] {
        QProcess gio;
        gio.setProcessEnvironment(env);
        gio.start(python, QStringList { QStringLiteral("-c"), resolve } + types);
        EXPECT_TRUE(gio.waitForFinished(kLimit));
        EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
        return QString::fromUtf8(gio.readAllStandardOutput()).toStdString();
    };
    const auto expected = [&](const QString& file) {
        QString lines = QStringLiteral("x-kelvane.pravell com.kelvane.pravell.desktop ") + file + QLatin1Char('\n');
        for (const QString& type : types)
            lines += type + QStringLiteral(" com.kelvane.pravell.desktop ") + file + QLatin1Char('\n');
        return lines.toStdString();
    };
    ASSERT_EQ(resolved(), expected(installed("share/applications/com.kelvane.pravell.desktop")))
        << "before the first start";

    startFirstWithDesktopEntry();
    // The user's copy, with the dock menu's actions.
    EXPECT_EQ(resolved(), expected(userEntry()));

    const auto openLink = [&](const QString& pane) {
        QProcess gio;
        gio.setProcessEnvironment(env);
        gio.setStandardOutputFile(path("tessary.log"), QIODevice::Append);
        gio.setStandardErrorFile(path("tessary.log"), QIODevice::Append);
        gio.start(python, { QStringLiteral("-c"), openUri, QStringLiteral("x-kelvane.pravell:") + pane });
        return gio.waitForFinished(kLimit) && gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
    };
    // Tessary running: the link's pane comes.
    ASSERT_TRUE(openLink(kNetwork));
    EXPECT_TRUE(waitForCurrentPane(kNetwork)) << currentPane().toStdString() << " shown";

    // Tessary not running: the link starts it with the pane (not the initial one).
    m_first.terminate();
    ASSERT_TRUE(m_first.waitForFinished(kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_client.interface()->isServiceRegistered(kService).value(); }, kLimit));
    ASSERT_TRUE(openLink(kNetwork));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client.interface()->isServiceRegistered(kService).value(); }, kLimit));
    m_startedByBus = m_client.interface()->servicePid(kService).value();
    EXPECT_TRUE(waitForCurrentPane(kNetwork)) << currentPane().toStdString() << " shown";
    EXPECT_EQ(resolved(), expected(userEntry())) << "after the second start";
}

// The desktop's own launchers (gtk-launch, gio launch) activate the entry over the bus without waiting
// for an answer and end at once: long before the Tessary that the bus starts for them looks at the
// call, whose sender the bus then no longer knows. The user's own bus, which nobody else reaches: the
// window comes.
TEST_F(OutsideRequestsTest, ALauncherThatLeavesAtOnceStartsTessaryWithItsWindow)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("LODRIN_LOG_LEVEL"), QStringLiteral("info"));
    startBus(env);
    {
        QDBusConnection launcher = QDBusConnection::connectToBus(busAddress(), QStringLiteral("launcher"));
        ASSERT_TRUE(launcher.isConnected());
        QDBusMessage activate
            = QDBusMessage::createMethodCall(kService, kApplicationPath, kApplication, QStringLiteral("Activate"));
        activate.setArguments({ QVariantMap() });
        activate.setAutoStartService(true);
        // Sent without waiting for an answer; the bus holds it until Tessary owns the name, and drops it
        // when its sender leaves before that: the launcher leaves right after.
        ASSERT_TRUE(launcher.send(activate));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return m_client.interface()->isServiceRegistered(kService).value(); }, kLimit));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
    m_startedByBus = m_client.interface()->servicePid(kService).value();
    ASSERT_GT(m_startedByBus, 0);

    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return script(QStringLiteral("SettingsWindow")).arguments().value(0) == QVariant(true); }, kLimit));
    EXPECT_TRUE(logContains(QStringLiteral("which has left the bus that admits only this user")));
    EXPECT_FALSE(logContains(QStringLiteral("Refused a call")));
}

// A Tessary that the bus started and that was never asked for its window has nothing on screen to be
// quit with: once nothing has been asked of it for a while it ends, and its extension processes with
// it, whatever started it - a desktop reading its actions by introspection, the desktop's search, a
// script, the installed tessary-ctl asking for what it shows. Not before its start-up is over: the dock
// menu it leaves holds the panes of the later steps too (a legacy pane).
TEST_F(OutsideRequestsTest, StartedByTheBusAndNeverAskedForItsWindowItEndsWhenIdle)
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("LODRIN_LOG_LEVEL"), QStringLiteral("info"));
    env.insert(QStringLiteral("TESSARY_IDLE_LIMIT_MS"), QStringLiteral("2000"));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), installed("share"));
    startBus(env);
    // It finishes its start-up before it ends (the dock menu's legacy panes come late), without waiting
    // for the first pane that no window will show.
    constexpr int endLimit = 2 * kLimit;
    int extensions = 0;
    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    // Each answers what went wrong; nothing when it was answered.
    const auto answered = [](const QDBusMessage& answer) {
        return answer.type() == QDBusMessage::ReplyMessage ? std::string() : answer.errorMessage().toStdString();
    };
    const std::vector<std::pair<std::string, std::function<std::string()>>> starts {
        { "introspection", [&] { return answered(call(kApplicationPath, introspectable, "Introspect", {}, true)); } },
        { "search",
            [&] {
                return answered(call(QStringLiteral("/com/kelvane/pravell/SearchProvider"),
                    QStringLiteral("org.gnome.Shell.SearchProvider2"), "GetInitialResultSet", { QStringList { "net" } },
                    true));
            } },
        { "script", [&] { return answered(script(QStringLiteral("CurrentPane"), {}, true)); } },
        { "tessary-ctl current",
            [&] {
                QProcess ctl;
                ctl.setProcessEnvironment(env);
                ctl.start(installed("bin/tessary-ctl"), { QStringLiteral("current") });
                if (!ctl.waitForFinished(kLimit) || ctl.exitCode() != 0)
                    return "tessary-ctl failed: " + ctl.readAllStandardError().toStdString();
                return std::string();
            } },
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        QFile log(path("tessary.log"));
        const qint64 logBefore = log.size();
        const std::string failure = start();
        ASSERT_EQ(failure, std::string());
        m_startedByBus = m_client.interface()->servicePid(kService).value();
        ASSERT_GT(m_startedByBus, 0);

        ASSERT_TRUE(QTest::qWaitFor([&] { return !isRunning(m_startedByBus); }, endLimit));
        EXPECT_FALSE(m_client.interface()->isServiceRegistered(kService).value());
        EXPECT_TRUE(
            readDesktopEntry(userEntry())
                .value("Desktop Entry")
                .value("Actions")
                .contains(QStringLiteral("pane-") + QString::fromLatin1(QByteArray("com.kelvane.Brevanto").toHex())));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        log.seek(logBefore);
        const QString written = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(written.contains(QStringLiteral("asked for no window and idle"))) << written.toStdString();
        EXPECT_FALSE(written.contains(QStringLiteral("no pane began hosting in time"))) << written.toStdString();
        // Started by this instance: "Started extension <identifier>, pid <pid>".
        const QRegularExpression started(QStringLiteral("Started extension \\S+, pid (\\d+)"));
        for (const QRegularExpressionMatch& extension : started.globalMatch(written)) {
            ++extensions;
            const qint64 pid = extension.captured(1).toLongLong();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(pid); }, kLimit))
                << extension.captured(0).toStdString();
        }
    }
    // The script's wait for a pane started at least the pane's extension.
    EXPECT_GT(extensions, 0);
}

TEST_F(OutsideRequestsTest, AnUnknownPaneIsRefusedWithItsReasonAndALinkStillMeetsTheGateOfLinks)
{
    startFirst(kStagedRoot, { QStringLiteral("LODRIN_LOG_LEVEL=info"), QStringLiteral("LODRIN_LOG_PRIVATE=1") });
    waitForFirstPane();
    ASSERT_EQ(runSecond({ QStringLiteral("--pane"), kNetwork }).status, 0);
    ASSERT_TRUE(waitForCurrentPane(kNetwork));

    // Nothing has the identifier: one line says so, with the status the README lists.
    const Ended unknown = runSecond({ QStringLiteral("--pane"), QStringLiteral("no.such.pane") });
    EXPECT_EQ(unknown.status, 3);
    EXPECT_EQ(unknown.errors, QStringLiteral("tessary: no pane has the identifier no.such.pane\n"))
        << unknown.errors.toStdString();
    EXPECT_TRUE(logContains(QStringLiteral("Not opening no.such.pane: no pane has the identifier no.such.pane")));
    EXPECT_EQ(currentPane(), kNetwork);

    // An identifier that would write lines of its own is quoted, with its controls escaped: one line
    // here, and in the log no entry that it did not write.
    const Ended twoLines = runSecond({ QStringLiteral("--pane"), QStringLiteral("org.nope\nsecond line") });
    EXPECT_EQ(twoLines.status, 3);
    EXPECT_EQ(twoLines.errors, QStringLiteral("tessary: \"no pane has the identifier org.nope\\nsecond line\"\n"))
        << twoLines.errors.toStdString();
    const QString forged = QStringLiteral("org.nope\n[com.kelvane.pravell:app] error: forged\x1b[2J");
    const QDBusMessage forgedAnswer = call(kApplicationPath, kApplication, QStringLiteral("ActivateAction"),
        { QStringLiteral("pane"), QVariant::fromValue(QVariantList { forged }), QVariantMap() });
    EXPECT_EQ(forgedAnswer.errorMessage(), QStringLiteral("no pane has the identifier ") + forged);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logContains(QStringLiteral("org.nope\\n[com.kelvane.pravell:app] error: forged\\x1b[2J\"")); },
        kLimit));
    EXPECT_FALSE(logContains(QStringLiteral("\n[com.kelvane.pravell:app] error: forged")));
    EXPECT_FALSE(logContains(QStringLiteral("\nsecond line")));
    EXPECT_FALSE(logContains(QStringLiteral("\x1b")));

    // A link to a pane that does not take links from outside goes no further, and the second start
    // says so; so does a link to a pane nobody has.
    const Ended link = runSecond({ QStringLiteral("x-kelvane.pravell:") + kDisplays });
    EXPECT_EQ(link.status, 3);
    EXPECT_EQ(link.errors, QStringLiteral("tessary: ") + kDisplays + " does not take links from outside\n")
        << link.errors.toStdString();
    const Ended nobodys = runSecond({ QStringLiteral("x-kelvane.pravell:no.such.pane") });
    EXPECT_EQ(nobodys.status, 3);
    EXPECT_EQ(nobodys.errors, QStringLiteral("tessary: no pane has the identifier no.such.pane\n"))
        << nobodys.errors.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return logContains(kDisplays + " does not take URLs from outside"); }, kLimit));
    EXPECT_EQ(currentPane(), kNetwork);
    EXPECT_FALSE(signpost(QStringLiteral("PaneShown"), kDisplays));
    // The same pane by identifier opens.
    EXPECT_EQ(runSecond({ QStringLiteral("--pane"), kDisplays }).status, 0);
    EXPECT_TRUE(waitForCurrentPane(kDisplays));
}

// A pane turned off by policy: a plain pane, and a personality pane whose host the policy names (its
// panes come only from the host's live answer: the new home has no sidebar cache).
namespace {

struct TurnedOffPane {
    QString name;
    QString turnedOff;
    QString pane;
    QString title;
};

void PrintTo(const TurnedOffPane& pane, std::ostream* os)
{
    *os << pane.name.toStdString();
}

class PolicyRequestsTest : public OutsideRequestsTest, public ::testing::WithParamInterface<TurnedOffPane> { };

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, PolicyRequestsTest,
    ::testing::Values(TurnedOffPane { QStringLiteral("Plain"), kDisplays, kDisplays, QStringLiteral("Displays") },
        TurnedOffPane { QStringLiteral("Personality"), kHeadphones, kHeadphones + QStringLiteral("*headphones-1"),
            QStringLiteral("Headphones") }),
    [](const ::testing::TestParamInfo<TurnedOffPane>& info) { return info.param.name.toStdString(); });

TEST_P(PolicyRequestsTest, APaneTurnedOffByPolicyShowsItsNoticeAndIsNeverHosted)
{
    const TurnedOffPane& off = GetParam();
    // Managed preferences count only when root owns them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to write managed preferences";
    const QString managed = path("managed");
    ASSERT_TRUE(QDir().mkpath(managed));
    QFile policy(managed + QStringLiteral("/com.kelvane.pravell.plist"));
    ASSERT_TRUE(policy.open(QIODevice::WriteOnly));
    policy.write(lodrin::plist::writeXml(QVariantMap { { "DisabledTessary", QStringList { off.turnedOff } } }));
    policy.close();
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QFile::setPermissions(managed + QStringLiteral("/com.kelvane.pravell.plist"), readable);
    QFile::setPermissions(managed, readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    startFirst(kStagedRoot,
        { QStringLiteral("LODRIN_MANAGED_PREFERENCES=") + managed, QStringLiteral("LODRIN_LOG_LEVEL=info") });
    waitForFirstPane();
    ASSERT_EQ(runSecond({ QStringLiteral("--pane"), kNetwork }).status, 0);
    ASSERT_TRUE(waitForCurrentPane(kNetwork));

    // The pane is offered (turned off, it stays in the sidebar); asking for it shows the notice, which
    // is what was asked for.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return panesOf(script(QStringLiteral("Panes"))).contains({ off.pane, off.title });
        },
        kLimit));
    const Ended asked = runSecond({ QStringLiteral("--pane"), off.pane });
    EXPECT_EQ(asked.status, 0) << asked.errors.toStdString();
    // The notice is a dialog on the window: scripts that would change the pane wait for it to go.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return errorName(script(QStringLiteral("SetCurrentPane"), { kNetwork }))
                == kScriptingError + QStringLiteral("SheetOpen");
        },
        kLimit));
    EXPECT_EQ(currentPane(), kNetwork);
    EXPECT_FALSE(signpost(QStringLiteral("PaneShown"), off.pane));
    EXPECT_TRUE(logContains(QStringLiteral("Begin hosting ") + kNetwork));
    EXPECT_FALSE(logContains(QStringLiteral("Begin hosting ") + off.turnedOff));

    // A pane request while the dialog is open cannot be carried out: it says so.
    const Ended held = runSecond({ QStringLiteral("--pane"), kNetwork });
    EXPECT_EQ(held.status, 3);
    EXPECT_EQ(held.errors, QStringLiteral("tessary: the settings window has a dialog open\n"));
    EXPECT_EQ(currentPane(), kNetwork);
}
