#pragma once
// Sidebar items that an extension publishes, its sidebar sections, and its availability.
#include <QByteArray>
#include <QCborValue>
#include <QList>
#include <QString>

#include <optional>

namespace lodrin::extensions {

// One entry that an extension publishes for the sidebar (a personality, or a row of its own sections).
struct SidebarItem {
    QString uuid;
    std::optional<QString> name;
    std::optional<QString> subtext;
    // The item's image as encoded image data (PNG, TIFF, SVG...), decoded by the user interface.
    std::optional<QByteArray> icon;
    std::optional<QString> iconTypeIdentifier;
    std::optional<qint64> badgeCount;

    bool operator==(const SidebarItem&) const = default;

    // "SidebarItem(uuid: U, name: N, subtext: S, iconTypeIdentifier: T, icon: 1234 bytes, badge: 2)";
    // absent fields are left out.
    QString description() const;

    QCborValue toCbor() const;
    // None when the value is not a map with a string "uuid" or a field has the wrong type.
    static std::optional<SidebarItem> fromCbor(const QCborValue& value);
};

// "[<item>, <item>]", the items' descriptions between brackets.
QString describe(const QList<SidebarItem>& items);

QCborValue toCbor(const QList<SidebarItem>& items);
// None when the value is not an array or one element is not an item.
std::optional<QList<SidebarItem>> sidebarItemsFromCbor(const QCborValue& value);

// A group of sidebar items with an optional label.
struct SidebarSection {
    std::optional<QString> label;
    QList<SidebarItem> items;

    bool operator==(const SidebarSection&) const = default;

    QCborValue toCbor() const;
    static std::optional<SidebarSection> fromCbor(const QCborValue& value);
};

QCborValue toCbor(const QList<SidebarSection>& sections);
std::optional<QList<SidebarSection>> sidebarSectionsFromCbor(const QCborValue& value);

// Whether an extension can be offered on this computer. Callers tell the values apart by position:
// 1 available, 3 not available. Values outside 0...3 can arrive from an extension and are kept as they
// came, so that the caller can log and ignore them.
enum class AvailabilityType : int {
    notDetermined = 0,
    available = 1,
    temporarilyUnavailable = 2,
    unavailable = 3,
};

// "notDetermined", "available", "temporarilyUnavailable", "unavailable", or "AvailabilityType(<n>)".
QString describe(AvailabilityType value);

} // namespace lodrin::extensions
