#pragma once
// EventStore: one bounded file of records in the diagnostics folder (DiagnosticsSettings.h), one JSON
// object a line, oldest first. Each record gets its wall-clock time under "time" (UTC, ISO 8601 with
// milliseconds) when it is appended.
//
// Bounds: a record older than the maximum age is dropped, and when the file grows past the maximum
// size the oldest records are dropped until it holds at most three quarters of it (so that a full
// store is not rewritten at every append). Dropping rewrites the file atomically. The store never
// reads more of the file than the maximum size and one record: a file that has grown larger (written
// by something else) is trimmed from its end, its newest records kept, without being read whole.
// A last line left without its end (a write cut short) is ended before the next record is appended;
// such a torn record is dropped alone.
//
// Privacy: the folder is made 0700 and the file 0600 (a file found with a wider mode is narrowed); a
// symbolic link in place of the folder or the file is not followed, and a file of another owner is
// left alone (the rules of lodrin/core/files/PrivateFiles.h). Nothing leaves the machine.
//
// One process writes a store file; within it an EventStore is thread-safe. Appends do blocking file
// I/O: call them off the main thread.
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QDateTime>

#include <chrono>
#include <mutex>
#include <optional>

namespace lodrin::diagnostics {

struct StoreLimits {
    qint64 maxBytes = 1024 * 1024;
    std::chrono::hours maxAge { 24 * 30 };
};

class EventStore {
public:
    // A store in the file `fileName` of the diagnostics folder. The name must be a plain file name.
    explicit EventStore(QString fileName, StoreLimits limits = {});
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    // Appends the record with its time. False when it was not written: an invalid name, a record
    // larger than the store may hold, a folder or file that cannot be made or written.
    bool append(const QJsonObject& record);

    // The records in the file, oldest first; lines that are not JSON objects are skipped. Of a file
    // larger than the maximum size, the records of its last maximum size.
    QList<QJsonObject> records() const;

    // The real path of the file (the folder follows the home, so it is computed at each call).
    QString filePath() const;
    const StoreLimits& limits() const { return m_limits; }

private:
    bool compact(const QString& path, const QDateTime& now);

    const QString m_fileName;
    const StoreLimits m_limits;
    mutable std::mutex m_mutex;
    // The time of the oldest record of the file last written, when known.
    QString m_knownPath;
    std::optional<QDateTime> m_oldest;
};

} // namespace lodrin::diagnostics
