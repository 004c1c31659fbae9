/*
 * Reads a settings extension's attributes leniently: a missing or wrongly typed value turns into a
 * default instead of an error.
 */
#include "ExtensionAttributes.h"

namespace tessary {

QVariantMap settingsAttributes(const QVariantMap& identityAttributes)
{
    const auto it = identityAttributes.constFind(QString::fromLatin1(attributeKeys::settingsExtensionAttributes));
    if (it == identityAttributes.constEnd()) return {};
    return attributeAs<QVariantMap>(*it).value_or(QVariantMap {});
}

bool isAttributeTrue(const QVariantMap& settingsAttributes, const QString& key)
{
    return attributeValue<bool>(settingsAttributes, key).value_or(false);
}

QStringList legacyIdentifiers(const QVariantMap& settingsAttributes, const QString& key)
{
    // A single string returns at once, even an empty one, so the filter for empty strings below
    // applies to lists alone.
    if (auto single = attributeValue<QString>(settingsAttributes, key)) return { *single };
    QStringList out;
    for (const QString& s : attributeValue<QStringList>(settingsAttributes, key).value_or(QStringList {}))
        if (!s.isEmpty()) out.append(s);
    return out;
}

bool allowsTerminationWhenModal(const QVariantMap& settingsAttributes)
{
    // An absent value is an empty optional, which compares unequal to any string, so termination
    // is allowed by default.
    return attributeValue<QString>(
               settingsAttributes, QString::fromLatin1(attributeKeys::appTerminationWhenModalBehavior))
        != QStringLiteral("default");
}

} // namespace tessary
