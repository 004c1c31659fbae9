#pragma once
// An extension bundle: a folder "<Name>.extension" with a manifest, an executable and resources.
//
// Layout:
//   <Name>.extension/
//     Info.plist                      the manifest, a property list (XML or binary)
//     <executable>                    anywhere inside the bundle, named by the manifest
//     Resources/                      unlocalized resources: the icon, named images, other files
//     Resources/<lang>.lproj/         one folder per localization ("en", "de", "pt_BR", "Base"; the
//                                     old-style "English", "German", ... stand for "en", "de", ...)
//       <Table>.strings               a string table: a property-list dictionary of key -> string
//       InfoPlist.strings             localized manifest values ("LDBundleName", "LDBundleDisplayName")
//       <name>.searchTerms            the search-terms file named by the attribute searchTermsFileName
//
// Manifest keys:
//   "LDBundleIdentifier"        string, required, not empty
//   "LDBundleName"              string, optional; the folder name without ".extension" when absent
//   "LDBundleDisplayName"       string, optional
//   "LDBundleVersion"           string, optional
//   "LDBundleExecutable"        string, required: a path relative to the bundle folder, without "..",
//                               that resolves (symbolic links followed) to a file inside the bundle
//   "LDBundleIconFile"          string, optional: a resource of Resources/, with or without extension
//   "LDBundleDevelopmentRegion" string, optional, "en" when absent: the localization used last
//   "LDExtension"               dictionary, required:
//     "LDExtensionPointIdentifier"  string, required: the extension point the bundle serves
//     "LDExtensionAttributes"       dictionary, optional: the identity's attributes. Settings
//                                   extensions keep theirs under "SettingsExtensionAttributes".
//
// A bundle is immutable once opened except for lazily loaded string tables; it is safe to share
// between threads.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace lodrin::extensions {

namespace manifest {
inline constexpr const char* FileName = "Info.plist";
inline constexpr const char* Identifier = "LDBundleIdentifier";
inline constexpr const char* Name = "LDBundleName";
inline constexpr const char* DisplayName = "LDBundleDisplayName";
inline constexpr const char* Version = "LDBundleVersion";
inline constexpr const char* Executable = "LDBundleExecutable";
inline constexpr const char* IconFile = "LDBundleIconFile";
inline constexpr const char* DevelopmentRegion = "LDBundleDevelopmentRegion";
inline constexpr const char* Extension = "LDExtension";
inline constexpr const char* ExtensionPointIdentifier = "LDExtensionPointIdentifier";
inline constexpr const char* ExtensionAttributes = "LDExtensionAttributes";
} // namespace manifest

// The language code of a localization folder named in the old style, by the language's English name
// ("English" -> "en", "German" -> "de"); none for any other name. Bundle reading takes such a folder
// for that language.
std::optional<QString> oldStyleLocalizationLanguage(const QString& name);

class ExtensionBundle {
public:
    // Opens the bundle at a real path: reads and checks the manifest and the executable's place.
    // None, with the reason, when the manifest is missing or malformed or the executable is refused.
    static std::shared_ptr<const ExtensionBundle> open(const QString& path, QString* error = nullptr);

    // The canonical real path of the bundle folder, its file URL, and its Lodrin path (none when the
    // bundle lies outside the system root and the home).
    const QString& path() const { return m_path; }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }
    const std::optional<QString>& lodrinPath() const { return m_lodrinPath; }

    const QString& identifier() const { return m_identifier; }
    const QString& name() const { return m_name; }
    const std::optional<QString>& displayName() const { return m_displayName; }
    const std::optional<QString>& version() const { return m_version; }
    const QString& extensionPointIdentifier() const { return m_extensionPoint; }
    const QVariantMap& extensionAttributes() const { return m_extensionAttributes; }
    const QVariantMap& infoDictionary() const { return m_info; }
    // "ExtensionBundle <path> (<identifier>)"
    QString description() const;

    // The executable, checked again at every call: a canonical path of an executable file inside the
    // bundle, or none with the reason.
    std::optional<QString> executablePath(QString* error = nullptr) const;

    QString resourcesPath() const { return m_path + QStringLiteral("/Resources"); }

    // The localizations the bundle has (its "<lang>.lproj" folders), sorted by name.
    QStringList localizations() const;
    QString developmentLocalization() const { return m_developmentRegion; }
    // The bundle's localizations in the order to use for the given languages (BCP 47 or "pt_BR" forms;
    // the user's interface languages when empty), then the development localization, then "Base".
    QStringList preferredLocalizations(const QStringList& languages = {}) const;

    // A resource file "<name>.<ext>" (or "<name>" when ext is empty): in the localization's folder
    // when one is given; otherwise in the preferred localizations' folders, then in Resources/.
    std::optional<QString> pathForResource(
        const QString& name, const QString& ext, const std::optional<QString>& localization = std::nullopt) const;

    // A string of a table ("Localizable" when empty) in the localization (the preferred ones, in order,
    // when none is given); the default value, or the key when that is empty, when no table has it.
    QString localizedString(const QString& key, const QString& defaultValue = {}, const QString& table = {},
        const std::optional<QString>& localization = std::nullopt) const;

    // The manifest with the values of the localization's InfoPlist.strings laid over it; none when
    // that table exists but cannot be read. Without a table, the manifest itself.
    std::optional<QVariantMap> localizedInfoDictionary(const QString& localization) const;
    // The display name, else the name, localized for the preferred localizations.
    QString localizedName() const;

    // A named image in Resources/: "<name>" with the extension png, svg, jpg, jpeg, tiff or ico, or the
    // name as given when it has one of them.
    std::optional<QString> imagePath(const QString& name) const;
    // The manifest's icon file, when it names one that exists (looked up once for the localizations in
    // use, as the string tables are read once).
    std::optional<QString> iconPath() const;

private:
    ExtensionBundle() = default;
    std::optional<QVariantMap> stringTable(const QString& localization, const QString& table) const;
    // A file of the bundle: its canonical path when it is a regular file whose path, links followed,
    // stays inside the bundle.
    std::optional<QString> existingResource(const QString& candidate) const;
    std::optional<QString> imagePath(const QString& name, const QStringList& order) const;
    // pathForResource() without a localization, over the given preferred localizations.
    std::optional<QString> pathForResource(const QString& name, const QString& ext, const QStringList& order) const;

    QString m_path;
    std::optional<QString> m_lodrinPath;
    QString m_identifier;
    QString m_name;
    std::optional<QString> m_displayName;
    std::optional<QString> m_version;
    QString m_executable;
    std::optional<QString> m_iconFile;
    QString m_developmentRegion;
    QString m_extensionPoint;
    QVariantMap m_extensionAttributes;
    QVariantMap m_info;

    struct Lazy;
    std::shared_ptr<Lazy> m_lazy;
};

} // namespace lodrin::extensions
