#include "lodrin/extensions/SettingsExtension.h"

#include <cmath>

namespace lodrin::extensions {

namespace detail {

static bool isInteger(const QVariant& v)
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

template <> std::optional<bool> convertAttribute<bool>(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (isInteger(v)) return v.toLongLong() != 0;
    if (v.typeId() == QMetaType::Double) return v.toDouble() != 0.0;
    return std::nullopt;
}

template <> std::optional<qint64> convertAttribute<qint64>(const QVariant& v)
{
    if (isInteger(v)) return v.toLongLong();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e18) return static_cast<qint64>(d);
    }
    return std::nullopt;
}

template <> std::optional<double> convertAttribute<double>(const QVariant& v)
{
    if (v.typeId() == QMetaType::Double || isInteger(v)) return v.toDouble();
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

template <> std::optional<QString> convertAttribute<QString>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) return v.toString();
    return std::nullopt;
}

template <> std::optional<QStringList> convertAttribute<QStringList>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    for (const QVariant& element : v.toList()) {
        if (element.typeId() != QMetaType::QString) return std::nullopt;
        list << element.toString();
    }
    return list;
}

template <> std::optional<SceneDescriptions> convertAttribute<SceneDescriptions>(const QVariant& v)
{
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    SceneDescriptions scenes;
    const QVariantMap outer = v.toMap();
    for (auto it = outer.constBegin(); it != outer.constEnd(); ++it) {
        if (it->typeId() != QMetaType::QVariantMap) return std::nullopt;
        QMap<QString, QString> description;
        const QVariantMap inner = it->toMap();
        for (auto jt = inner.constBegin(); jt != inner.constEnd(); ++jt) {
            if (jt->typeId() != QMetaType::QString) return std::nullopt;
            description.insert(jt.key(), jt->toString());
        }
        scenes.insert(it.key(), description);
    }
    return scenes;
}

template <> std::optional<QVariantList> convertAttribute<QVariantList>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantList) return v.toList();
    return std::nullopt;
}

template <> std::optional<QVariantMap> convertAttribute<QVariantMap>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap) return v.toMap();
    return std::nullopt;
}

template <> std::optional<QByteArray> convertAttribute<QByteArray>(const QVariant& v)
{
    if (v.typeId() == QMetaType::QByteArray) return v.toByteArray();
    return std::nullopt;
}

template <> std::optional<QVariant> convertAttribute<QVariant>(const QVariant& v)
{
    return v;
}

} // namespace detail

QString SettingsExtension::attributeKey(Attribute attribute)
{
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
    const QVariant settings = data->attributes.value(QLatin1String(SettingsAttributesKey));
    if (settings.typeId() == QMetaType::QVariantMap) data->settingsAttributes = settings.toMap();
    m_data = std::move(data);
}

std::optional<SettingsExtension> SettingsExtension::fromBundlePath(const QString& path, QString* error)
{
    std::shared_ptr<const ExtensionBundle> bundle = ExtensionBundle::open(path, error);
    if (!bundle) return std::nullopt;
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

bool SettingsExtension::operator==(const SettingsExtension& other) const
{
    if (m_data == other.m_data) return true;
    const QString a = m_data->bundle ? m_data->bundle->path() : QString();
    const QString b = other.m_data->bundle ? other.m_data->bundle->path() : QString();
    return m_data->id == other.m_data->id && a == b;
}

} // namespace lodrin::extensions
