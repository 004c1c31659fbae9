/*
 * Converts loosely typed attribute values into the C++ types callers ask for, and builds extension
 * records on top of that. The attributeAs specializations look at the type stored in the QVariant
 * first, because QVariant's own conversions are more lenient and would, for example, parse a
 * number out of a string. The container versions build on the QVariantMap one and give up at the
 * first element that does not fit. The constructor uses the same conversion to extract the
 * settings dictionary, which the attribute lookups then read. A record's data is filled in once
 * and afterwards shared as const between copies.
 */
#include "lodrin/extensions/SettingsExtension.h"

#include <cmath>

namespace lodrin::extensions {

namespace {

// Long and ULong have their own type ids in Qt even where they are as wide as LongLong, so they
// need their own cases. Smaller types such as short or char do not count as integers here.
bool isInteger(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

} // namespace

// Strings are refused whatever they say: 2 and 0.5 give true, 0.0 gives false, and the text "true"
// gives nothing.
template <> std::optional<bool> attributeAs<bool>(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (isInteger(v)) return v.toLongLong() != 0 || v.toULongLong() != 0;
    if (v.typeId() == QMetaType::Double) return v.toDouble() != 0.0;
    return std::nullopt;
}

template <> std::optional<qint64> attributeAs<qint64>(const QVariant& v)
{
    if (isInteger(v)) return v.toLongLong();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // Casting a double outside the qint64 range is undefined behaviour, so the bound of 9.0e18
        // stays a little under 2^63, about 9.22e18. NaN and infinities fail the first test. So 3.0
        // becomes 3, while 3.5 and 1e19 give nothing.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// Integers beyond 2^53 may be rounded, since a double cannot hold them all exactly.
template <> std::optional<double> attributeAs<double>(const QVariant& v)
{
    if (v.typeId() == QMetaType::Double || isInteger(v)) return v.toDouble();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

template <> std::optional<QString> attributeAs<QString>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) return v.toString();
    return std::nullopt;
}

template <> std::optional<QStringList> attributeAs<QStringList>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    // A generic list takes the slower path below, which checks each element. An empty one passes
    // and gives an empty string list, not nothing.
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    for (const QVariant& element : v.toList()) {
        if (element.typeId() != QMetaType::QString) return std::nullopt;
        list << element.toString();
    }
    return list;
}

template <> std::optional<QVariantMap> attributeAs<QVariantMap>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
    // A hash is accepted as a dictionary too and is copied into a map, which orders the entries by
    // key. The scene and list conversions go through this function, so they accept hashes at their
    // inner levels as well.
    if (v.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = v.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return std::nullopt;
}

// For example, {"main": {"title": "A"}} converts, while {"main": {"title": 3}} gives nothing, even
// if other scenes in it are well formed.
template <> std::optional<SceneDescriptions> attributeAs<SceneDescriptions>(const QVariant& v)
{
    const auto outer = attributeAs<QVariantMap>(v);
    if (!outer) return std::nullopt;
    SceneDescriptions scenes;
    for (auto it = outer->constBegin(); it != outer->constEnd(); ++it) {
        const auto inner = attributeAs<QVariantMap>(*it);
        if (!inner) return std::nullopt;
        QMap<QString, QString> description;
        for (auto jt = inner->constBegin(); jt != inner->constEnd(); ++jt) {
            if (jt->typeId() != QMetaType::QString) return std::nullopt;
            description.insert(jt.key(), jt->toString());
        }
        scenes.insert(it.key(), description);
    }
    return scenes;
}

template <> std::optional<QList<QVariantMap>> attributeAs<QList<QVariantMap>>(const QVariant& v)
{
    // A string list gets past this test but can only succeed when it is empty, giving an empty
    // result: its first string would fail the dictionary conversion below.
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return std::nullopt;
    QList<QVariantMap> maps;
    for (const QVariant& element : v.toList()) {
        auto map = attributeAs<QVariantMap>(element);
        if (!map) return std::nullopt;
        maps.append(std::move(*map));
    }
    return maps;
}

template <> std::optional<QVariantList> attributeAs<QVariantList>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList) return v.toList();
    return std::nullopt;
}

template <> std::optional<QByteArray> attributeAs<QByteArray>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    return std::nullopt;
}

// Succeeds for every input, an invalid QVariant included, so a caller can read a declared value
// without settling on a type.
template <> std::optional<QVariant> attributeAs<QVariant>(const QVariant& v)
{
    return v;
}

QString SettingsExtension::attributeKey(Attribute attribute)
{
    // Without a default case, compilers can warn when a new Attribute has no key here. A value
    // outside the enum falls through to the null string.
    switch (attribute) {
    case Attribute::hasPersonalities:
        return QStringLiteral("hasPersonalities");
    case Attribute::providesAvailabilityCheck:
        return QStringLiteral("providesAvailabilityCheck");
    case Attribute::providesSidebarItems:
        return QStringLiteral("providesSidebarItems");
    case Attribute::urlSchemes:
        return QStringLiteral("urlSchemes");
    case Attribute::allowsXKelvanePravellURLScheme:
        return QStringLiteral("allowsXKelvanePravellURLScheme");
    case Attribute::searchTermsFileName:
        return QStringLiteral("searchTermsFileName");
    }
    return {};
}

SettingsExtension::SettingsExtension(const ExtensionIdentity& identity)
{
    auto data = std::make_shared<Data>();
    data->id = identity.bundleIdentifier();
    data->bundle = identity.bundle();
    data->attributes = identity.attributes();
    // A missing key yields an invalid QVariant, which the conversion refuses, so absent and
    // wrongly typed settings both end up as an empty map and lookups need no extra check.
    data->settingsAttributes = attributeAs<QVariantMap>(data->attributes.value(QLatin1String(SettingsAttributesKey)))
                                   .value_or(QVariantMap());
    // From here on the data is reachable only as const, which is what lets copies of the record
    // share it without locking.
    m_data = std::move(data);
}

std::optional<SettingsExtension> SettingsExtension::fromBundlePath(const QString& path, QString* error)
{
    std::shared_ptr<const ExtensionBundle> bundle = ExtensionBundle::open(path, error);
    if (!bundle) return std::nullopt;
    // The identifier is checked before a record is made. In this branch the bundle did open, so
    // the reason has to be set here; for a failed open the error pointer was handed to open()
    // itself.
    if (bundle->extensionPointIdentifier() != QLatin1String(UIExtensionPointIdentifier)) {
        if (error) *error = QStringLiteral("the bundle serves another extension point");
        return std::nullopt;
    }
    return SettingsExtension(ExtensionIdentity(std::move(bundle)));
}

QString SettingsExtension::name() const
{
    return m_data->bundle ? m_data->bundle->localizedName() : m_data->id;
}

std::optional<QString> SettingsExtension::iconPath() const
{
    return m_data->bundle ? m_data->bundle->iconPath() : std::nullopt;
}

QString SettingsExtension::description() const
{
    return QStringLiteral("SettingsExtension(") + m_data->id + QLatin1Char(')');
}

// Copies share their data and compare equal at once. Otherwise the identifier and the bundle path
// decide, so the same identifier in two folders gives two different records. A record without a
// bundle counts as having an empty path, and attributes are not compared.
bool SettingsExtension::operator==(const SettingsExtension& other) const
{
    if (m_data == other.m_data) return true;
    const QString a = m_data->bundle ? m_data->bundle->path() : QString();
    const QString b = other.m_data->bundle ? other.m_data->bundle->path() : QString();
    return m_data->id == other.m_data->id && a == b;
}

} // namespace lodrin::extensions
