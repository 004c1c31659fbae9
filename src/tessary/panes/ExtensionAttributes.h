#pragma once
// The attributes through which a settings extension describes itself.
//
// An extension identity's attributes dictionary holds the extension's settings attributes under
// "SettingsExtensionAttributes": a dictionary from key to property-list value. A value of another type
// than the one its key calls for counts as absent; nothing here logs or fails. The helpers here read
// through attributeAs<T>(), the one reader of extension attributes.
//
// Keys and the types they are read as:
//   "legacyBundleIdentifier"          string, or list of strings (see legacyIdentifiers)
//   "legacyPrefPaneBundleName"        string, or list of strings (see legacyIdentifiers)
//   "url_alias"                       list of strings
//   "scenes"                          dictionary: scene name to dictionary of strings
//                                     ("label", "iconTypeIdentifier", "image_asset")
//   "hosted_bundles"                  list of strings
//   "requiresKelvaneIDSignIn"         Boolean
//   "kelvaneIDSignIn.title"           string
//   "kelvaneIDSignIn.subtitle"        string
//   "AppTerminationWhenModalBehavior" string; only exactly "default" counts
//   "alt_name", "alt_icon_type"       string
//   "representations"                 list of dictionaries (see SettingsRepresentation.h)
// and the typed attributes "hasPersonalities", "providesAvailabilityCheck", "providesSidebarItems",
// "allowsXKelvanePravellURLScheme" (Boolean), "urlSchemes" (list of strings), "searchTermsFileName"
// (string).
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtension.h"

namespace tessary {

namespace attributeKeys {
inline constexpr const char* settingsExtensionAttributes = "SettingsExtensionAttributes";
inline constexpr const char* legacyBundleIdentifier = "legacyBundleIdentifier";
inline constexpr const char* legacyPrefPaneBundleName = "legacyPrefPaneBundleName";
inline constexpr const char* urlAlias = "url_alias";
inline constexpr const char* scenes = "scenes";
inline constexpr const char* hostedBundles = "hosted_bundles";
inline constexpr const char* requiresKelvaneIDSignIn = "requiresKelvaneIDSignIn";
inline constexpr const char* kelvaneIDSignInTitle = "kelvaneIDSignIn.title";
inline constexpr const char* kelvaneIDSignInSubtitle = "kelvaneIDSignIn.subtitle";
inline constexpr const char* appTerminationWhenModalBehavior = "AppTerminationWhenModalBehavior";
inline constexpr const char* altName = "alt_name";
inline constexpr const char* altIconType = "alt_icon_type";
inline constexpr const char* representations = "representations";
inline constexpr const char* hasPersonalities = "hasPersonalities";
inline constexpr const char* providesAvailabilityCheck = "providesAvailabilityCheck";
inline constexpr const char* providesSidebarItems = "providesSidebarItems";
inline constexpr const char* urlSchemes = "urlSchemes";
inline constexpr const char* allowsXKelvanePravellURLScheme = "allowsXKelvanePravellURLScheme";
inline constexpr const char* searchTermsFileName = "searchTermsFileName";
} // namespace attributeKeys

// Keys of one scene description.
namespace sceneKeys {
inline constexpr const char* label = "label";
inline constexpr const char* iconTypeIdentifier = "iconTypeIdentifier";
inline constexpr const char* imageAsset = "image_asset";
} // namespace sceneKeys

// Scene name to its description; attributes are read as the settings-extension library reads them
// (lodrin::extensions::attributeAs, SettingsExtension.h).
using lodrin::extensions::attributeAs;
using lodrin::extensions::SceneDescriptions;

// The settings attributes of an identity's attributes dictionary; empty when absent or not a dictionary.
QVariantMap settingsAttributes(const QVariantMap& identityAttributes);

// The value under a key of the settings attributes (given directly), converted; none when absent or
// of another type.
template <class T> std::optional<T> attributeValue(const QVariantMap& settingsAttributes, const QString& key)
{
    const auto it = settingsAttributes.constFind(key);
    if (it == settingsAttributes.constEnd()) return std::nullopt;
    return attributeAs<T>(*it);
}

// The lookup on an extension identity: its attributes dictionary's settings attributes, then the key.
template <class T> std::optional<T> settingsAttribute(const QVariantMap& identityAttributes, const QString& forKey)
{
    return attributeValue<T>(settingsAttributes(identityAttributes), forKey);
}

template <class T>
std::optional<T> settingsAttribute(const lodrin::extensions::ExtensionIdentity& identity, const QString& forKey)
{
    return settingsAttribute<T>(identity.attributes(), forKey);
}

// A Boolean attribute: true only when present and its Boolean value is true.
bool isAttributeTrue(const QVariantMap& settingsAttributes, const QString& key);

// "legacyBundleIdentifier" and "legacyPrefPaneBundleName": read as a string first (kept whatever it
// holds), and only when that gives nothing as a list of strings, without its empty strings. Empty
// when absent or of another type.
QStringList legacyIdentifiers(const QVariantMap& settingsAttributes, const QString& key);

// Whether the extension lets the application quit while a sheet of its pane is open: false only when
// "AppTerminationWhenModalBehavior" is exactly "default".
bool allowsTerminationWhenModal(const QVariantMap& settingsAttributes);

} // namespace tessary
