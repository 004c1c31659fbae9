// The real tessary program started on the staged default root with a home of its own, on a virtual
// X display where Xvfb is installed (offscreen otherwise) and a private session bus: it reaches the end
// of its launch, shows its window with the sidebar and the first pane, and ends cleanly on SIGTERM
// without leaving an extension process behind; it does not quit while a pane saves, and says why; a
// performance-test harness starts it with its test; a first start for a pane that needs the account
// shows the initial pane behind the sign-in sheet; its main thread leaves syncs and preference writes
// to other threads; one ended during its start-up leaves the launcher's actions of the last complete
// start; a start that is refused ends at once, and one with a command line it does not understand says
// how it is used, with or without a display; one on a root the user may not read says so.
#include "AccessibleTree.h"
#include "PrivateBus.h"
#include "ProcessProbe.h"

#include "lodrin/core/plist/Plist.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace testsupport;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kTessary = QStringLiteral(TESSARY_EXECUTABLE);
const QString kTessaryCtl = QStringLiteral(TESSARY_CTL);
const QString kScreenGrab = QStringLiteral(TESSARY_SCREEN_GRAB);
const QString kXcbSuppressions = QStringLiteral(TESSARY_XCB_SUPPRESSIONS);

// The most frequent colour of a region and how many distinct colours it holds.
struct RegionColours {
    QRgb mode = 0;
    double modeShare = 0;
    int distinct = 0;
};

RegionColours colours(const QImage& image, const QRect& region)
{
    std::map<QRgb, int> counts;
    const QRect area = region & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) & 0xffffff];
    RegionColours out;
    int total = 0;
    int best = 0;
    for (const auto& [colour, count] : counts) {
        total += count;
        if (count > best) {
            best = count;
            out.mode = colour;
        }
    }
    out.distinct = int(counts.size());
    out.modeShare = total ? double(best) / total : 0;
    return out;
}

// The bounding box of what is not the screen's background (the colour of the bottom right corner).
QRect windowArea(const QImage& screen)
{
    const QRgb background = screen.pixel(screen.width() - 1, screen.height() - 1);
    QRect box;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
    return box;
}

// A home, a private runtime folder and a signposts file in the home, for one start of the program.
struct ProgramFolders {
    QTemporaryDir home;
    QTemporaryDir runtime;
    QString signposts = home.filePath(QStringLiteral("signposts.jsonl"));

    ProgramFolders() { QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    bool isValid() const { return home.isValid() && runtime.isValid(); }
};

// The environment of a tessary program on the staged root in its own folders, speaking to the bus,
// on the virtual display when there is one (offscreen otherwise).
QProcessEnvironment programEnvironment(
    const ProgramFolders& folders, const PrivateSessionBus& bus, const VirtualDisplay* display)
{
    const QString home = folders.home.path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys())
        if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))) environment.remove(key);
    environment.insert(QStringLiteral("LODRIN_ROOT"), kStagedRoot);
    environment.insert(QStringLiteral("LODRIN_HOME"), home);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folders.runtime.path());
    environment.insert(QStringLiteral("LODRIN_SIGNPOSTS"), folders.signposts);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    if (display) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display->name());
        // A sanitizer build reads past a string of the X keyboard library (xcb.supp says why).
        const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("suppressions=")
                + kXcbSuppressions);
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return environment;
}

// A start of the program on the virtual display that publishes its windows' accessibility tree on an
// accessibility bus, where a test uses the window as assistive technology does.
struct AccessibleSession {
    ProgramFolders folders;
    const std::unique_ptr<VirtualDisplay> display = VirtualDisplay::start();
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    const std::unique_ptr<AccessibilityBus> accessibilityBus = bus ? AccessibilityBus::start(bus->address()) : nullptr;
    QProcessEnvironment environment;

    AccessibleSession()
    {
        if (!display || !bus) return;
        environment = programEnvironment(folders, *bus, display.get());
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }
    // Everything but the display, which a test without it skips.
    bool isValid() const { return folders.isValid() && bus && accessibilityBus; }
};

// A window manager (openbox) on a display, which places windows as it maps them, and where the display
// shows windows; no manager without openbox. Its own connection to the display stays open for as long as
// it lives: the server resets itself as its last client goes, and refuses clients while it does.
class WindowManager {
public:
    explicit WindowManager(const QProcessEnvironment& environment)
        : m_display(xcb_connect(environment.value(QStringLiteral("DISPLAY")).toLocal8Bit().constData(), nullptr),
            &xcb_disconnect)
    {
        if (xcb_connection_has_error(m_display.get())
            || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return;
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("openbox"), {});
        // It manages the screen once it named itself on the root window.
        m_managing = m_process.waitForStarted(10000)
            && QTest::qWaitFor([&] { return !property(root(), atom("_NET_SUPPORTING_WM_CHECK")).isEmpty(); }, 10000);
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
    }
    bool isRunning() const { return m_managing && m_process.state() == QProcess::Running; }

