/*
 * Builds event values from typed descriptors and turns their codes into text for logs. The factory
 * functions choose the class and ID and pack URLs, files or pane identifiers as UTF-8 bytes, which
 * Descriptor::text() decodes again on the reading side. A list keeps its content in its items and
 * has no bytes, so text() and wrapped() give none for it.
 */
#include "lodrin/events/KEEvent.h"

#include <QStringDecoder>

namespace lodrin::events {

FourCharCode fourCharCode(const QString& text)
{
    // "GURL" gives 0x4755524C, and the shorter "AB" gives 0x00004142. A unit above 0xFF also adds
    // into the byte before it.
    FourCharCode result = 0;
    for (const QChar unit : text)
        result = (result << 8) + unit.unicode();
    return result;
}

QString typeText(FourCharCode code)
{
    QString out = QStringLiteral("'");
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = std::uint8_t((code >> shift) & 0xff);
        // The backslash is escaped too, so an escape cannot be confused with literal characters:
        // 0x00004142 becomes '\x00\x00AB'.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            out += QLatin1Char(char(byte));
        else
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('\'');
}

Descriptor::Descriptor(FourCharCode type, QByteArray data)
    : m_type(type)
    , m_data(std::move(data))
{
}

Descriptor Descriptor::list(QList<Descriptor> items)
{
    Descriptor d(code::list, {});
    d.m_items = std::move(items);
    return d;
}

Descriptor Descriptor::text(const QString& text)
{
    return Descriptor(code::utf8Text, text.toUtf8());
}

std::optional<QString> Descriptor::text() const
{
    if (isList()) return std::nullopt;
    // The bytes 'a', 'b', zero, 'c' give "ab"; what follows the zero is not even checked for valid
    // UTF-8.
    const qsizetype zero = m_data.indexOf('\0');
    const QByteArray bytes = zero < 0 ? m_data : m_data.left(zero);
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // Meaningful only after the result was stored in a QString, since decode() does its work in
    // that conversion.
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

std::optional<lodrin::extensions::KEDescCodable> Descriptor::wrapped() const
{
    if (isList()) return std::nullopt;
    const lodrin::extensions::KEDescCodable::RawDescriptor raw { m_type, m_data };
    return lodrin::extensions::KEDescCodable::make(&raw);
}

KEEvent KEEvent::openApplication(std::optional<Descriptor> propertyData)
{
    return { code::coreEvents, code::openApplication, std::nullopt, std::move(propertyData) };
}

KEEvent KEEvent::reopenApplication(std::optional<Descriptor> propertyData)
{
    return { code::coreEvents, code::reopenApplication, std::nullopt, std::move(propertyData) };
}

KEEvent KEEvent::getURL(const QString& url, std::optional<Descriptor> propertyData)
{
    // Class and ID are the same code here, unlike the core events above.
    return { code::getURL, code::getURL, Descriptor::text(url), std::move(propertyData) };
}

KEEvent KEEvent::openDocuments(const QStringList& fileURLs, std::optional<Descriptor> propertyData)
{
    QList<Descriptor> items;
    for (const QString& url : fileURLs)
        items.append(Descriptor(code::fileURL, url.toUtf8()));
    return { code::coreEvents, code::openDocuments, Descriptor::list(std::move(items)), std::move(propertyData) };
}

Descriptor KEEvent::paneData(const QString& identifier)
{
    return Descriptor(code::pane, identifier.toUtf8());
}

Descriptor KEEvent::paneData(const QString& identifier, const QByteArray& marker)
{
    return Descriptor::list({ paneData(identifier), Descriptor(code::trustedMarker, marker) });
}

Descriptor KEEvent::dockPaneData(const QString& identifier)
{
    // The second item has no bytes; its type alone marks the dock.
    return Descriptor::list({ paneData(identifier), Descriptor(code::dock, {}) });
}

QString KEEvent::description() const
{
    // Only types are written, so a URL event reads 'GURL' 'GURL' direct:'utf8' and the URL stays
    // out of the log.
    QString out = typeText(eventClass) + QLatin1Char(' ') + typeText(eventID);
    if (directObject) out += QStringLiteral(" direct:") + typeText(directObject->type());
    if (propertyData) out += QStringLiteral(" data:") + typeText(propertyData->type());
    return out;
}

} // namespace lodrin::events
