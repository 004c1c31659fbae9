#pragma once
// Helpers for tests and benchmarks that start whole programs (Tessary, a bare window) and watch them
// from outside: a virtual X display, a private session bus, the signposts a program writes
// (LODRIN_SIGNPOSTS), and what /proc says of a process (its children, its private memory).
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QProcess;

namespace testsupport {

// An X server of its own (Xvfb) on a free display number, stopped when the object goes. start()
// answers none where Xvfb is not installed or does not come up.
class VirtualDisplay {
public:
    static std::unique_ptr<VirtualDisplay> start(QSize screen = QSize(1024, 768));
    ~VirtualDisplay();
    // ":<number>"
    QString name() const { return m_name; }

private:
    VirtualDisplay() = default;
    std::unique_ptr<QProcess> m_process;
    QString m_name;
};

// A session bus of its own (dbus-daemon), stopped when the object goes; none without dbus-daemon.
class PrivateSessionBus {
public:
    static std::unique_ptr<PrivateSessionBus> start();
    ~PrivateSessionBus();
    QString address() const { return m_address; }

private:
    PrivateSessionBus() = default;
    std::unique_ptr<QProcess> m_process;
    QString m_address;
};

// One signpost of a LODRIN_SIGNPOSTS file.
struct Signpost {
    QString kind; // "event", "begin" or "end"
    QString name;
    QString message;
    qint64 timestampNs = 0; // CLOCK_MONOTONIC
    qint64 pid = 0;
};
QList<Signpost> readSignposts(const QString& path);
// The first signpost of a name, kind and (when given) message.
std::optional<Signpost> findSignpost(
    const QList<Signpost>& signposts, const QString& name, const QString& kind, const QString& message = {});

// CLOCK_MONOTONIC now, the clock of signposts.
qint64 monotonicNanoseconds();

// The processes whose parent is `pid` (from /proc).
QList<qint64> childProcesses(qint64 pid);
// Whether a process exists and has not ended (a zombie counts as ended).
bool isRunning(qint64 pid);
// Private memory of a process in KiB (Private_Clean + Private_Dirty); none when it cannot be read.
std::optional<qint64> privateMemoryKiB(qint64 pid);

// Copies a folder (a system root) to `destination`, which must not exist, keeping modes and hard links;
// false when the copy failed. A file to change in the copy is replaced, not written through: it may be
// a hard link that the original shares.
bool copyFolder(const QString& source, const QString& destination);

} // namespace testsupport