    // Where a window that the display shows, named `title`, lies on the screen (without the frame that the
    // window manager puts around it); none while no such window is shown.
    std::optional<QRect> shown(const QString& title) const
    {
        const std::optional<xcb_window_t> window = find(root(), title.toUtf8(), 0);
        if (!window) return std::nullopt;
        const auto geometry
            = owned(xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), *window), nullptr));
        const auto origin = owned(xcb_translate_coordinates_reply(
            connection(), xcb_translate_coordinates(connection(), *window, root(), 0, 0), nullptr));
        if (!geometry || !origin) return std::nullopt;
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    // Asks for the shown window named `title` to be moved to `to`, as another program does (the manager
    // takes the request and moves the window with its frame).
    bool move(const QString& title, QPoint to) const
    {
        const std::optional<xcb_window_t> window = find(root(), title.toUtf8(), 0);
        if (!window) return false;
        const uint32_t values[] = { uint32_t(to.x()), uint32_t(to.y()) };
        xcb_configure_window(connection(), *window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        return xcb_flush(connection()) > 0;
    }

private:
    template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;
    template <typename Reply> static Owned<Reply> owned(Reply* reply) { return Owned<Reply>(reply, &std::free); }

    xcb_connection_t* connection() const { return m_display.get(); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }
    xcb_atom_t atom(const char* name) const
    {
        const auto reply = owned(
            xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, qstrlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QByteArray property(xcb_window_t window, xcb_atom_t name) const
    {
        const auto reply = owned(xcb_get_property_reply(connection(),
            xcb_get_property(connection(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
        if (!reply) return {};
        return QByteArray(
            static_cast<const char*>(xcb_get_property_value(reply.get())), xcb_get_property_value_length(reply.get()));
    }
    std::optional<xcb_window_t> find(xcb_window_t parent, const QByteArray& title, int depth) const
    {
        const auto tree = owned(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), parent), nullptr));
        if (!tree || depth > 3) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            const xcb_window_t window = children[i];
            const auto attributes = owned(xcb_get_window_attributes_reply(
                connection(), xcb_get_window_attributes(connection(), window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            if (property(window, atom("_NET_WM_NAME")) == title) return window;
            if (const std::optional<xcb_window_t> found = find(window, title, depth + 1)) return found;
        }
        return std::nullopt;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_display;
    QProcess m_process;
    bool m_managing = false;
};

// A busy machine: a loop that never waits on each of two processors (those this test may use), for as
// long as the object lives. A program pinned to the same processors competes with them.
class BusyProcessors {
public:
    BusyProcessors()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        CPU_ZERO(&m_processors);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            CPU_SET(cpu, &m_processors);
            ++taken;
            m_loops.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
                while (!m_stop.load(std::memory_order_relaxed)) { }
            });
        }
    }
    ~BusyProcessors()
    {
        m_stop = true;
        for (std::thread& loop : m_loops)
            loop.join();
    }
    // Pins a process about to start (QProcess::setChildProcessModifier) to the busy processors.
    std::function<void()> pinning() const
    {
        return [processors = m_processors] { sched_setaffinity(0, sizeof(processors), &processors); };
    }

private:
    cpu_set_t m_processors;
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_loops;
};

// The tessary program started in an environment; ended with its extension processes when the object goes.
class RunningTessary {
public:
    // `beforeStart` runs in the child before the program (QProcess::setChildProcessModifier).
    RunningTessary(const QProcessEnvironment& environment, const QStringList& arguments,
        const std::function<void()>& beforeStart = {})
    {
        m_process.setProcessEnvironment(environment);
        if (beforeStart) m_process.setChildProcessModifier(beforeStart);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(kTessary, arguments);
        m_started = m_process.waitForStarted(10000);
    }
    ~RunningTessary()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        const QList<qint64> extensions = childProcesses(pid());
        ::kill(pid_t(pid()), SIGTERM);
        if (!m_process.waitForFinished(20000)) m_process.kill();
        for (const qint64 child : extensions)
            if (isRunning(child)) ::kill(pid_t(child), SIGKILL);
    }
    bool isStarted() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    // What it wrote to its log (standard error) so far.
    const QByteArray& log()
    {
        m_log += m_process.readAllStandardError();
        return m_log;
    }

private:
    QProcess m_process;
    bool m_started = false;
    QByteArray m_log;
};

// What tessary-ctl answered: its status and its output, trimmed.
struct CtlAnswer {
    int status = -1;
    QString text;
};

CtlAnswer runCtl(const QProcessEnvironment& environment, const QStringList& arguments)
{
    QProcess command;
    command.setProcessEnvironment(environment);
    command.start(kTessaryCtl, arguments);
    command.waitForFinished(40000);
    return { command.exitCode(), QString::fromUtf8(command.readAllStandardOutput()).trimmed() };
}

} // namespace

TEST(TessaryLaunch, ShowsItsWindowAndEndsCleanlyOnTerminate)
{
    ProgramFolders folders;
    ASSERT_TRUE(folders.isValid());
    const QString& signposts = folders.signposts;

    const std::unique_ptr<VirtualDisplay> display = VirtualDisplay::start();
    if (!display) std::printf("Xvfb is not installed: Tessary runs offscreen and no screenshot is taken\n");
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed";

    const QProcessEnvironment environment = programEnvironment(folders, *bus, display.get());

    QProcess tessary;
    tessary.setProcessEnvironment(environment);
    tessary.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tessary.setStandardOutputFile(QProcess::nullDevice());
    tessary.start(kTessary, {});
    ASSERT_TRUE(tessary.waitForStarted(10000));
    const qint64 pid = tessary.processId();

    // The launch test's end, the window with its sidebar, the first pane drawn.
    const auto launched = [&] {
        const QList<Signpost> written = readSignposts(signposts);
        return findSignpost(written, QStringLiteral("TessaryExtendedAppLaunch"), QStringLiteral("end"))
            && findSignpost(
                written, QStringLiteral("AppLaunch"), QStringLiteral("event"), QStringLiteral("window mapped"))
            && findSignpost(
                written, QStringLiteral("AppLaunch"), QStringLiteral("event"), QStringLiteral("sidebar populated"))
            && findSignpost(
                written, QStringLiteral("AppLaunch"), QStringLiteral("event"), QStringLiteral("pane drawn"));
    };
    ASSERT_TRUE(QTest::qWaitFor(launched, 60000)) << "signposts written: " << readSignposts(signposts).size();
    ASSERT_EQ(tessary.state(), QProcess::Running);

    // The initial pane is hosted by an extension process of Tessary's own.
    QList<qint64> extensions;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            extensions = childProcesses(pid);
            return !extensions.isEmpty();
        },
        10000));

    if (display) {
        const QString shot = folders.home.filePath(QStringLiteral("window.png"));
        QProcessEnvironment grabEnvironment = environment;
        QProcess grab;
        grab.setProcessEnvironment(grabEnvironment);
        grab.start(kScreenGrab, { shot });
        ASSERT_TRUE(grab.waitForFinished(20000));
        ASSERT_EQ(grab.exitCode(), 0);
        const QImage screen(shot);
        ASSERT_FALSE(screen.isNull());
        const QRect window = windowArea(screen);
        ASSERT_GE(window.width(), 600) << "window area " << window.width() << "x" << window.height();
        ASSERT_GE(window.height(), 400);
        // Not blank: many colours, none covering nearly everything.
        const RegionColours whole = colours(screen, window);
        EXPECT_GT(whole.distinct, 30);
        EXPECT_LT(whole.modeShare, 0.95);
        // The sidebar column on the left: rows drawn on a background of its own, unlike the detail's.
        const int top = window.top() + 60;
        const QRect sidebar(window.left() + 20, top, 170, window.bottom() - top - 20);
        const QRect detail(window.left() + 260, top, window.width() - 280, window.bottom() - top - 20);
        const RegionColours left = colours(screen, sidebar);
        const RegionColours right = colours(screen, detail);
        EXPECT_GT(left.distinct, 10) << "the sidebar column shows no rows";
        EXPECT_NE(left.mode, right.mode) << "no sidebar column beside the detail column";
    }

    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(tessary.waitForFinished(20000));
    EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessary.exitCode(), 0);
    for (const qint64 extension : extensions) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(extension); }, 10000))
            << "extension process " << extension << " outlived Tessary";
        if (isRunning(extension)) ::kill(pid_t(extension), SIGKILL);
    }
}

