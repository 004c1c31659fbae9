/*
 * Holds the titles, anchor and keywords under which search finds a place in a pane, and converts
 * them to and from CBOR. Keywords form a list by position, each position mapping localizations to
 * words, so translations of one keyword share an index. The list order therefore has to survive
 * encoding.
 */
#include "lodrin/extensions/SettingsSearchItem.h"

#include "lodrin/extensions/CborFields.h"

namespace lodrin::extensions {

SettingsSearchItem::SettingsSearchItem(
    const QString& title, const QString& localization, std::optional<QString> searchAnchor, const QStringList& keywords)
    : m_searchAnchor(std::move(searchAnchor))
{
    m_titles.insert(localization, title);
    // Each keyword gets a position of its own: "sound" and "volume" given for "en" become two maps
    // with one entry each, not one map with two.
    for (const QString& keyword : keywords)
        m_keywords.append(QMap<QString, QString> { { localization, keyword } });
}

std::optional<QString> SettingsSearchItem::title(const QString& localization) const
{
    auto it = m_titles.constFind(localization);
    if (it == m_titles.constEnd()) return std::nullopt;
    return *it;
}

void SettingsSearchItem::setTitle(const QString& title, const QString& localization)
{
    m_titles.insert(localization, title);
}

void SettingsSearchItem::setKeyword(const QString& keyword, int index, const QString& localization)
{
    if (index < 0) return;
    // Fills the gap with empty maps: with one keyword stored, index 3 appends three maps, of which
    // positions 1 and 2 stay empty. Empty maps are encoded and decoded like others, so later
    // positions do not shift.
    while (m_keywords.size() <= index)
        m_keywords.append(QMap<QString, QString>());
    m_keywords[index].insert(localization, keyword);
}

static QCborMap stringMap(const QMap<QString, QString>& map)
{
    QCborMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// The reverse of the overload above; a single key or value that is not a string refuses the whole
// map.
static std::optional<QMap<QString, QString>> stringMap(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    QMap<QString, QString> out;
    const QCborMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString() || !it.value().isString()) return std::nullopt;
        out.insert(it.key().toString(), it.value().toString());
    }
    return out;
}

QCborValue SettingsSearchItem::toCbor() const
{
    QCborMap map;
    map.insert(QStringLiteral("titles"), stringMap(m_titles));
    cbor::putOptional(map, "anchor", m_searchAnchor);
    QCborArray keywords;
    for (const auto& keyword : m_keywords)
        keywords.append(stringMap(keyword));
    map.insert(QStringLiteral("keywords"), keywords);
    return map;
}

std::optional<SettingsSearchItem> SettingsSearchItem::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    SettingsSearchItem item;
    // Titles and keywords must both be present, even if empty, because an absent key is neither a
    // map nor an array. Only the anchor may be missing.
    std::optional<QMap<QString, QString>> titles = stringMap(map.value(QStringLiteral("titles")));
    if (!titles || !cbor::getOptional(map, "anchor", item.m_searchAnchor)) return std::nullopt;
    item.m_titles = std::move(*titles);
    const QCborValue keywords = map.value(QStringLiteral("keywords"));
    if (!keywords.isArray()) return std::nullopt;
    for (const QCborValue& keyword : keywords.toArray()) {
        std::optional<QMap<QString, QString>> entry = stringMap(keyword);
        if (!entry) return std::nullopt;
        item.m_keywords.append(std::move(*entry));
    }
    return item;
}

} // namespace lodrin::extensions
