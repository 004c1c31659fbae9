#include "ExtensionAttributes.h"

#include "lodrin/core/plist/Plist.h"

namespace tessary {

namespace {

bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

std::optional<QVariantList> asList(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList) return v.toList();
    if (v.typeId() == QMetaType::QStringList) return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> asMap(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
    if (v.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = v.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return std::nullopt;
}

} // namespace

template <> std::optional<bool> attributeAs<bool>(const QVariant& value)
{
    if (!lodrin::plist::isNumber(value)) return std::nullopt;
    if (value.typeId() == QMetaType::Double) return value.toDouble() != 0.0;
    return value.toLongLong() != 0 || value.toULongLong() != 0;
}

template <> std::optional<QString> attributeAs<QString>(const QVariant& value)
{
    if (!isString(value)) return std::nullopt;
    return value.toString();
}

template <> std::optional<QStringList> attributeAs<QStringList>(const QVariant& value)
{
    return lodrin::plist::stringList(value);
}

template <> std::optional<SceneDescriptions> attributeAs<SceneDescriptions>(const QVariant& value)
{
    const auto map = asMap(value);
    if (!map) return std::nullopt;
    SceneDescriptions out;
    for (auto it = map->cbegin(); it != map->cend(); ++it) {
        const auto description = asMap(it.value());
        if (!description) return std::nullopt;
        QMap<QString, QString> strings;
        for (auto d = description->cbegin(); d != description->cend(); ++d) {
            if (!isString(d.value())) return std::nullopt;
            strings.insert(d.key(), d.value().toString());
        }
        out.insert(it.key(), strings);
    }
    return out;
}

template <> std::optional<QList<QVariantMap>> attributeAs<QList<QVariantMap>>(const QVariant& value)
{
    const auto list = asList(value);
    if (!list) return std::nullopt;
    QList<QVariantMap> out;
    out.reserve(list->size());
    for (const QVariant& element : *list) {
        auto map = asMap(element);
        if (!map) return std::nullopt;
        out.append(std::move(*map));
    }
    return out;
}

template <> std::optional<QVariantMap> attributeAs<QVariantMap>(const QVariant& value)
{
    return asMap(value);
}

QVariantMap settingsAttributes(const QVariantMap& identityAttributes)
{
    const auto it = identityAttributes.constFind(QString::fromLatin1(attributeKeys::settingsExtensionAttributes));
    if (it == identityAttributes.constEnd()) return {};
    return asMap(*it).value_or(QVariantMap {});
}

bool isAttributeTrue(const QVariantMap& settingsAttributes, const QString& key)
{
    return attributeValue<bool>(settingsAttributes, key).value_or(false);
}

QStringList legacyIdentifiers(const QVariantMap& settingsAttributes, const QString& key)
{
    if (auto single = attributeValue<QString>(settingsAttributes, key)) return { *single };
    QStringList out;
    for (const QString& s : attributeValue<QStringList>(settingsAttributes, key).value_or(QStringList {}))
        if (!s.isEmpty()) out.append(s);
    return out;
}

bool allowsTerminationWhenModal(const QVariantMap& settingsAttributes)
{
    return attributeValue<QString>(
               settingsAttributes, QString::fromLatin1(attributeKeys::appTerminationWhenModalBehavior))
        != QStringLiteral("default");
}

} // namespace tessary