TEST(TessaryLaunch, AHarnessStartsItWithAPaneLaunchTest)
{
    ProgramFolders folders;
    ASSERT_TRUE(folders.isValid());
    const QString& signposts = folders.signposts;
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed";
    QProcessEnvironment environment = programEnvironment(folders, *bus, nullptr);
    const QString pane = QStringLiteral("com.kelvane.Displays-Settings.extension");
    environment.insert(QStringLiteral("EXTENSION_ID"), pane);

    QProcess tessary;
    tessary.setProcessEnvironment(environment);
    tessary.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tessary.setStandardOutputFile(QProcess::nullDevice());
    tessary.start(kTessary, { QStringLiteral("qlntest:LaunchPrefPane?timeLimit=30") });
    ASSERT_TRUE(tessary.waitForStarted(10000));

    // The test's own interval ends, and the pane's launch inside it.
    std::optional<Signpost> testEnd;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (testEnd = findSignpost(readSignposts(signposts), "LaunchPrefPane", "end")).has_value(); },
        60000));
    EXPECT_EQ(testEnd->message, "finished");
    const QList<Signpost> written = readSignposts(signposts);
    EXPECT_TRUE(findSignpost(written, "PrefPaneLaunch", "begin", "Launching " + pane));
    EXPECT_TRUE(findSignpost(written, "PrefPaneLaunch", "end", "Finished loading " + pane));

    ::kill(pid_t(tessary.processId()), SIGTERM);
    ASSERT_TRUE(tessary.waitForFinished(20000));
    EXPECT_EQ(tessary.exitCode(), 0);
}

namespace {

// The process among `parent`'s children whose command line names `needle` (an extension's bundle
// folder); 0 when there is none.
qint64 childNamed(qint64 parent, const QString& needle)
{
    for (const qint64 child : childProcesses(parent)) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(child));
        if (commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(needle.toUtf8())) return child;
    }
    return 0;
}

// The ids of the open transactions the application keeps in its preferences for other programs; none
// before the file has them.
std::optional<QStringList> storedTransactions(const QString& home)
{
    const auto written
        = lodrin::plist::readFile(home + QStringLiteral("/Library/Preferences/com.kelvane.pravell.plist"));
    if (!written) return std::nullopt;
    const QVariant value = written->toMap().value(QStringLiteral("AppQuitTransactions"));
    if (!value.isValid()) return std::nullopt;
    return value.toStringList();
}

} // namespace

// A user quits while the Software Update pane saves its switch: the real extension opens a
// transaction when the switch is toggled and closes it 300 ms later; held (SIGSTOP) in between, it
// keeps it open. The window is used through its accessibility tree, as assistive technology does.
TEST(TessaryLaunch, QuittingWaitsForAPaneThatIsSaving)
{
    const QString pane = QStringLiteral("com.kelvane.Software-Update-Settings.extension");
    const QString opened = pane + QStringLiteral(" reason:Saving description:writing the update policy");
    const AccessibleSession session;
    if (!session.display) GTEST_SKIP() << "Xvfb is needed: windows publish their accessibility tree on a display";
    ASSERT_TRUE(session.isValid()) << "dbus-daemon and the accessibility bus are needed";
    const QString home = session.folders.home.path();

    QProcess tessary;
    tessary.setProcessEnvironment(session.environment);
    tessary.setStandardOutputFile(QProcess::nullDevice());
    tessary.start(kTessary, { QStringLiteral("--pane"), pane });
    ASSERT_TRUE(tessary.waitForStarted(10000));
    const qint64 pid = tessary.processId();
    QList<qint64> extensions;
    qint64 extension = 0;
    // Whatever happens, nothing stays stopped or running.
    const auto cleanUp = qScopeGuard([&] {
        if (extension) ::kill(pid_t(extension), SIGCONT);
        if (tessary.state() != QProcess::NotRunning) {
            extensions += childProcesses(pid);
            tessary.kill();
            tessary.waitForFinished(10000);
        }
        for (const qint64 child : extensions)
            if (isRunning(child)) ::kill(pid_t(child), SIGKILL);
    });
    // The application's log, line by line.
    QByteArray log;
    const auto lines = [&](const QString& message) {
        log += tessary.readAllStandardError();
        qsizetype count = 0;
        for (const QByteArray& line : log.split('\n'))
            if (line.endsWith(": " + message.toUtf8())) ++count;
        return count;
    };

    AccessibleTree window(session.accessibilityBus->address(), pid);
    std::optional<AccessibleTree::Object> toggle;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (toggle
                = window.find(QStringLiteral("Install security fixes and system data files"), QStringLiteral("Toggle")))
                .has_value();
        },
        60000))
        << "the Software Update pane does not show its switch";
    ASSERT_TRUE(QTest::qWaitFor([&] { return (extension = childNamed(pid, "SoftwareUpdate.extension")) != 0; }, 20000));
    // File ▸ Quit, found while nothing is held.
    const std::optional<AccessibleTree::Object> quit = window.find(QStringLiteral("Quit"), QStringLiteral("Press"));
    ASSERT_TRUE(quit);

    // Held before its 300 ms are over, the extension keeps the transaction open. A toggle whose
    // transaction the application heard of too late (a loaded machine) is let go and tried again.
    bool held = false;
    for (int attempt = 0; attempt < 10 && !held; ++attempt) {
        const qsizetype before = lines(opened);
        const qint64 toggledAt = monotonicNanoseconds();
        ASSERT_TRUE(window.doAction(*toggle, QStringLiteral("Toggle")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines(opened) > before; }, 20000))
            << "the application never heard of the pane's transaction";
        ASSERT_EQ(::kill(pid_t(extension), SIGSTOP), 0);
        held = monotonicNanoseconds() - toggledAt < 250'000'000;
        if (held) break;
        ::kill(pid_t(extension), SIGCONT);
        ASSERT_TRUE(QTest::qWaitFor([&] { return storedTransactions(home) == QStringList(); }, 20000));
    }
    ASSERT_TRUE(held) << "the extension could not be held within 250 ms of a toggle";
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedTransactions(home) == QStringList { pane }; }, 20000));

    // Quit: the application stays.
    ASSERT_TRUE(window.doAction(*quit, QStringLiteral("Press")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(QStringLiteral("terminateCancel")) == 1; }, 20000));
    EXPECT_EQ(tessary.state(), QProcess::Running);
    EXPECT_EQ(lines(QStringLiteral("terminateLater")), 0);

    // Let go (soon: an extension that leaves a request unanswered for 10 s is ended), the extension
    // closes its transaction itself.
    const qint64 saver = std::exchange(extension, 0);
    ASSERT_EQ(::kill(pid_t(saver), SIGCONT), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedTransactions(home) == QStringList(); }, 20000));
    EXPECT_TRUE(isRunning(saver)) << "the transaction ended with the extension's process";

    // The application said why: its alert names the pane and what it does. The user dismisses it and
    // quits again.
    std::optional<AccessibleTree::Object> alert;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (alert = window.find(QStringLiteral("Tessary can’t quit while “Software Update” is still busy.")))
                .has_value();
        },
        20000));
    EXPECT_TRUE(window.findIn(*alert, QStringLiteral("“Software Update”: Saving – writing the update policy")));
    const std::optional<AccessibleTree::Object> ok
        = window.findIn(*alert, QStringLiteral("OK"), QStringLiteral("Press"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(window.doAction(*ok, QStringLiteral("Press")));
    // (A button pressed over the bus is clicked a moment later; the menu is out of reach until then.)
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window.find(QStringLiteral("Tessary can’t quit while “Software Update” is still busy.")); },
        20000));
    extensions = childProcesses(pid);
    ASSERT_TRUE(window.doAction(*quit, QStringLiteral("Press")));
    ASSERT_TRUE(tessary.waitForFinished(20000));
    EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessary.exitCode(), 0);
    EXPECT_EQ(lines(QStringLiteral("terminateCancel")), 1);
    for (const qint64 child : extensions)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !isRunning(child); }, 10000))
            << "extension process " << child << " outlived Tessary";
    if (HasFailure()) std::printf("%s\n", log.constData());
}

