#include "EventStore.h"

#include "DiagnosticsSettings.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/log/Log.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lodrin::diagnostics {

namespace {

const log::Logger& storeLog()
{
    static const auto* logger = new log::Logger("org.lodrin.diagnostics", "store"); // lives for the process
    return *logger;
}

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

// Makes the folder private (PrivateFiles.h); false, logged, when it cannot be.
bool ensureFolder(const QString& folder)
{
    const auto made = files::makePrivateFolder(folder);
    if (!made)
        storeLog().write(
            log::Level::Error, "No private diagnostics folder: %{private}s", { made.error().message().toStdString() });
    return made.ok();
}

// Opens a store file for reading or appending without following a link; a file of another owner or
// of another kind is refused, a wider mode narrowed to 0600. -1 when it cannot be opened.
int openStoreFile(const QString& path, int flags)
{
    const auto fd = files::openPrivateFile(path, flags);
    if (!fd) errno = fd.error().code();
    return fd.valueOr(-1);
}

// Up to `count` bytes of the file from `offset` (fewer at its end or on an error).
QByteArray readAt(int fd, qint64 offset, qint64 count)
{
    QByteArray data(qsizetype(std::max<qint64>(count, 0)), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + done, size_t(data.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    data.truncate(done);
    return data;
}

qint64 sizeOf(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
}

// The whole lines among the last `window` bytes of the file: a line cut by the window's start is left
// out. Never more than the window is read, however large the file.
QByteArray tail(int fd, qint64 window)
{
    const qint64 size = sizeOf(fd);
    const qint64 start = std::max<qint64>(0, size - window);
    // One byte more before the window tells whether it starts at a line's start.
    const qint64 from = start > 0 ? start - 1 : 0;
    QByteArray data = readAt(fd, from, size - from);
    if (start > 0) {
        const qsizetype firstEnd = data.indexOf('\n');
        data = firstEnd < 0 ? QByteArray() : data.mid(firstEnd + 1);
    }
    return data;
}

std::optional<QJsonObject> parseLine(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QDateTime> timeOf(const QJsonObject& record)
{
    const QDateTime time = QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time;
}

QList<QByteArray> lines(const QByteArray& data)
{
    QList<QByteArray> result;
    for (const QByteArray& line : data.split('\n')) {
        if (!line.isEmpty()) result.append(line);
    }
    return result;
}

} // namespace

EventStore::EventStore(QString fileName, StoreLimits limits)
    : m_fileName(std::move(fileName))
    , m_limits(limits)
{
}

QString EventStore::filePath() const
{
    return diagnosticsFolder() + QLatin1Char('/') + m_fileName;
}

bool EventStore::append(const QJsonObject& record)
{
    if (!isPlainName(m_fileName)) {
        storeLog().write(log::Level::Error, "Refused the store name %{private}s", { m_fileName.toStdString() });
        return false;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject stamped = record;
    stamped.insert(QStringLiteral("time"), now.toString(Qt::ISODateWithMs));
    const QByteArray line = QJsonDocument(stamped).toJson(QJsonDocument::Compact) + '\n';
    if (line.size() > m_limits.maxBytes) {
        storeLog().error("A diagnostics record larger than its store was dropped");
        return false;
    }

    std::lock_guard lock(m_mutex);
    const QString path = filePath();
    if (!ensureFolder(diagnosticsFolder())) return false;
    const int fd = openStoreFile(path, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0) {
        storeLog().write(log::Level::Error, "Cannot open the store %{private}s: %{public}s",
            { path.toStdString(), std::string(std::strerror(errno)) });
        return false;
    }
    const qint64 before = sizeOf(fd);
    if (path != m_knownPath) {
        // First write to this file from this process: learn the time of its oldest record. A file over
        // the limit is trimmed below anyway, which learns it then.
        m_knownPath = path;
        m_oldest.reset();
        if (before <= m_limits.maxBytes) {
            for (const QByteArray& old : lines(readAt(fd, 0, before))) {
                if (const auto parsed = parseLine(old)) {
                    m_oldest = timeOf(*parsed);
                    break;
                }
            }
        }
    }
    // A last line without its end (a write cut short) is ended first, so that this record stays a
    // line of its own; the torn one is dropped alone when the file is next compacted or read.
    const bool torn = before > 0 && readAt(fd, before - 1, 1) != "\n";
    const bool written = files::writeAll(fd, torn ? '\n' + line : line);
    const qint64 size = sizeOf(fd);
    ::close(fd);
    if (!written) {
        storeLog().write(log::Level::Error, "Cannot write the store %{private}s", { path.toStdString() });
        return false;
    }
    if (!m_oldest) m_oldest = now;

    const bool tooOld = *m_oldest < now.addSecs(-std::chrono::seconds(m_limits.maxAge).count());
    if (size > m_limits.maxBytes || tooOld) compact(path, now);
    return true;
}

bool EventStore::compact(const QString& path, const QDateTime& now)
{
    const int in = openStoreFile(path, O_RDONLY);
    if (in < 0) return false;
    // What is kept fits in the limit: only the file's end is read, however large the file has grown.
    const QList<QByteArray> all = lines(tail(in, m_limits.maxBytes));
    ::close(in);

    const QDateTime oldestAllowed = now.addSecs(-std::chrono::seconds(m_limits.maxAge).count());
    QList<QByteArray> kept;
    QList<QDateTime> times;
    qint64 bytes = 0;
    for (const QByteArray& line : all) {
        const auto parsed = parseLine(line);
        const auto time = parsed ? timeOf(*parsed) : std::nullopt;
        if (!time || *time < oldestAllowed) continue; // unreadable or too old
        kept.append(line);
        times.append(*time);
        bytes += line.size() + 1;
    }
    // Oldest first out until three quarters of the limit remain; the newest record always stays.
    const qint64 target = m_limits.maxBytes - m_limits.maxBytes / 4;
    qsizetype first = 0;
    while (first + 1 < kept.size() && bytes > target) {
        bytes -= kept[first].size() + 1;
        ++first;
    }

    QByteArray data;
    data.reserve(bytes);
    for (qsizetype i = first; i < kept.size(); ++i) {
        data += kept[i];
        data += '\n';
    }
    if (const auto written = files::writeFileAtomically(path, data); !written) {
        storeLog().write(
            log::Level::Error, "Cannot rewrite the store: %{private}s", { written.error().message().toStdString() });
        return false;
    }
    m_oldest = first < times.size() ? std::optional<QDateTime>(times[first]) : std::nullopt;
    return true;
}

QList<QJsonObject> EventStore::records() const
{
    std::lock_guard lock(m_mutex);
    QList<QJsonObject> result;
    const int fd = openStoreFile(filePath(), O_RDONLY);
    if (fd < 0) return result;
    const QByteArray data = tail(fd, m_limits.maxBytes);
    ::close(fd);
    for (const QByteArray& line : lines(data)) {
        if (auto parsed = parseLine(line)) result.append(*parsed);
    }
    return result;
}

} // namespace lodrin::diagnostics
