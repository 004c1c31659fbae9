/*
 * Orders, prints and serialises the navigation values an extension reports. Encoding leaves unset
 * optionals out, and decoding takes a missing key as none. Decoding fills the result field by
 * field and gives up at the first one it cannot read, so a caller gets a complete value or
 * nothing. A token's path goes through the path's own conversion, an array of strings.
 */
#include "lodrin/extensions/NavigationToken.h"

#include "lodrin/extensions/CborFields.h"

namespace lodrin::extensions {

// Compares component by component, and the length decides only when one path begins with the
// other. So /a/z comes before /b, settled by the first component, and /a/b before /a/b/c, because
// 2 is less than 3.
std::strong_ordering SettingsNavigationPath::operator<=>(const SettingsNavigationPath& other) const
{
    const qsizetype n = std::min(m_components.size(), other.m_components.size());
    for (qsizetype i = 0; i < n; ++i) {
        // The comparison is case-sensitive and gives 0 just for equal components, which keeps this
        // order consistent with operator==. Only the sign of the result carries meaning.
        const int c = m_components[i].compare(other.m_components[i]);
        if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return m_components.size() <=> other.m_components.size();
}

QString SettingsNavigationPath::description() const
{
    // A root path has no components and prints as "SettingsNavigationPath(/)".
    return QStringLiteral("SettingsNavigationPath(/") + m_components.join(QLatin1Char('/')) + QLatin1Char(')');
}

QCborValue SettingsNavigationPath::toCbor() const
{
    return QCborArray::fromStringList(m_components);
}

std::optional<SettingsNavigationPath> SettingsNavigationPath::fromCbor(const QCborValue& value)
{
    std::optional<QStringList> components = cbor::stringList(value);
    if (!components) return std::nullopt;
    return SettingsNavigationPath(std::move(*components));
}

QString NavigationToken::description() const
{
    // The three texts go into a single arg() call, so a title that itself contains "%2" is not
    // taken for a placeholder. A root path prints as "/", a missing one as "nil".
    return QStringLiteral("NavigationToken(title: %1, hasPushedContent: %2, path: %3)")
        .arg(title.value_or(QStringLiteral("nil")), hasPushedContent ? QStringLiteral("true") : QStringLiteral("false"),
            navigationPath ? QLatin1Char('/') + navigationPath->components().join(QLatin1Char('/'))
                           : QStringLiteral("nil"));
}

QCborValue NavigationToken::toCbor() const
{
    QCborMap map;
    cbor::putOptional(map, "title", title);
    map.insert(QStringLiteral("hasPushedContent"), hasPushedContent);
    // A root path is still written, as an empty array, which keeps it distinct from a token
    // without a path.
    if (navigationPath) map.insert(QStringLiteral("path"), navigationPath->toCbor());
    cbor::putOptional(map, "icon", icon);
    cbor::putOptional(map, "iconData", iconData);
    return map;
}

std::optional<NavigationToken> NavigationToken::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    NavigationToken token;
    if (!cbor::getOptional(map, "title", token.title)) return std::nullopt;
    const QCborValue pushed = map.value(QStringLiteral("hasPushedContent"));
    // A missing flag keeps the default false, but one of another type, such as the integer 1,
    // rejects the token.
    if (!pushed.isUndefined()) {
        if (!pushed.isBool()) return std::nullopt;
        token.hasPushedContent = pushed.toBool();
    }
    const QCborValue path = map.value(QStringLiteral("path"));
    if (!path.isUndefined()) {
        token.navigationPath = SettingsNavigationPath::fromCbor(path);
        if (!token.navigationPath) return std::nullopt;
    }
    if (!cbor::getOptional(map, "icon", token.icon) || !cbor::getOptional(map, "iconData", token.iconData))
        return std::nullopt;
    return token;
}

QCborValue TitlebarConfiguration::toCbor() const
{
    QCborMap map;
    cbor::putOptional(map, "title", title);
    cbor::putOptional(map, "subtitle", subtitle);
    cbor::putOptional(map, "imageSymbols", imageSymbols);
    cbor::putOptional(map, "imageLabels", imageLabels);
    return map;
}

std::optional<TitlebarConfiguration> TitlebarConfiguration::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    TitlebarConfiguration config;
    // The two image lists are read independently; their lengths are not compared here.
    if (!cbor::getOptional(map, "title", config.title) || !cbor::getOptional(map, "subtitle", config.subtitle)
        || !cbor::getOptional(map, "imageSymbols", config.imageSymbols)
        || !cbor::getOptional(map, "imageLabels", config.imageLabels))
        return std::nullopt;
    return config;
}

} // namespace lodrin::extensions