// A first start from the launcher's entry for a pane that needs the account, with nobody signed in: the
// sign-in sheet comes up with the initial pane behind it at once (the rest of start-up waits for a first
// pane to host, and scripts for a pane shown), Cancel leaves the window as it is, and Sign In, asked
// for again, opens the account pane. The sheet stands centred over its window, where a window manager
// placed it, at a first start on a busy machine (the manager places the window a moment after its
// first frame) and when asked for again, and goes with the window when it is moved. The window is used
// through its accessibility tree.
TEST(TessaryLaunch, AFirstStartForAPaneThatNeedsTheAccountShowsTheInitialPaneBehindTheSignInSheet)
{
    const QString coverage = QStringLiteral("com.kelvane.Coverage-Settings.extension");
    const QString appearance = QStringLiteral("com.kelvane.Appearance-Settings.extension");
    const QString sheetTitle = QStringLiteral("Sign in to see your coverage");
    const AccessibleSession session;
    if (!session.display) GTEST_SKIP() << "Xvfb is needed: windows publish their accessibility tree on a display";
    ASSERT_TRUE(session.isValid()) << "dbus-daemon and the accessibility bus are needed";
    const WindowManager manager(session.environment);
    if (!manager.isRunning()) GTEST_SKIP() << "openbox is needed: it places windows as a desktop's manager does";

    auto busy = std::make_unique<BusyProcessors>();
    RunningTessary tessary(session.environment, { QStringLiteral("--pane"), coverage }, busy->pinning());
    ASSERT_TRUE(tessary.isStarted());
    const qint64 pid = tessary.pid();
    const auto logged = [&](const QString& message) { return tessary.log().contains(": " + message.toUtf8()); };
    const auto ctl
        = [&](const QStringList& arguments) { return runCtl(session.environment, arguments).text.toStdString(); };
    AccessibleTree window(session.accessibilityBus->address(), pid);
    const auto sheetShown = [&] { return window.find(sheetTitle).has_value(); };
    const QString mainTitle = QStringLiteral("Appearance — Tessary");
    // Centred over the window as the display shows them both (give or take the line a manager may draw
    // around a window without a title bar), once the sheet had time to follow.
    const auto expectSheetCentredOverItsWindow = [&](const char* when) {
        std::optional<QRect> sheet, main;
        const bool centred = QTest::qWaitFor(
            [&] {
                sheet = manager.shown(sheetTitle + QStringLiteral(" — Tessary"));
                main = manager.shown(mainTitle);
                if (!sheet || !main) return false;
                const QPoint off = sheet->center() - main->center();
                return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
            },
            20000);
        const auto at = [](const std::optional<QRect>& area) {
            return area
                ? QStringLiteral("%1,%2 %3x%4").arg(area->x()).arg(area->y()).arg(area->width()).arg(area->height())
                : QStringLiteral("nowhere");
        };
        EXPECT_TRUE(centred) << when << ": the sheet at " << qPrintable(at(sheet)) << ", its window at "
                             << qPrintable(at(main));
    };

    // The sheet, and behind it the initial pane, not the fallback at the end of start-up.
    ASSERT_TRUE(QTest::qWaitFor(sheetShown, 60000)) << "no sign-in sheet";
    expectSheetCentredOverItsWindow("at the first start");
    busy.reset();

    // Moved at another program's request (as a pager asks; a window manager tells the window the same at
    // the end of a drag): the sheet goes with it.
    const std::optional<QRect> placed = manager.shown(mainTitle);
    ASSERT_TRUE(placed);
    const QPoint to(placed->x() > 100 ? 20 : placed->x() + 100, placed->y() > 40 ? 10 : placed->y() + 40);
    ASSERT_TRUE(manager.move(mainTitle, to));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<QRect> moved = manager.shown(mainTitle);
            return moved && moved->topLeft() != placed->topLeft();
        },
        20000))
        << "the window manager did not move the window";
    expectSheetCentredOverItsWindow("after the window moved");
    EXPECT_EQ(ctl({ QStringLiteral("current") }), appearance.toStdString());
    EXPECT_FALSE(logged(QStringLiteral("no pane began hosting in time, going on with start-up")));
    EXPECT_FALSE(logged(QStringLiteral("Falling back to Appearance because nothing was loaded?")));

    // Cancel: the sheet goes, the window stays with its pane.
    const std::optional<AccessibleTree::Object> cancel = window.find(QStringLiteral("Cancel"), QStringLiteral("Press"));
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(window.doAction(*cancel, QStringLiteral("Press")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetShown(); }, 20000));
    EXPECT_EQ(ctl({ QStringLiteral("window") }), "true");
    EXPECT_EQ(ctl({ QStringLiteral("current") }), appearance.toStdString());

    // The launcher's entry again, and Sign In: the account pane.
    QProcess second;
    second.setProcessEnvironment(session.environment);
    second.start(kTessary, { QStringLiteral("--pane"), coverage });
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor(sheetShown, 20000)) << "no sign-in sheet for the second request";
    expectSheetCentredOverItsWindow("asked for again");
    const std::optional<AccessibleTree::Object> signIn
        = window.find(QStringLiteral("Sign In…"), QStringLiteral("Press"));
    ASSERT_TRUE(signIn);
    ASSERT_TRUE(window.doAction(*signIn, QStringLiteral("Press")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ctl({ QStringLiteral("current") }).rfind("com.kelvane.pravell.KelvaneIDSettings", 0) == 0; },
        20000));
    EXPECT_FALSE(sheetShown());
    if (HasFailure()) std::printf("%s\n", tessary.log().constData());
}

