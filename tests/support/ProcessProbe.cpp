/*
 * Starts helper servers for tests and reads what running programs show of themselves. Xvfb and
 * dbus-daemon are handled alike: start() launches the process, waits for the one line that tells
 * where it can be reached, and returns an object whose destructor stops it. The other functions
 * keep no state: they parse signpost files and /proc, where a missing file or a process that has
 * gone gives an empty or negative answer instead of an error.
 */
#include "ProcessProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <ctime>

namespace testsupport {

namespace {

// Reads one line of a child's output within the time limit; empty when none came.
QString readLine(QProcess& process, int limitMs)
{
    // Waits in steps of 100 ms, so that the end of the child or the time limit is noticed soon.
    // Anything read after the first line is dropped.
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.contains('\n') && timer.elapsed() < limitMs && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        line += process.readAllStandardOutput();
    }
    return QString::fromUtf8(line).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Asks the process to end and kills it only after three seconds, so a destructor that calls this
// may block for about six.
void stop(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

} // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(QSize screen)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return nullptr;
    // The constructor is private, out of reach of std::make_unique. From here on each early return
    // destroys the object, which also stops a server that has started but gave no number.
    std::unique_ptr<VirtualDisplay> display(new VirtualDisplay);
    display->m_process = std::make_unique<QProcess>();
    // -displayfd 1: the server picks a free display and writes its number to standard output.
    display->m_process->start(xvfb,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
            QStringLiteral("tcp") });
    if (!display->m_process->waitForStarted(5000)) return nullptr;
    const QString number = readLine(*display->m_process, 10000);
    if (number.isEmpty()) return nullptr;
    // The number 5 becomes the display name ":5".
    display->m_name = QLatin1Char(':') + number;
    return display;
}

VirtualDisplay::~VirtualDisplay()
{
    stop(m_process.get());
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return nullptr;
    std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus);
    bus->m_process = std::make_unique<QProcess>();
    bus->m_process->start(
        daemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!bus->m_process->waitForStarted(5000)) return nullptr;
    // The daemon prints its address once it listens, so a line here also means that clients can
    // connect.
    bus->m_address = readLine(*bus->m_process, 10000);
    if (bus->m_address.isEmpty()) return nullptr;
    return bus;
}

PrivateSessionBus::~PrivateSessionBus()
{
    stop(m_process.get());
}

QList<Signpost> readSignposts(const QString& path)
{
    QList<Signpost> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A line that is not a whole JSON object, such as the empty one after the last newline,
        // parses to an empty object and is skipped.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty()) continue;
        Signpost signpost;
        signpost.kind = object.value(QStringLiteral("kind")).toString();
        signpost.name = object.value(QStringLiteral("name")).toString();
        signpost.message = object.value(QStringLiteral("message")).toString();
        // Read as an integer: a double is exact only up to 2^53, which in nanoseconds is about 104
        // days.
        signpost.timestampNs = object.value(QStringLiteral("ts_ns")).toInteger();
        signpost.pid = object.value(QStringLiteral("pid")).toInteger();
        out.append(signpost);
    }
    return out;
}

std::optional<Signpost> findSignpost(
    const QList<Signpost>& signposts, const QString& name, const QString& kind, const QString& message)
{
    for (const Signpost& signpost : signposts) {
        // An empty message matches every message, so the first signpost of that name and kind is
        // returned.
        if (signpost.name == name && signpost.kind == kind && (message.isEmpty() || signpost.message == message))
            return signpost;
    }
    return std::nullopt;
}

qint64 monotonicNanoseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QList<qint64> childProcesses(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 candidate = entry.toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(candidate));
        // A process may end between the listing and this read; it is then left out.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses; read after the last ")".
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0) continue;
        // Skips the ")" and the blank after it. From "12 (a) b) S 7 1" this leaves "S 7 1": field
        // 0 is the state, field 1 the parent, 7.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid) children.append(candidate);
    }
    return children;
}

bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // The state letter follows ") "; Z is a zombie and X a dead process. The size is checked first
    // because at() must not go past the end.
    return close >= 0 && text.size() > close + 2 && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

std::optional<qint64> privateMemoryKiB(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return std::nullopt;
    qint64 total = 0;
    bool found = false;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        if (!line.startsWith("Private_Clean:") && !line.startsWith("Private_Dirty:")) continue;
        // "Private_Dirty:   120 kB" becomes three parts, the second being the number. With 40 kB
        // of Private_Clean the total is 160.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2) {
            total += parts.at(1).toLongLong();
            found = true;
        }
    }
    // Tells a process with 0 KiB from one whose file opened but held no such lines.
    return found ? std::optional<qint64>(total) : std::nullopt;
}

bool copyFolder(const QString& source, const QString& destination)
{
    QProcess copy;
    // If the destination were an existing folder, cp would put the copy inside it.
    copy.start(QStringLiteral("cp"), { QStringLiteral("-a"), source, destination });
    return copy.waitForFinished(60000) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
}

} // namespace testsupport
