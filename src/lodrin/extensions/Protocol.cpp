/*
 * Encodes and decodes the messages exchanged with an extension, and names the capability a method
 * requires. A message becomes a CBOR map with one-letter keys, and a frame is that payload behind
 * a four-byte big-endian length. Incoming bytes go to FrameReader::append(), then next() is called
 * until it stops answering Frame, and each payload goes to decodePayload(). Between calls the
 * reader keeps its buffer and the offset up to which it was consumed.
 */
#include "lodrin/extensions/Protocol.h"

#include <QCborValue>
#include <QtEndian>

namespace lodrin::extensions::protocol {

// Several methods can share a capability, as the three hosting ones do, while messages to a hosted
// object are each their own capability. An unknown name gives an empty string.
QString capabilityForMethod(const QString& name)
{
    if (name == QLatin1String(method::GetSidebarItems)) return QString::fromLatin1(capability::SidebarItems);
    if (name == QLatin1String(method::IsAvailable)) return QString::fromLatin1(capability::Availability);
    if (name == QLatin1String(method::GetSidebarSections)) return QString::fromLatin1(capability::SidebarSections);
    if (name == QLatin1String(method::OpenURL)) return QString::fromLatin1(capability::OpenURL);
    if (name == QLatin1String(method::BeginHosting) || name == QLatin1String(method::EndHosting)
        || name == QLatin1String(method::PageAction))
        return QString::fromLatin1(capability::Hosting);
    static const char* const ownCapability[] = { method::RevealElementForKey, method::HandleOpenParameterWithKeDesc,
        method::OpenDocumentWithUrl, method::SetNavigationWithPath, method::PopNavigationStack, method::UndoLast,
        method::DidUnselect, method::UpdateWith };
    for (const char* m : ownCapability) {
        if (name == QLatin1String(m)) return name;
    }
    return {};
}

QByteArray encodePayload(const Message& message)
{
    QCborMap map;
    map.insert(QLatin1String("t"), message.type);
    // The test is for presence, so an id of 0 is still written. An empty name or body is left out
    // and decodes as empty again.
    if (message.id) map.insert(QLatin1String("i"), *message.id);
    if (!message.name.isEmpty()) map.insert(QLatin1String("n"), message.name);
    if (!message.body.isEmpty()) map.insert(QLatin1String("b"), message.body);
    return map.toCborValue().toCbor();
}

QByteArray frameWithPayload(const QByteArray& payload)
{
    QByteArray frame(4, Qt::Uninitialized);
    // A payload of 300 bytes gets the prefix 00 00 01 2C; the prefix does not count itself.
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

QByteArray encodeFrame(const Message& message)
{
    return frameWithPayload(encodePayload(message));
}

static std::optional<Message> fail(QString* error, const char* reason)
{
    if (error) *error = QString::fromLatin1(reason);
    return std::nullopt;
}

std::optional<Message> decodePayload(const QByteArray& payload, QString* error)
{
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(payload, &parseError);
    if (parseError.error != QCborError::NoError) return fail(error, "the payload is not CBOR");
    // The parser stops after the first complete value, so its offset shows whether anything
    // follows. A payload must hold exactly one value.
    if (parseError.offset != payload.size()) return fail(error, "the payload has trailing bytes");
    if (!value.isMap()) return fail(error, "the payload is not a map");
    const QCborMap map = value.toMap();
    Message message;
    const QCborValue t = map.value(QLatin1String("t"));
    if (!t.isString()) return fail(error, "the message has no type");
    message.type = t.toString();
    const QCborValue i = map.value(QLatin1String("i"));
    if (!i.isUndefined()) {
        if (!i.isInteger()) return fail(error, "the message id is not an integer");
        message.id = i.toInteger();
    }
    const QCborValue n = map.value(QLatin1String("n"));
    if (!n.isUndefined()) {
        if (!n.isString()) return fail(error, "the message name is not text");
        message.name = n.toString();
    }
    const QCborValue b = map.value(QLatin1String("b"));
    if (!b.isUndefined()) {
        if (!b.isMap()) return fail(error, "the message body is not a map");
        message.body = b.toMap();
    }
    return message;
}

void FrameReader::append(const char* data, qsizetype size)
{
    if (m_broken) return;
    // Drop what was consumed before growing the buffer.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        // Moving the unread rest only once at least half the buffer is consumed limits the
        // copying: with 60 of 100 bytes consumed, 40 are moved; with 40 consumed, the buffer just
        // grows.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(data, size);
}

FrameReader::Status FrameReader::next(QByteArray* payload, QString* error)
{
    if (m_broken) {
        if (error) *error = m_error;
        return Status::Error;
    }
    const qsizetype available = m_buffer.size() - m_offset;
    // The length prefix can arrive in pieces too. NeedMore consumes nothing, so the next call
    // starts again at the same frame.
    if (available < 4) return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // Checked before waiting for the body, so an oversized message is refused on its prefix alone
    // instead of being buffered first.
    if (length == 0 || length > m_maxMessageSize) {
        m_broken = true;
        m_error = length == 0
            ? QStringLiteral("empty message")
            : QStringLiteral("message of %1 bytes over the limit of %2 bytes").arg(length).arg(m_maxMessageSize);
        // After a refused length the start of the next frame is unknown. The reader therefore
        // drops its bytes, ignores later ones and repeats the same error.
        m_buffer.clear();
        m_offset = 0;
        if (error) *error = m_error;
        return Status::Error;
    }
    // At least 4 bytes are available here, so the subtraction cannot go negative. With length 6,
    // 10 available bytes are enough and 9 are not.
    if (available - 4 < static_cast<qsizetype>(length)) return Status::NeedMore;
    *payload = m_buffer.mid(m_offset + 4, length);
    m_offset += 4 + length;
    // With everything consumed the buffer starts afresh, so the next append() has nothing to move.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Status::Frame;
}

} // namespace lodrin::extensions::protocol