namespace {

// One system call of a trace that `strace -f -ttt -y` wrote: the thread, its wall-clock time and the
// call with its arguments and result.
struct TracedCall {
    qint64 thread = 0;
    double time = 0;
    QString name;
    QString text;
};

// The calls that began in a trace (the second half of an interrupted call is skipped).
QList<TracedCall> readTrace(const QString& path)
{
    QList<TracedCall> calls;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // "<pid> <time> <call>(...)": strace pads a short pid with spaces.
        static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+(\\d+\\.\\d+)\\s+((\\w+)\\(.*)$"));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (!match.hasMatch()) continue;
        calls.append(
            { match.captured(1).toLongLong(), match.captured(2).toDouble(), match.captured(4), match.captured(3) });
    }
    return calls;
}

} // namespace

// Start-up and pane switches never make the main thread wait for the disk: it neither syncs a file nor
// writes or replaces a preference file (that is the preference writer's work, on its own thread).
// The program runs under strace; the check covers everything up to the quit request. A quit right
// after the last switch still leaves that switch's preference on disk.
TEST(TessaryLaunch, StartUpAndPaneSwitchesLeaveTheDiskToOtherThreads)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) GTEST_SKIP() << "strace is not installed";
    ProgramFolders folders;
    ASSERT_TRUE(folders.isValid());
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed";
    QProcessEnvironment environment = programEnvironment(folders, *bus, nullptr);
    // The leak checker of a sanitizer build cannot work in a traced process; the other tests run it.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    const QString trace = folders.runtime.filePath(QStringLiteral("strace.txt"));

    QProcess strace;
    strace.setProcessEnvironment(environment);
    strace.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    strace.setStandardOutputFile(QProcess::nullDevice());
    strace.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-ttt"), QStringLiteral("-y"),
            QStringLiteral("--seccomp-bpf"), QStringLiteral("-e"),
            QStringLiteral("trace=fsync,fdatasync,sync_file_range,syncfs,sync,open,openat,creat,rename,renameat,"
                           "renameat2"),
            QStringLiteral("-o"), trace, kTessary });
    ASSERT_TRUE(strace.waitForStarted(10000));
    qint64 pid = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<qint64> children = childProcesses(strace.processId());
            pid = children.isEmpty() ? 0 : children.first();
            return pid
                && findSignpost(readSignposts(folders.signposts), QStringLiteral("AppLaunch"), QStringLiteral("event"),
                    QStringLiteral("pane drawn"));
        },
        60000))
        << "Tessary did not draw its first pane under strace";

    const auto ctl = [&](const QStringList& arguments) {
        QProcess command;
        command.setProcessEnvironment(environment);
        command.start(kTessaryCtl, arguments);
        command.waitForFinished(40000);
        return QString::fromUtf8(command.readAllStandardOutput()).trimmed();
    };
    const QString panes[] = { QStringLiteral("com.kelvane.Network-Settings.extension"),
        QStringLiteral("com.kelvane.Displays-Settings.extension") };
    for (int n = 0; n < 4; ++n) {
        const QString& pane = panes[n % 2];
        ctl({ QStringLiteral("set-current"), pane });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ctl({ QStringLiteral("current") }) == pane; }, 30000));
    }
    QList<qint64> threads;
    for (const QString& task :
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        threads.append(task.toLongLong());
    const double quitAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(strace.waitForFinished(30000));
    EXPECT_EQ(strace.exitCode(), 0);

    const QString preferences = folders.home.filePath(QStringLiteral("Library/Preferences/"));
    const QRegularExpression syncs(QStringLiteral("^(fsync|fdatasync|sync_file_range|syncfs|sync)$"));
    const QRegularExpression writeOpen(QStringLiteral("O_WRONLY|O_RDWR|O_CREAT"));
    int otherThreadSyncs = 0;
    const QList<TracedCall> calls = readTrace(trace);
    ASSERT_FALSE(calls.isEmpty()) << "no calls in the trace " << trace.toStdString();
    for (const TracedCall& call : calls) {
        if (call.thread != pid) {
            // The preference writer's thread may start after the threads were listed.
            if ((threads.contains(call.thread) || call.text.contains(QLatin1String("com.kelvane.pravell.plist")))
                && syncs.match(call.name).hasMatch())
                ++otherThreadSyncs;
            continue;
        }
        if (call.time >= quitAt) continue;
        EXPECT_FALSE(syncs.match(call.name).hasMatch()) << "on the main thread: " << call.text.toStdString();
        const bool preferenceFile = call.text.contains(preferences);
        EXPECT_FALSE(preferenceFile && call.name.startsWith(QLatin1String("rename")))
            << "on the main thread: " << call.text.toStdString();
        EXPECT_FALSE(
            preferenceFile && call.name.contains(QLatin1String("open")) && writeOpen.match(call.text).hasMatch())
            << "on the main thread: " << call.text.toStdString();
    }
    // The trace saw the preference writer's syncs: the check above could have failed.
    EXPECT_GT(otherThreadSyncs, 0);

    const auto written = lodrin::plist::readFile(preferences + QStringLiteral("com.kelvane.pravell.plist"));
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(
        written->toMap().value(QStringLiteral("CurrentExtensionURL")).toString().contains(QLatin1String("Displays")))
        << written->toMap().value(QStringLiteral("CurrentExtensionURL")).toString().toStdString();
}

