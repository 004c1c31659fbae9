#pragma once
// Property lists as QVariant trees.
//
// A property-list value is one of: bool, qint64, double, QString, QByteArray, QDateTime (UTC),
// QVariantList and QVariantMap (string keys). Files are read in XML or binary form (detected from
// their first bytes) and written in either form.
//
// Texts (strings and keys) hold no NUL character: one that does is left out, with a log entry, when
// it is written, and a string that does is left out the same way when it is read.
//
// Integers are signed 64-bit throughout. The file formats also allow unsigned values above
// INT64_MAX; such a value reads back as the negative qint64 with the same bits (two's complement),
// and a quint64 above INT64_MAX is written the same way. Genuine values of that size do not occur
// in preference files; the round trip of every qint64 is exact.
//
// Dates are stored as seconds since 2001-01-01 00:00:00 UTC. Binary files keep milliseconds,
// XML files whole seconds (truncated towards 2001). The parser loses the sign of a date less than
// one second before 2001-01-01 00:00:00: it reads back as the same distance after it. Dates must lie between 1932 and
// 2069 (a signed 32-bit count of seconds from 2001); other dates are left out with a log entry.
//
// Reading is hardened against corrupt and hostile input: it never crashes, it refuses input
// larger than maxInputSize, nesting deeper than maxDepth and binary files whose shared objects
// would expand into more than maxExpandedObjects values, and it reports why in the error string.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lodrin::plist {

inline constexpr qsizetype maxInputSize = 64 * 1024 * 1024;
inline constexpr int maxDepth = 512;
inline constexpr std::uint64_t maxExpandedObjects = 4 * 1024 * 1024;

// Parses XML or binary property-list data. On failure returns nullopt and sets *error.
std::optional<QVariant> read(const QByteArray& data, QString* error = nullptr);
// Reads and parses a file (at most maxInputSize bytes).
std::optional<QVariant> readFile(const QString& path, QString* error = nullptr);
// Reads an open file from its position to its end, sized by what fstat tells, and stops one byte past
// maxInputSize (so that read() refuses a larger file). None, with the reason, when reading fails.
std::optional<QByteArray> readContents(int fd, QString* error = nullptr);

// The value as a property list holds it: int, uint, long long -> qint64; float -> double;
// QUrl -> QString; QStringList and other lists -> QVariantList; QVariantHash -> QVariantMap;
// QDate -> QDateTime at midnight UTC; QDateTime -> UTC, milliseconds. Values that have no
// property-list form (and null QVariants) are nullopt; inside containers they are left out
// with a log entry.
std::optional<QVariant> canonical(const QVariant& value);

// Serialises a value (converted as canonical() does). Returns an empty array when the value
// itself has no property-list form.
QByteArray writeBinary(const QVariant& value);
QByteArray writeXml(const QVariant& value);

// Writes data to path atomically: a temporary file in the same folder, fsync, rename over the
// target, fsync of the folder. An existing target keeps its permission bits; a new file gets
// 0666 less the umask.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// Whether a value is a number as property lists carry them: an integer, a real or a Boolean.
bool isNumber(const QVariant& value);
// An array whose every element is a string, as a string list; none for anything else.
std::optional<QStringList> stringList(const QVariant& value);

} // namespace lodrin::plist
