#pragma once
// Helpers of the library's own encoders: optional fields of CBOR maps. Internal to the library.
#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>
#include <QStringList>

#include "lodrin/extensions/Protocol.h"

#include <optional>

namespace lodrin::extensions::cbor {

inline void putOptional(QCborMap& map, const char* key, const std::optional<QString>& v)
{
    if (v) map.insert(QLatin1String(key), *v);
}
inline void putOptional(QCborMap& map, const char* key, const std::optional<QByteArray>& v)
{
    if (v) map.insert(QLatin1String(key), *v);
}
inline void putOptional(QCborMap& map, const char* key, const std::optional<qint64>& v)
{
    if (v) map.insert(QLatin1String(key), *v);
}
inline void putOptional(QCborMap& map, const char* key, const std::optional<QStringList>& v)
{
    if (v) map.insert(QLatin1String(key), QCborArray::fromStringList(*v));
}

// Whether a decoded text is within the size the application takes.
inline bool isBoundedText(const QString& text)
{
    return text.size() <= protocol::limits::MaxTextLength;
}

// A list of texts; none when it has another element, more elements than `maxCount` or a text over
// the length limit.
inline std::optional<QStringList> stringList(
    const QCborValue& value, qsizetype maxCount = protocol::limits::MaxListCount)
{
    if (!value.isArray()) return std::nullopt;
    const QCborArray array = value.toArray();
    if (array.size() > maxCount) return std::nullopt;
    QStringList list;
    list.reserve(array.size());
    for (const QCborValue& element : array) {
        if (!element.isString()) return std::nullopt;
        list << element.toString();
        if (!isBoundedText(list.last())) return std::nullopt;
    }
    return list;
}

// Each getter answers false when the field is present with another type (or a text over the length
// limit); an absent field leaves the value empty and answers true.
inline bool getOptional(const QCborMap& map, const char* key, std::optional<QString>& out)
{
    const QCborValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return isBoundedText(*out);
}
inline bool getOptional(const QCborMap& map, const char* key, std::optional<QByteArray>& out)
{
    const QCborValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isByteArray()) return false;
    out = v.toByteArray();
    return true;
}
inline bool getOptional(const QCborMap& map, const char* key, std::optional<qint64>& out)
{
    const QCborValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isInteger()) return false;
    out = v.toInteger();
    return true;
}
inline bool getOptional(const QCborMap& map, const char* key, std::optional<QStringList>& out)
{
    const QCborValue v = map.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    out = stringList(v);
    return out.has_value();
}

} // namespace lodrin::extensions::cbor