// A root without the initial pane (a distribution that packages panes apart, an administrator who removed
// one): the window shows all the same, with the sidebar and the detail area empty as with no pane
// selected; scripts hear that no pane is shown and can choose one; the log says once, by the end of
// start-up, which pane is missing.
TEST(TessaryLaunch, WithoutItsInitialPaneTheWindowShowsTheSidebarAndNoPane)
{
    ProgramFolders folders;
    ASSERT_TRUE(folders.isValid());
    // A copy of the staged root, outside the home (a root inside the home would hold the user's files).
    QTemporaryDir rootFolder;
    ASSERT_TRUE(rootFolder.isValid());
    const QString root = rootFolder.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyFolder(kStagedRoot, root));
    ASSERT_TRUE(
        QDir(root + QStringLiteral("/System/Library/Morvex/Extensions/Appearance.extension")).removeRecursively());

    const std::unique_ptr<VirtualDisplay> display = VirtualDisplay::start();
    if (!display) std::printf("Xvfb is not installed: Tessary runs offscreen and no screenshot is taken\n");
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed";
    QProcessEnvironment environment = programEnvironment(folders, *bus, display.get());
    environment.insert(QStringLiteral("LODRIN_ROOT"), root);

    const auto ctl = [&](const QStringList& arguments) { return runCtl(environment, arguments); };
    {
        RunningTessary tessary(environment, {});
        ASSERT_TRUE(tessary.isStarted());
        const auto lines = [&](const QString& pattern) {
            const QRegularExpression expression(pattern);
            qsizetype count = 0;
            for (const QByteArray& line : tessary.log().split('\n'))
                if (expression.match(QString::fromUtf8(line)).hasMatch()) ++count;
            return count;
        };

        // The window with its sidebar.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QList<Signpost> written = readSignposts(folders.signposts);
                return findSignpost(written, QStringLiteral("AppLaunch"), QStringLiteral("event"),
                           QStringLiteral("window mapped"))
                    && findSignpost(written, QStringLiteral("AppLaunch"), QStringLiteral("event"),
                        QStringLiteral("sidebar populated"));
            },
            60000))
            << "signposts written: " << readSignposts(folders.signposts).size();
        // No pane is shown, and a script is told so rather than kept waiting.
        const CtlAnswer current = ctl({ QStringLiteral("current") });
        EXPECT_EQ(current.status, 0);
        EXPECT_EQ(current.text, QString());
        EXPECT_EQ(ctl({ QStringLiteral("window") }).text, QStringLiteral("true"));
        if (display) {
            // The sidebar's rows, once drawn, beside a detail area of one plain colour.
            const QString shot = folders.home.filePath(QStringLiteral("window.png"));
            QRect sidebarArea, detailArea;
            QImage screen;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QProcess grab;
                    grab.setProcessEnvironment(environment);
                    grab.start(kScreenGrab, { shot });
                    if (!grab.waitForFinished(20000) || grab.exitCode() != 0 || !screen.load(shot)) return false;
                    const QRect window = windowArea(screen);
                    const int top = window.top() + 60;
                    sidebarArea = QRect(window.left() + 20, top, 170, window.bottom() - top - 20);
                    detailArea = QRect(window.left() + 260, top, window.width() - 280, window.bottom() - top - 20);
                    return window.width() >= 600 && window.height() >= 400
                        && colours(screen, sidebarArea).distinct > 10;
                },
                20000))
                << "no window with the sidebar's rows on the screen";
            EXPECT_EQ(colours(screen, detailArea).distinct, 1) << "the detail area shows something";
        }

        // Said once, also after the last step of start-up looked for the pane again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines("app\\] default: true$") > 0; }, 60000));
        EXPECT_EQ(lines("The initial pane com\\.kelvane\\.Appearance-Settings\\.extension is not among the panes found "
                        "\\(/System/Library/Morvex/Extensions/Appearance\\.extension: "),
            1)
            << tessary.log().toStdString();
        // A pane chosen then is shown.
        const QString network = QStringLiteral("com.kelvane.Network-Settings.extension");
        EXPECT_EQ(ctl({ QStringLiteral("set-current"), network }).status, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ctl({ QStringLiteral("current") }).text == network; }, 30000));
    }

    // A first start for one of a host's rows shows that row: the extensions that start-up asks are not
    // held back for a first page that never comes, and the row is there before start-up ends.
    const QString row = QStringLiteral("com.kelvane.HeadphoneSettings*headphones-1");
    RunningTessary again(environment, { QStringLiteral("--pane"), row });
    ASSERT_TRUE(again.isStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ctl({ QStringLiteral("current") }).text == row; }, 30000))
        << ctl({ QStringLiteral("current") }).text.toStdString() << " shown";
}

// A Tessary ended during its start-up (a user who quits at once, a session that ends) has not learnt
// every pane yet: the launcher's actions in the user's copy of the desktop entry stay those of the last
// complete start. Here start-up stops after discovery, its View menu without the legacy panes and the
// rows its hosts give, while the initial pane's extension process takes its time to start.
TEST(TessaryLaunch, AStartEndedEarlyLeavesTheLaunchersActionsOfTheLastCompleteStart)
{
    ProgramFolders folders;
    ASSERT_TRUE(folders.isValid());
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed";
    QProcessEnvironment environment = programEnvironment(folders, *bus, nullptr);
    // The installed entry where desktops look for it: the user's copy carries the actions.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid() && QDir(data.path()).mkpath(QStringLiteral("applications")));
    ASSERT_TRUE(QFile::copy(
        qEnvironmentVariable("TESSARY_SOURCE_DIR") + QStringLiteral("/resources/desktop/com.kelvane.pravell.desktop"),
        data.filePath(QStringLiteral("applications/com.kelvane.pravell.desktop"))));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), data.path());
    const QString userEntry
        = folders.home.filePath(QStringLiteral(".local/share/applications/com.kelvane.pravell.desktop"));
    const auto actions = [&] {
        QFile entry(userEntry);
        if (!entry.open(QIODevice::ReadOnly)) return QStringList();
        const QRegularExpressionMatch line
            = QRegularExpression(QStringLiteral("^Actions=(.*)$"), QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(entry.readAll()));
        return line.captured(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    };
    const auto action
        = [](const char* pane) { return QStringLiteral("pane-") + QString::fromLatin1(QByteArray(pane).toHex()); };

    // A complete start: a legacy pane and a row of a host that the sidebar cache never keeps are among
    // the actions.
    {
        RunningTessary tessary(environment, {});
        ASSERT_TRUE(tessary.isStarted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList written = actions();
                return written.contains(action("com.kelvane.Brevanto"))
                    && written.contains(action("com.kelvane.HeadphoneSettings*headphones-1"));
            },
            60000));
    }
    const QStringList complete = actions();

    // A copy of the root whose initial pane's extension starts and never says hello: start-up waits for it.
    QTemporaryDir rootFolder;
    ASSERT_TRUE(rootFolder.isValid());
    const QString root = rootFolder.filePath(QStringLiteral("root"));
    ASSERT_TRUE(copyFolder(kStagedRoot, root));
    QFile executable(root + QStringLiteral("/System/Library/Morvex/Extensions/Appearance.extension/Appearance"));
    ASSERT_TRUE(executable.open(QIODevice::WriteOnly | QIODevice::Truncate));
    executable.write("#!/bin/sh\nexec sleep 600\n");
    executable.close();
    environment.insert(QStringLiteral("LODRIN_ROOT"), root);

    RunningTessary tessary(environment, {});
    ASSERT_TRUE(tessary.isStarted());
    const qint64 pid = tessary.pid();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<Signpost> written = readSignposts(folders.signposts);
            return std::any_of(written.cbegin(), written.cend(), [&](const Signpost& signpost) {
                return signpost.pid == pid && signpost.message == QStringLiteral("initial setup is done");
            });
        },
        60000));
    // Time for the View menu to follow what discovery found (a quarter of a second after it).
    QTest::qWait(1000);
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isRunning(pid); }, 30000));
    const QStringList after = actions();
    QStringList lost;
    for (const QString& kept : complete)
        if (!after.contains(kept)) lost.append(QString::fromUtf8(QByteArray::fromHex(kept.mid(5).toLatin1())));
    EXPECT_TRUE(after == complete) << after.size() << " actions of " << complete.size()
                                   << ", lost: " << lost.join(QStringLiteral(", ")).toStdString();
}

