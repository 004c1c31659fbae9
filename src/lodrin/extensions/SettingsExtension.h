#pragma once
// The record of one settings extension: identifier, bundle, name, icon and attributes.
//
// Attributes: the identity's attributes dictionary holds the settings attributes under
// "SettingsExtensionAttributes". The typed attributes live in that same dictionary under the names of
// the Attribute cases ("hasPersonalities", "providesAvailabilityCheck", "providesSidebarItems",
// "urlSchemes", "allowsXKelvanePravellURLScheme", "searchTermsFileName").
//
// Every attribute of every extension is read by attributeAs<T>(): the declared value converted to
// the wanted type, or nothing when it is of another type:
//   bool     a Boolean, or a number (true when not zero)
//   qint64   an integer, a Boolean (0 or 1), or a double without fraction
//   double   a number or a Boolean
//   QString  a string
//   QStringList  a list whose elements are all strings (one other element fails the whole list)
//   SceneDescriptions  a dictionary of dictionaries whose values are all strings (fails as a whole)
//   QList<QVariantMap>  a list whose elements are all dictionaries (fails as a whole)
//   QVariantMap  a dictionary
//   QVariantList, QByteArray, QVariant  as declared
// A record is a cheap, shareable value; it is safe to use from any thread.
#include "lodrin/extensions/ExtensionQuery.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace lodrin::extensions {

using SceneDescriptions = QMap<QString, QMap<QString, QString>>;

template <class T> std::optional<T> attributeAs(const QVariant& value);
template <> std::optional<bool> attributeAs<bool>(const QVariant& value);
template <> std::optional<qint64> attributeAs<qint64>(const QVariant& value);
template <> std::optional<double> attributeAs<double>(const QVariant& value);
template <> std::optional<QString> attributeAs<QString>(const QVariant& value);
template <> std::optional<QStringList> attributeAs<QStringList>(const QVariant& value);
template <> std::optional<SceneDescriptions> attributeAs<SceneDescriptions>(const QVariant& value);
template <> std::optional<QList<QVariantMap>> attributeAs<QList<QVariantMap>>(const QVariant& value);
template <> std::optional<QVariantList> attributeAs<QVariantList>(const QVariant& value);
template <> std::optional<QVariantMap> attributeAs<QVariantMap>(const QVariant& value);
template <> std::optional<QByteArray> attributeAs<QByteArray>(const QVariant& value);
template <> std::optional<QVariant> attributeAs<QVariant>(const QVariant& value);

class SettingsExtension {
public:
    // The settings extension point.
    static constexpr const char* UIExtensionPointIdentifier = "com.kelvane.Settings.extension.ui";
    // The key of the settings attributes in the identity's attributes dictionary.
    static constexpr const char* SettingsAttributesKey = "SettingsExtensionAttributes";

    enum class Attribute {
        hasPersonalities,
        providesAvailabilityCheck,
        providesSidebarItems,
        urlSchemes,
        allowsXKelvanePravellURLScheme,
        searchTermsFileName,
    };
    static QString attributeKey(Attribute attribute);

    explicit SettingsExtension(const ExtensionIdentity& identity);
    // A record made straight from a bundle folder (a real path), without a query. None, with the
    // reason, when the bundle cannot be opened or serves another extension point.
    static std::optional<SettingsExtension> fromBundlePath(const QString& path, QString* error = nullptr);

    const QString& id() const { return m_data->id; }
    // The bundle, when the record has one.
    const std::shared_ptr<const ExtensionBundle>& bundle() const { return m_data->bundle; }
    // The localized display name, else the name; the identifier without a bundle.
    QString name() const;
    // The icon file, when the bundle names one that exists.
    std::optional<QString> iconPath() const;

    const QVariantMap& attributes() const { return m_data->attributes; }
    // The settings attributes; empty when absent or not a dictionary.
    const QVariantMap& settingsAttributes() const { return m_data->settingsAttributes; }

    template <class T> std::optional<T> attribute(const QString& key) const
    {
        auto it = m_data->settingsAttributes.constFind(key);
        if (it == m_data->settingsAttributes.constEnd()) return std::nullopt;
        return attributeAs<T>(*it);
    }
    template <class T> std::optional<T> attribute(Attribute which) const { return attribute<T>(attributeKey(which)); }

    // "SettingsExtension(<id>)"
    QString description() const;

    bool operator==(const SettingsExtension& other) const;

private:
    struct Data {
        QString id;
        std::shared_ptr<const ExtensionBundle> bundle;
        QVariantMap attributes;
        QVariantMap settingsAttributes;
    };
    std::shared_ptr<const Data> m_data;
};

} // namespace lodrin::extensions
