#include "EventStore.h"

#include "DiagnosticsSettings.h"

#include "lodrin/core/log/Log.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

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

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Makes the folder and the missing folders above it with mode 0700; the folder itself must be a
// directory of ours (not a link) and ends up 0700.
bool ensureFolder(const QString& folder)
{
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST) {
            storeLog().write(log::Level::Error, "Cannot make the diagnostics folder %{private}s: %{public}s",
                { path.toStdString(), std::string(std::strerror(errno)) });
            return false;
        }
    }
    struct stat st { };
    if (::lstat(encoded(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        storeLog().write(log::Level::Error, "The diagnostics folder %{private}s is not a folder of this user",
            { folder.toStdString() });
        return false;
    }
    if ((st.st_mode & 07777) != 0700) ::chmod(encoded(folder).constData(), 0700);
    return true;
}

// Opens a store file for reading or appending without following a link; a file of another owner or
// of another kind is refused, a wider mode narrowed to 0600.
int openStoreFile(const QString& path, int flags)
{
    const int fd = ::open(encoded(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

QByteArray readAll(int fd)
{
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buffer, n);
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
    if (path != m_knownPath) {
        // First write to this file from this process: learn the time of its oldest record.
        m_knownPath = path;
        m_oldest.reset();
        const int fd = openStoreFile(path, O_RDONLY);
        if (fd >= 0) {
            const QList<QByteArray> existing = lines(readAll(fd));
            ::close(fd);
            for (const QByteArray& old : existing) {
                if (const auto parsed = parseLine(old)) {
                    m_oldest = timeOf(*parsed);
                    break;
                }
            }
        }
    }

    const int fd = openStoreFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        storeLog().write(log::Level::Error, "Cannot open the store %{private}s: %{public}s",
            { path.toStdString(), std::string(std::strerror(errno)) });
        return false;
    }
    const bool written = writeAll(fd, line);
    struct stat st { };
    const qint64 size = ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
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
    const QList<QByteArray> all = lines(readAll(in));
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
    QByteArray temporary = encoded(path + QStringLiteral(".XXXXXX"));
    const int out = ::mkstemp(temporary.data()); // mode 0600
    if (out < 0) return false;
    const bool ok = writeAll(out, data) && ::fsync(out) == 0;
    ::close(out);
    if (!ok || ::rename(temporary.constData(), encoded(path).constData()) != 0) {
        ::unlink(temporary.constData());
        storeLog().write(log::Level::Error, "Cannot rewrite the store %{private}s", { path.toStdString() });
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
    const QByteArray data = readAll(fd);
    ::close(fd);
    for (const QByteArray& line : lines(data)) {
        if (auto parsed = parseLine(line)) result.append(*parsed);
    }
    return result;
}

} // namespace lodrin::diagnostics