// A start that is refused ends at once saying why, and still leaves quitting without kept windows.
TEST(TessaryLaunch, ARefusedStartEndsAtOnceSayingWhy)
{
    const QString keepsWindows = QStringLiteral("LDQuitAlwaysKeepsWindows");
    struct Case {
        const char* name;
        QStringList set;
        QStringList unset;
        QByteArray said;
    };
    const Case cases[] = {
        // The sandbox of a snap package.
        { "in an application sandbox", { "SNAP=/snap/tessary/1" }, {}, "application sandbox" },
        // No sign of a login session.
        { "before the login is complete", {}, { "XDG_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" },
            "login session is not complete" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.said.startsWith("login") && QFileInfo::exists(QStringLiteral("/run/systemd/users/%1").arg(::getuid()))) {
            std::printf("logind keeps a record of this user: every start here is in a login session\n");
            continue;
        }
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // The user asked for kept windows before.
        const QString preferences = home.filePath(QStringLiteral("Library/Preferences"));
        ASSERT_TRUE(QDir().mkpath(preferences));
        const QString file = preferences + QStringLiteral("/com.kelvane.pravell.plist");
        ASSERT_TRUE(lodrin::plist::writeFileAtomically(
            file, lodrin::plist::writeBinary(QVariantMap { { keepsWindows, true } })));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LODRIN_ROOT"), kStagedRoot);
        environment.insert(QStringLiteral("LODRIN_HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString& variable : c.set)
            environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        for (const QString& variable : c.unset)
            environment.remove(variable);
        QProcess tessary;
        tessary.setProcessEnvironment(environment);
        tessary.start(kTessary, {});
        ASSERT_TRUE(tessary.waitForFinished(20000));
        EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tessary.exitCode(), 0);
        EXPECT_TRUE(tessary.readAllStandardError().contains(c.said));

        const auto written = lodrin::plist::readFile(file);
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->toMap().value(keepsWindows), QVariant(false));
    }
}

