// Shared main of every test binary: one QApplication, created before the tests run.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A session bus of this process's own (dbus-daemon), for DBUS_SESSION_BUS_ADDRESS. CTest runs each
// test in a process of its own, many at once: on one shared bus each would hear what the others post
// (distributed notifications, names, the accessibility bus) and act on it. Started before anything
// connects to a bus; the daemon ends with the object, and with this process however it ends.
class OwnSessionBus {
public:
    OwnSessionBus()
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        const pid_t parent = ::getpid();
        const std::string print = "--print-address=" + std::to_string(pipe[1]);
        m_daemon = ::fork();
        if (m_daemon == 0) {
            // Only calls that allocate nothing until the exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            // Its complaints (as root it cannot raise its file limit) would land in every test's output.
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::fcntl(pipe[1], F_SETFD, 0);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", print.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(pipe[1]);
        if (m_daemon < 0) {
            ::close(pipe[0]);
            return;
        }
        // The daemon prints its address once it listens.
        std::string address;
        char c = 0;
        pollfd readable { pipe[0], POLLIN, 0 };
        while (::poll(&readable, 1, 30000) > 0) {
            const ssize_t n = ::read(pipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1 || c == '\n') break;
            address += c;
        }
        ::close(pipe[0]);
        if (c == '\n' && !address.empty()) m_address = address;
    }
    ~OwnSessionBus()
    {
        if (m_daemon <= 0) return;
        ::kill(m_daemon, SIGTERM);
        while (::waitpid(m_daemon, nullptr, 0) < 0 && errno == EINTR) { }
    }
    OwnSessionBus(const OwnSessionBus&) = delete;
    OwnSessionBus& operator=(const OwnSessionBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    pid_t m_daemon = -1;
    std::string m_address;
};

bool listsTests(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // gtest_discover_tests lists the tests outside CTest's environment: never depend on a display.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // A private runtime folder keeps Qt quiet and keeps tests off the user's own, and off each other's:
    // what a bus daemon or a service it starts puts there is this process's alone.
    QTemporaryDir runtime;
    if (runtime.isValid()) {
        chmod(runtime.path().toLocal8Bit().constData(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    }
    std::optional<OwnSessionBus> bus;
    if (!listsTests(argc, argv)) {
        bus.emplace();
        if (bus->address().empty()) {
            std::fprintf(stderr, "The test's own session bus (dbus-daemon) did not start\n");
            return 1;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }
    // Where the sources and the build are, for tests that read resources or staged files.
    setenv("TESSARY_SOURCE_DIR", TESSARY_SOURCE_DIR, 0);
    setenv("TESSARY_BINARY_DIR", TESSARY_BINARY_DIR, 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
