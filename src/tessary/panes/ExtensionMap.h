#pragma once
// Which pane takes a file of a given kind, and which settings extensions replaced which legacy panes.
//
// The "ExtensionDict" resource of the application bundle (type "xml", a property-list dictionary) is
// keyed by lower-case file-name extension. Each value is a dictionary with these keys, all optional:
//
//   "bundleid"           string   the pane that handles such files (a legacy identifier is redirected,
//                                 see redirectedBundleID)
//   "openOnly"           Boolean  true: such files go to that pane wherever they lie
//   "localInstallPath"   string   folder of items installed for the current user; may begin with "~"
//   "sharedInstallPath"  string   folder of items installed for all users (no "~" expansion)
//   "systemInstallPath"  string   folder of the system's own items
//   "moduleName"         string   prefix of the localization keys of the installation's texts
//
// Folders and the paths compared with them are Lodrin paths ("/Library/...", "~/..."): callers turn a
// real path into one with lodrin::paths::toLodrin first. A path below the current user's home has the
// form "~/...", which is also the expanded form of a leading "~" in "localInstallPath".
//
// Besides the resource, the map holds two tables that the extension discovery fills while it runs:
// legacy pane identifiers and legacy pane bundle names, each leading to the identifier of the settings
// extension that replaces that legacy pane. The first registration of a key stays; later ones are
// ignored. Every member is thread-safe.
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace tessary {

// The typed copy of one "ExtensionDict" entry, without redirects or "~" expansion.
struct ExtensionConfiguration {
    std::optional<QString> bundleID;
    std::optional<QString> localInstallPath;
    std::optional<QString> sharedInstallPath;
    std::optional<QString> systemInstallPath;
    std::optional<QString> moduleName;
    bool openOnly = false;

    bool operator==(const ExtensionConfiguration&) const = default;
};

class ExtensionMap {
public:
    // The process's map over the application bundle's "ExtensionDict" resource, read once at first use.
    static ExtensionMap& shared();

    // A map over the property-list file at a real path; an unreadable file or one that does not hold
    // a dictionary gives a map that answers none to every lookup.
    explicit ExtensionMap(const QString& resourcePath);
    // A map over an already read dictionary (none: the resource was unreadable).
    explicit ExtensionMap(std::optional<QVariantMap> extensionDict);

    ExtensionMap(const ExtensionMap&) = delete;
    ExtensionMap& operator=(const ExtensionMap&) = delete;

    // The loaded resource, as read.
    const std::optional<QVariantMap>& extensionDictMap() const { return m_extensionDictMap; }

    // The run-time tables. register...() answers false (and changes nothing) when the key is already
    // registered, or when either string is empty.
    QHash<QString, QString> legacyBundleIDMap() const;
    QHash<QString, QString> legacyBundleNameMap() const;
    bool registerLegacyBundleID(const QString& legacyID, const QString& extensionID);
    bool registerLegacyBundleName(const QString& bundleName, const QString& extensionID);
    std::optional<QString> extensionIDForLegacyBundleID(const QString& legacyID) const;
    std::optional<QString> extensionIDForLegacyBundleName(const QString& bundleName) const;
    // The extension that replaces the legacy pane bundle at a path: bundle names are registered as
    // the bundle's file name ("Network.prefPane"), the last component of the path.
    std::optional<QString> extensionIDForLegacyBundleAt(const QString& path) const;

    // The pane that should open the file at a Lodrin path whose lower-case file-name extension is
    // given: the entry's redirected "bundleid" when the entry is "openOnly" or the path begins with
    // one of its folders. The folders are tested in the order local, shared, system; a missing
    // earlier folder ends the test. The test is a plain string prefix test (an empty folder matches
    // every path).
    std::optional<QString> extensionID(const QString& forFileExtension, const QString& path) const;

    // The entry of a lower-case file-name extension as a typed value.
    std::optional<ExtensionConfiguration> configuration(const QString& forFileExtension) const;

    // While the feature switch olvarin is on, the extension that replaces one of three legacy panes;
    // otherwise, and for any other identifier, the identifier unchanged. The switch is asked afresh
    // at every call.
    static QString redirectedBundleID(const QString& bundleID);
    // The fixed redirect table: legacy pane identifier to extension identifier.
    static const QHash<QString, QString>& redirectTable();

private:
    std::optional<QVariantMap> entry(const QString& key) const;

    const std::optional<QVariantMap> m_extensionDictMap;
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_legacyBundleIDMap;
    QHash<QString, QString> m_legacyBundleNameMap;
};

} // namespace tessary