// A command line the program does not understand ends it with status 2 and its usage, also where there
// is no display to reach (a terminal over ssh); the toolkit's own options are no error of the
// program's, with a request it understands or one it does not. One it understands, with no instance to
// hand it to, ends with status 1 and one line saying that there is no display (the toolkit aborted), with
// the X11 window system chosen or the one the toolkit picks, or a window system that opens without a
// screen (a frame buffer device that is not there: the toolkit aborted at the first window); or, before
// that, one line saying that the system root holds no Tessary (a mistyped LODRIN_ROOT). Handed to a
// running instance it needs neither a display nor the root.
TEST(TessaryLaunch, ACommandLineNotUnderstoodEndsWithTheUsageEvenWithoutADisplay)
{
    ProgramFolders folders;
    ASSERT_TRUE(folders.isValid());
    // A root without Tessary: one that does not exist, and an empty folder.
    const QString noRoot = folders.home.filePath(QStringLiteral("no-such-root"));
    const QString emptyRoot = folders.runtime.path();
    const auto withoutTessary = [](const QString& root) {
        return "tessary: the system root \"" + root.toUtf8()
            + "\" holds no Tessary (/System/Applications/Tessary.app is missing); set LODRIN_ROOT to the root Tessary "
              "is installed in\n";
    };
    const std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::start();
    ASSERT_TRUE(bus) << "dbus-daemon is needed";
    // No display.
    QProcessEnvironment environment = programEnvironment(folders, *bus, nullptr);
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    const QString pane = QStringLiteral("com.kelvane.Network-Settings.extension");

    struct Case {
        QStringList arguments;
        int status;
        QByteArray error;
        // LODRIN_ROOT; the staged root when empty.
        QString root = {};
    };
    const QByteArray usage = "tessary: Usage: tessary [URL | FILE | --pane IDENTIFIER]\n";
    const QByteArray noDisplay = "tessary: no display to show the window on (DISPLAY is not set)\n";
    const Case cases[] = {
        { { "--bogus" }, 2, "tessary: Unknown option --bogus.\n" + usage },
        { { "--pane" }, 2, "tessary: --pane needs a pane identifier.\n" + usage },
        { { "--pane", "a.pane", "x-kelvane.pravell:b.pane" }, 2,
            "tessary: Only one URL, file or pane can be opened at a time.\n" + usage },
        { { "--service", "--pane", "a.pane" }, 2, "tessary: --service takes no URL, file or pane.\n" + usage },
        // The toolkit takes its own options, with their values, out of the command line ...
        { { "-style", "fusion", "--bogus" }, 2, "tessary: Unknown option --bogus.\n" + usage },
        { { "--display", ":99", "--pane" }, 2, "tessary: --pane needs a pane identifier.\n" + usage },
        // ... and leaves one that wants a value and has none.
        { { "-style" }, 2, "tessary: Unknown option -style.\n" + usage },
        // Starts it understands: no window to show.
        { {}, 1, noDisplay },
        { { "--pane", pane }, 1, noDisplay },
        { { "x-kelvane.pravell:" + pane }, 1, noDisplay },
        { { "-style", "fusion", "--pane", pane }, 1, noDisplay },
        { { "-display", ":65000", "--pane", pane }, 1,
            "tessary: no display to show the window on (the display \":65000\" could not be opened)\n" },
        { { "-platform", "linuxfb:fb=" + noRoot + "/fb0", "--pane", pane }, 1,
            "tessary: no display to show the window on (the window system \"linuxfb\" has no screen)\n" },
        // A root without Tessary, said before the display is needed.
        { {}, 1, withoutTessary(noRoot), noRoot },
        { { "--pane", pane }, 1, withoutTessary(emptyRoot), emptyRoot },
        // A command line not understood says so first.
        { { "--bogus" }, 2, "tessary: Unknown option --bogus.\n" + usage, noRoot },
    };
    // The X11 window system chosen, and the one the toolkit picks itself.
    for (const QString& platform : { QStringLiteral("xcb"), QString() }) {
        if (platform.isEmpty())
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        else
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        for (const Case& c : cases) {
            SCOPED_TRACE((platform + QStringLiteral(": ") + c.arguments.join(QLatin1Char(' '))
                + QStringLiteral(" root ") + c.root)
                             .toStdString());
            QProcessEnvironment caseEnvironment = environment;
            if (!c.root.isEmpty()) caseEnvironment.insert(QStringLiteral("LODRIN_ROOT"), c.root);
            QProcess tessary;
            tessary.setProcessEnvironment(caseEnvironment);
            tessary.start(kTessary, c.arguments);
            ASSERT_TRUE(tessary.waitForFinished(20000));
            EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(tessary.exitCode(), c.status);
            EXPECT_EQ(tessary.readAllStandardError().toStdString(), c.error.toStdString());
            EXPECT_EQ(tessary.readAllStandardOutput(), QByteArray());
        }
    }

    // A Wayland session whose display cannot be opened (a stale WAYLAND_DISPLAY, or no Wayland plug-in
    // for the toolkit) names that display, and the X display the toolkit tried after it.
    struct WaylandCase {
        QStringList variables;
        QByteArray why;
    };
    const WaylandCase waylandCases[] = {
        { { "WAYLAND_DISPLAY=tessary-stale-wayland" },
            "the Wayland display \"tessary-stale-wayland\" could not be opened, and DISPLAY is not set" },
        { { "XDG_SESSION_TYPE=wayland" },
            "the Wayland display \"wayland-0\" could not be opened, and DISPLAY is not set" },
        { { "WAYLAND_DISPLAY=tessary-stale-wayland", "XDG_SESSION_TYPE=wayland", "DISPLAY=:65000" },
            "the Wayland display \"tessary-stale-wayland\" and the X display \":65000\" could not be opened" },
        { { "WAYLAND_DISPLAY=tessary-stale-wayland", "QT_QPA_PLATFORM=wayland" },
            "the Wayland display \"tessary-stale-wayland\" could not be opened" },
        { { "WAYLAND_DISPLAY=tessary-stale-wayland", "QT_QPA_PLATFORM=xcb" }, "DISPLAY is not set" },
    };
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const WaylandCase& c : waylandCases) {
        SCOPED_TRACE(c.variables.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment caseEnvironment = environment;
        for (const QString& variable : c.variables)
            caseEnvironment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        QProcess tessary;
        tessary.setProcessEnvironment(caseEnvironment);
        tessary.start(kTessary, { QStringLiteral("--pane"), pane });
        ASSERT_TRUE(tessary.waitForFinished(20000));
        EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tessary.exitCode(), 1);
        EXPECT_EQ(tessary.readAllStandardError().toStdString(),
            ("tessary: no display to show the window on (" + c.why + ")\n").toStdString());
    }

    // A request it understands, with the toolkit's options (one that chooses a platform without a
    // display among them), starts the program with the pane asked for.
    QProcess tessary;
    tessary.setProcessEnvironment(environment);
    tessary.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tessary.setStandardOutputFile(QProcess::nullDevice());
    tessary.start(kTessary,
        { QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--platform"), QStringLiteral("offscreen"),
            QStringLiteral("--pane"), pane });
    ASSERT_TRUE(tessary.waitForStarted(10000));
    const qint64 pid = tessary.processId();
    QList<qint64> extensions;
    const auto cleanUp = qScopeGuard([&] {
        if (tessary.state() == QProcess::NotRunning) return;
        extensions += childProcesses(pid);
        tessary.kill();
        tessary.waitForFinished(10000);
        for (const qint64 child : extensions)
            if (isRunning(child)) ::kill(pid_t(child), SIGKILL);
    });
    const auto current = [&] {
        QProcess ctl;
        ctl.setProcessEnvironment(environment);
        ctl.start(kTessaryCtl, { QStringLiteral("current") });
        ctl.waitForFinished(40000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return tessary.state() != QProcess::Running || current() == pane; }, 60000));
    ASSERT_EQ(tessary.state(), QProcess::Running) << "ended with status " << tessary.exitCode();
    // A second start without a display hands its request over, with the toolkit's options too, and
    // without the root.
    const QString other = QStringLiteral("com.kelvane.Displays-Settings.extension");
    const struct {
        QStringList arguments;
        QString root;
    } seconds[] = {
        { { QStringLiteral("--pane"), other }, {} },
        { { QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--pane"), pane }, {} },
        { { QStringLiteral("--pane"), other }, noRoot },
    };
    for (const auto& [arguments, root] : seconds) {
        SCOPED_TRACE((arguments.join(QLatin1Char(' ')) + QStringLiteral(" root ") + root).toStdString());
        QProcessEnvironment secondEnvironment = environment;
        if (!root.isEmpty()) secondEnvironment.insert(QStringLiteral("LODRIN_ROOT"), root);
        QProcess second;
        second.setProcessEnvironment(secondEnvironment);
        second.start(kTessary, arguments);
        ASSERT_TRUE(second.waitForFinished(40000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_EQ(current(), arguments.last());
    }
    extensions = childProcesses(pid);
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(tessary.waitForFinished(20000));
    EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessary.exitCode(), 0);
}

// A system root that the user may not read (an installation whose folders only the one who installed it
// may enter) is said to be one, naming the folder that keeps the user out and why; it is no root without
// Tessary, and setting LODRIN_ROOT would not help. A folder of mode 0 keeps out every user but root: as
// root, the test starts the program as another user.
TEST(TessaryLaunch, ASystemRootTheUserMayNotReadIsSaidToBeOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString root = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/System/Applications/Tessary.app")));
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0), 0);
    const auto reopen = qScopeGuard([&] { ::chmod(QFile::encodeName(root).constData(), 0755); });

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys())
        if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_"))) environment.remove(key);
    environment.insert(QStringLiteral("LODRIN_ROOT"), root);
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A bus that is not there: no instance to hand the request to, so the start needs the root.
    environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + dir.filePath(QStringLiteral("no-bus")));
    QProcess tessary;
    tessary.setProcessEnvironment(environment);
    if (::geteuid() == 0) runAsUser(tessary, 65534);
    tessary.start(kTessary, {});
    ASSERT_TRUE(tessary.waitForFinished(20000));
    EXPECT_EQ(tessary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessary.exitCode(), 1);
    EXPECT_EQ(tessary.readAllStandardError().toStdString(),
        ("tessary: the system root \"" + root + "\" cannot be read (" + root + ": Permission denied)\n").toStdString());
}
