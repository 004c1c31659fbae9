/*
 * Turns sidebar items, sections and availability values into CBOR and log text, and rebuilds items
 * and sections from CBOR received from outside. Decoding runs from the outside in: a section list
 * decodes its sections, a section its item list, and that list its items. It is all or nothing, so
 * one bad element at any depth makes the outermost call return none and no partial list gets out.
 * Encoding follows the same nesting and has no failure result.
 */
#include "lodrin/extensions/SidebarItem.h"

#include "lodrin/extensions/CborFields.h"

#include <QCborArray>
#include <QCborMap>
#include <QStringList>

namespace lodrin::extensions {

QString SidebarItem::description() const
{
    QStringList parts { QStringLiteral("uuid: ") + uuid };
    if (name) parts << QStringLiteral("name: ") + *name;
    if (subtext) parts << QStringLiteral("subtext: ") + *subtext;
    if (iconTypeIdentifier) parts << QStringLiteral("iconTypeIdentifier: ") + *iconTypeIdentifier;
    // The icon is shown by its size alone, so encoded image data never lands in a log line.
    if (icon) parts << QStringLiteral("icon: %1 bytes").arg(icon->size());
    if (badgeCount) parts << QStringLiteral("badge: %1").arg(*badgeCount);
    return QStringLiteral("SidebarItem(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QCborValue SidebarItem::toCbor() const
{
    QCborMap map;
    map.insert(QStringLiteral("uuid"), uuid);
    cbor::putOptional(map, "name", name);
    cbor::putOptional(map, "subtext", subtext);
    cbor::putOptional(map, "icon", icon);
    cbor::putOptional(map, "iconTypeIdentifier", iconTypeIdentifier);
    cbor::putOptional(map, "badgeCount", badgeCount);
    return map;
}

std::optional<SidebarItem> SidebarItem::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    // A missing key yields an undefined value, which is no string, so an item without a uuid is
    // refused by the next check.
    const QCborValue uuid = map.value(QStringLiteral("uuid"));
    if (!uuid.isString() || !cbor::isBoundedText(uuid.toString())) return std::nullopt;
    SidebarItem item;
    item.uuid = uuid.toString();
    // The chain stops at the first field that fails; the fields already filled go away with the
    // local item.
    bool ok = cbor::getOptional(map, "name", item.name) && cbor::getOptional(map, "subtext", item.subtext)
        && cbor::getOptional(map, "icon", item.icon)
        && cbor::getOptional(map, "iconTypeIdentifier", item.iconTypeIdentifier)
        && cbor::getOptional(map, "badgeCount", item.badgeCount);
    if (!ok) return std::nullopt;
    return item;
}

QString describe(const QList<SidebarItem>& items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const SidebarItem& item : items)
        parts << item.description();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QCborValue toCbor(const QList<SidebarItem>& items)
{
    QCborArray array;
    for (const SidebarItem& item : items)
        array.append(item.toCbor());
    return array;
}

std::optional<QList<SidebarItem>> sidebarItemsFromCbor(const QCborValue& value)
{
    if (!value.isArray()) return std::nullopt;
    QList<SidebarItem> items;
    const QCborArray array = value.toArray();
    // The count is checked before reserve(), so the length of a received array cannot force a huge
    // allocation.
    if (array.size() > protocol::limits::MaxListCount) return std::nullopt;
    items.reserve(array.size());
    for (const QCborValue& element : array) {
        std::optional<SidebarItem> item = SidebarItem::fromCbor(element);
        if (!item) return std::nullopt;
        items.append(std::move(*item));
    }
    return items;
}

QCborValue SidebarSection::toCbor() const
{
    QCborMap map;
    cbor::putOptional(map, "label", label);
    // The qualification is needed: inside this member, a plain toCbor would find the member itself
    // and not the list overload of the namespace.
    map.insert(QStringLiteral("items"), extensions::toCbor(items));
    return map;
}

std::optional<SidebarSection> SidebarSection::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    SidebarSection section;
    if (!cbor::getOptional(map, "label", section.label)) return std::nullopt;
    // Unlike the label, "items" is required: a missing key is not an array and fails the decoding,
    // while an empty array gives a section without items.
    std::optional<QList<SidebarItem>> items = sidebarItemsFromCbor(map.value(QStringLiteral("items")));
    if (!items) return std::nullopt;
    section.items = std::move(*items);
    return section;
}

QCborValue toCbor(const QList<SidebarSection>& sections)
{
    QCborArray array;
    for (const SidebarSection& section : sections)
        array.append(section.toCbor());
    return array;
}

std::optional<QList<SidebarSection>> sidebarSectionsFromCbor(const QCborValue& value)
{
    // The limit holds for the number of sections here and again, separately, for the items inside
    // each section.
    if (!value.isArray() || value.toArray().size() > protocol::limits::MaxListCount) return std::nullopt;
    QList<SidebarSection> sections;
    for (const QCborValue& element : value.toArray()) {
        std::optional<SidebarSection> section = SidebarSection::fromCbor(element);
        if (!section) return std::nullopt;
        sections.append(std::move(*section));
    }
    return sections;
}

QString describe(AvailabilityType value)
{
    switch (value) {
    case AvailabilityType::notDetermined:
        return QStringLiteral("notDetermined");
    case AvailabilityType::available:
        return QStringLiteral("available");
    case AvailabilityType::temporarilyUnavailable:
        return QStringLiteral("temporarilyUnavailable");
    case AvailabilityType::unavailable:
        return QStringLiteral("unavailable");
    }
    // Reached for numbers without an enumerator, which the enum can hold because its underlying
    // type is int: 7 gives "AvailabilityType(7)". Keeping this outside the switch, with no default
    // label, lets compilers warn when a new enumerator is not handled.
    return QStringLiteral("AvailabilityType(%1)").arg(static_cast<int>(value));
}

} // namespace lodrin::extensions
