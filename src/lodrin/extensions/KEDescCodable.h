#pragma once
// A copyable, serialisable wrapper of an inter-application event descriptor. It owns a copy of the
// descriptor's type and data, so the descriptor it was made from may go right after wrapping.
#include <QByteArray>
#include <QCborValue>

#include <cstdint>
#include <optional>

namespace lodrin::extensions {

class KEDescCodable {
public:
    // The raw form of a descriptor: its four-character type code and its data.
    struct RawDescriptor {
        std::uint32_t descriptorType = 0;
        QByteArray data;
        bool operator==(const RawDescriptor&) const = default;
    };

    // The largest descriptor data that can be wrapped.
    static constexpr qsizetype maximumDataSize = 16 * 1024 * 1024;

    // Fails for a null descriptor or one whose data is too large.
    static std::optional<KEDescCodable> make(const RawDescriptor* descriptor);

    const RawDescriptor& rawDescriptor() const { return m_descriptor; }

    bool operator==(const KEDescCodable&) const = default;

    // A self-contained encoding: decode(encoded()) gives an equal wrapper.
    QByteArray encoded() const;
    static std::optional<KEDescCodable> decode(const QByteArray& encoded);

    QCborValue toCbor() const;
    static std::optional<KEDescCodable> fromCbor(const QCborValue& value);

private:
    explicit KEDescCodable(RawDescriptor descriptor)
        : m_descriptor(std::move(descriptor))
    {
    }

    RawDescriptor m_descriptor;
};

} // namespace lodrin::extensions
