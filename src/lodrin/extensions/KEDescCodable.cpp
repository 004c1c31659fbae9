/*
 * Wraps descriptors and converts them to and from CBOR; wrapping and decoding both end in make(),
 * so no wrapper exceeds the size limit.
 */
#include "lodrin/extensions/KEDescCodable.h"

#include <QCborMap>

namespace lodrin::extensions {

std::optional<KEDescCodable> KEDescCodable::make(const RawDescriptor* descriptor)
{
    // The limit itself is allowed: 16777216 bytes pass, one more fails.
    if (!descriptor || descriptor->data.size() > maximumDataSize) return std::nullopt;
    return KEDescCodable(*descriptor);
}

QCborValue KEDescCodable::toCbor() const
{
    QCborMap map;
    // Widened to 64 bits so that codes with the top bit set stay positive: 0xFFFFFFFF is written
    // as 4294967295.
    map.insert(QStringLiteral("type"), static_cast<qint64>(m_descriptor.descriptorType));
    map.insert(QStringLiteral("data"), m_descriptor.data);
    return map;
}

std::optional<KEDescCodable> KEDescCodable::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue type = map.value(QStringLiteral("type"));
    const QCborValue data = map.value(QStringLiteral("data"));
    if (!type.isInteger() || !data.isByteArray()) return std::nullopt;
    const qint64 t = type.toInteger();
    // The range is checked before the cast below, which would otherwise cut 0x100000001 down to 1
    // and yield a different type.
    if (t < 0 || t > 0xFFFFFFFFll) return std::nullopt;
    RawDescriptor raw { static_cast<std::uint32_t>(t), data.toByteArray() };
    return make(&raw);
}

QByteArray KEDescCodable::encoded() const
{
    return toCbor().toCbor();
}

std::optional<KEDescCodable> KEDescCodable::decode(const QByteArray& encoded)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(encoded, &error);
    if (error.error != QCborError::NoError) return std::nullopt;
    return fromCbor(value);
}

} // namespace lodrin::extensions
