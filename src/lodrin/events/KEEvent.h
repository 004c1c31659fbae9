#pragma once
// Inter-application events as values: an event class and ID (four-character codes), an optional
// direct object and optional property data, each a descriptor (a type code with its bytes, or a list
// of descriptors). Filled by the session bus interfaces and by the command line of a second start;
// read by the application's event handler.
//
// Copyable and free of the platform: a descriptor owns its bytes. What reaches a pane is wrapped as
// lodrin::extensions::KEDescCodable (wrapped()).
#include "lodrin/extensions/KEDescCodable.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace lodrin::events {

using FourCharCode = std::uint32_t;

// A code from its four characters, the first in the most significant byte.
constexpr FourCharCode fourCharCode(const char (&text)[5])
{
    return (FourCharCode(std::uint8_t(text[0])) << 24) | (FourCharCode(std::uint8_t(text[1])) << 16)
        | (FourCharCode(std::uint8_t(text[2])) << 8) | FourCharCode(std::uint8_t(text[3]));
}

// A code from a text: starting from 0, each UTF-16 unit in order shifts the code left by 8 bits and is
// added to it (so only the last four units count).
FourCharCode fourCharCode(const QString& text);

// The text form of a code: its four characters between apostrophes ("'aevt'"); bytes that are not
// printable ASCII are written as "\xNN".
QString typeText(FourCharCode code);

namespace code {
inline constexpr FourCharCode any = fourCharCode("****");
inline constexpr FourCharCode null = fourCharCode("null");
inline constexpr FourCharCode list = fourCharCode("list");
// UTF-8 text, and a file URL as text.
inline constexpr FourCharCode utf8Text = fourCharCode("utf8");
inline constexpr FourCharCode fileURL = fourCharCode("furl");
// Event classes and IDs.
inline constexpr FourCharCode coreEvents = fourCharCode("aevt");
inline constexpr FourCharCode openApplication = fourCharCode("oapp");
inline constexpr FourCharCode reopenApplication = fourCharCode("rapp");
inline constexpr FourCharCode openDocuments = fourCharCode("odoc");
inline constexpr FourCharCode getURL = fourCharCode("GURL");
// Property data: a pane identifier, the trusted marker, the dock as the origin.
inline constexpr FourCharCode pane = fourCharCode("pref");
inline constexpr FourCharCode trustedMarker = fourCharCode("ptru");
inline constexpr FourCharCode dock = fourCharCode("dock");
} // namespace code

class Descriptor {
public:
    // The null descriptor (type 'null', no data).
    Descriptor() = default;
    Descriptor(FourCharCode type, QByteArray data);
    static Descriptor list(QList<Descriptor> items);
    static Descriptor text(const QString& text);

    FourCharCode type() const { return m_type; }
    const QByteArray& data() const { return m_data; }
    bool isList() const { return m_type == code::list; }
    // The items of a list; empty for other types.
    const QList<Descriptor>& items() const { return m_items; }

    // The text a descriptor carries: its bytes up to the first zero byte, decoded as UTF-8; none when
    // they are not valid UTF-8 (and for a list).
    std::optional<QString> text() const;
    // The wrapper a pane receives; none for a list or data too large to wrap.
    std::optional<lodrin::extensions::KEDescCodable> wrapped() const;

    bool operator==(const Descriptor&) const = default;

private:
    FourCharCode m_type = code::null;
    QByteArray m_data;
    QList<Descriptor> m_items;
};

struct KEEvent {
    FourCharCode eventClass = 0;
    FourCharCode eventID = 0;
    std::optional<Descriptor> directObject;
    std::optional<Descriptor> propertyData;

    bool is(FourCharCode cls, FourCharCode id) const { return eventClass == cls && eventID == id; }
    bool operator==(const KEEvent&) const = default;

    // The open-application and reopen-application events, naming a pane when given property data.
    static KEEvent openApplication(std::optional<Descriptor> propertyData = std::nullopt);
    static KEEvent reopenApplication(std::optional<Descriptor> propertyData = std::nullopt);
    // A get-URL event whose direct object is the URL's text.
    static KEEvent getURL(const QString& url, std::optional<Descriptor> propertyData = std::nullopt);
    // An open-documents event whose direct object lists the files' URLs.
    static KEEvent openDocuments(const QStringList& fileURLs, std::optional<Descriptor> propertyData = std::nullopt);
    // Property data that names a pane, alone or with the trusted marker's bytes beside it.
    static Descriptor paneData(const QString& identifier);
    static Descriptor paneData(const QString& identifier, const QByteArray& marker);
    // Property data that names a pane chosen in the dock (a launcher's menu): the pane with the dock
    // beside it.
    static Descriptor dockPaneData(const QString& identifier);

    // "'aevt' 'odoc' direct:'list'" for logs (no contents).
    QString description() const;
};

} // namespace lodrin::events
