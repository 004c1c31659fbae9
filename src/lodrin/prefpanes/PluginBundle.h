#pragma once
// The platform bundle of a legacy pane: the bundle folder, its manifest ("Info.plist"), its
// localized manifest and its executable. The manifest's keys are listed in
// lodrin/sdk/prefpane/PrefPane.h.
//
// Opening a bundle reads files only; it never loads or runs the executable.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace lodrin::prefpanes {

inline constexpr char kManifestFileName[] = "Info.plist";
inline constexpr char kLocalizedManifestFileName[] = "InfoPlist.strings";

class PluginBundle {
public:
    // Opens the bundle folder at a real path. None, with the reason in `error`, when the folder or its
    // manifest is missing, or the manifest is no dictionary or has no LDBundleIdentifier string.
    // The localized manifest is looked for in `languages` order ("de_CH", "de-CH" and "de" for
    // "de-CH"), then in "en" and "Base"; an empty list means the system's user-interface languages.
    static std::shared_ptr<PluginBundle> open(
        const QString& realPath, QString* error = nullptr, const QStringList& languages = {});

    // The canonical real path of the bundle folder.
    const QString& bundlePath() const { return m_path; }
    const QString& bundleIdentifier() const { return m_identifier; }

    // The manifest as read.
    const QVariantMap& infoDictionary() const { return m_info; }
    // The manifest with the entries of the localized manifest (strings only) laid over it.
    const QVariantMap& localizedInfoDictionary() const { return m_localizedInfo; }
    // The localization in use ("de", "en", ...), empty when there is none.
    const QString& localization() const { return m_localization; }
    // A value of the localized manifest, none when absent.
    std::optional<QVariant> objectForInfoDictionaryKey(const QString& key) const;

    // The executable's real path: LDBundleExecutable resolved inside the bundle. None when the key is
    // absent or not a string, or when the name is absolute, contains "..", or resolves (through
    // symbolic links) outside the bundle; executableError() tells which.
    const std::optional<QString>& executablePath() const { return m_executable; }
    const QString& executableError() const { return m_executableError; }

    // The ELF machine of the executable (EM_X86_64, ...) when this process can load its class and
    // machine; 0 when it cannot, or when there is no readable executable. Read at every call.
    int _preferredExecutableArchitecture() const;

    // The real path of a file in "Resources/", none when it does not exist or lies outside the bundle.
    std::optional<QString> pathForResource(const QString& name) const;

private:
    PluginBundle() = default;

    QString m_path;
    QString m_identifier;
    QVariantMap m_info;
    QVariantMap m_localizedInfo;
    QString m_localization;
    std::optional<QString> m_executable;
    QString m_executableError;
};

// Resolves a file named by a manifest inside a bundle folder (canonical real path): none, with the
// reason, for an absolute name, a ".." component, or a name that resolves outside the bundle.
std::optional<QString> resolveInsideBundle(const QString& bundlePath, const QString& name, QString* error);

} // namespace lodrin::prefpanes
