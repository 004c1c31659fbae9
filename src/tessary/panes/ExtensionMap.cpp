/*
 * Answers which pane opens a file, from a dictionary loaded at construction, and which extension
 * replaced a legacy pane, from two tables filled at run time. The dictionary is const and is read
 * without locking, while the tables share one mutex. File lookups go through entry() and then test
 * the path against the entry's folders; the identifier found passes through redirectedBundleID
 * last.
 */
#include "ExtensionMap.h"

#include "AppResources.h"
#include "ExtensionAttributes.h"
#include "tessary/panes/shared/FeatureFlags.h"

#include "lodrin/core/plist/Plist.h"

namespace tessary {

namespace {

std::optional<QVariantMap> readDictionary(const QString& path)
{
    const auto value = lodrin::plist::readFile(path);
    // A file that parses but holds something other than a dictionary at its top is treated like an
    // unreadable one.
    if (!value || value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

// A leading "~" already is the Lodrin form of the user's home folder, which is how callers write a
// path below it, so the expanded folder is the folder as written.
QString expandTilde(const QString& folder)
{
    return folder;
}

} // namespace

ExtensionMap& ExtensionMap::shared()
{
    // The instance is created once, even with several threads calling, and is never deleted, so
    // references to it stay valid while other static objects are destroyed at exit.
    static ExtensionMap* instance
        = new ExtensionMap(appResourcePath(QStringLiteral("ExtensionDict"), QStringLiteral("xml")));
    return *instance;
}

ExtensionMap::ExtensionMap(const QString& resourcePath)
    : m_extensionDictMap(readDictionary(resourcePath))
{
}

ExtensionMap::ExtensionMap(std::optional<QVariantMap> extensionDict)
    : m_extensionDictMap(std::move(extensionDict))
{
}

QHash<QString, QString> ExtensionMap::legacyBundleIDMap() const
{
    // The copy is made under the lock, so the caller can iterate over it while registrations go
    // on.
    std::lock_guard lock(m_mutex);
    return m_legacyBundleIDMap;
}

QHash<QString, QString> ExtensionMap::legacyBundleNameMap() const
{
    std::lock_guard lock(m_mutex);
    return m_legacyBundleNameMap;
}

bool ExtensionMap::registerLegacyBundleID(const QString& legacyID, const QString& extensionID)
{
    std::lock_guard lock(m_mutex);
    // The check and the insertion share one lock, so of two threads registering the same key
    // exactly one gets true. Without the check, insert() would overwrite the earlier extension.
    if (m_legacyBundleIDMap.contains(legacyID)) return false;
    m_legacyBundleIDMap.insert(legacyID, extensionID);
    return true;
}

bool ExtensionMap::registerLegacyBundleName(const QString& bundleName, const QString& extensionID)
{
    std::lock_guard lock(m_mutex);
    if (m_legacyBundleNameMap.contains(bundleName)) return false;
    m_legacyBundleNameMap.insert(bundleName, extensionID);
    return true;
}

std::optional<QString> ExtensionMap::extensionIDForLegacyBundleID(const QString& legacyID) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_legacyBundleIDMap.constFind(legacyID);
    if (it == m_legacyBundleIDMap.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> ExtensionMap::extensionIDForLegacyBundleName(const QString& bundleName) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_legacyBundleNameMap.constFind(bundleName);
    if (it == m_legacyBundleNameMap.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> ExtensionMap::extensionIDForLegacyBundleAt(const QString& path) const
{
    // Trailing slashes are dropped first, because a bundle is a folder and its path may end in
    // one. For "/a/Network.prefPane/" end goes from 20 to 19, the last slash before it is at 2,
    // and mid(3, 16) gives "Network.prefPane". The loop stops at 1, so "/" gives an empty name.
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return extensionIDForLegacyBundleName(path.mid(slash + 1, end - slash - 1));
}

std::optional<QVariantMap> ExtensionMap::entry(const QString& key) const
{
    if (!m_extensionDictMap) return std::nullopt;
    const auto it = m_extensionDictMap->constFind(key);
    // A key whose value is not a dictionary counts as absent, so callers can read fields without
    // checking the type.
    if (it == m_extensionDictMap->constEnd() || it->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return it->toMap();
}

std::optional<QString> ExtensionMap::extensionID(const QString& forFileExtension, const QString& path) const
{
    const auto e = entry(forFileExtension);
    if (!e) return std::nullopt;
    const auto bundleID = attributeValue<QString>(*e, QStringLiteral("bundleid"));
    if (!bundleID) return std::nullopt;
    // Decided before any folder is read, so an "openOnly" entry needs no install paths and the
    // path argument has no influence.
    if (attributeValue<bool>(*e, QStringLiteral("openOnly")).value_or(false)) return redirectedBundleID(*bundleID);

    const auto local = attributeValue<QString>(*e, QStringLiteral("localInstallPath"));
    if (!local) return std::nullopt;
    // Both sides must be in Lodrin form: "~/Library/Panes" matches "~/Library/Panes/A.prefPane",
    // but not the same file written with its real home folder.
    if (path.startsWith(expandTilde(*local))) return redirectedBundleID(*bundleID);

    const auto shared = attributeValue<QString>(*e, QStringLiteral("sharedInstallPath"));
    if (!shared) return std::nullopt;
    if (path.startsWith(*shared)) return redirectedBundleID(*bundleID);

    const auto system = attributeValue<QString>(*e, QStringLiteral("systemInstallPath"));
    if (!system) return std::nullopt;
    if (path.startsWith(*system)) return redirectedBundleID(*bundleID);
    return std::nullopt;
}

std::optional<ExtensionConfiguration> ExtensionMap::configuration(const QString& forFileExtension) const
{
    const auto e = entry(forFileExtension);
    if (!e) return std::nullopt;
    ExtensionConfiguration c;
    // Kept as written in the resource; a caller that wants the pane to open has to apply
    // redirectedBundleID itself, as extensionID does.
    c.bundleID = attributeValue<QString>(*e, QStringLiteral("bundleid"));
    c.localInstallPath = attributeValue<QString>(*e, QStringLiteral("localInstallPath"));
    c.sharedInstallPath = attributeValue<QString>(*e, QStringLiteral("sharedInstallPath"));
    c.systemInstallPath = attributeValue<QString>(*e, QStringLiteral("systemInstallPath"));
    c.moduleName = attributeValue<QString>(*e, QStringLiteral("moduleName"));
    c.openOnly = attributeValue<bool>(*e, QStringLiteral("openOnly")).value_or(false);
    return c;
}

const QHash<QString, QString>& ExtensionMap::redirectTable()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("com.kelvane.preference.desktopscreeneffect"),
            QStringLiteral("com.kelvane.Wallpaper-Settings.extension") },
        { QStringLiteral("com.kelvane.preference.network"), QStringLiteral("com.kelvane.Network-Settings.extension") },
        { QStringLiteral("com.kelvane.preferences.configurationprofiles"),
            QStringLiteral("com.kelvane.Profiles-Settings.extension") },
    };
    return table;
}

QString ExtensionMap::redirectedBundleID(const QString& bundleID)
{
    // Asked before the table is consulted, so a change of the switch takes effect at the next call
    // without rebuilding the map.
    if (!isEnabled(FeatureFlags::olvarin)) return bundleID;
    // A single lookup that falls back to its own argument: "com.kelvane.preference.network"
    // becomes "com.kelvane.Network-Settings.extension", and an identifier that is already an
    // extension's passes through unchanged.
    return redirectTable().value(bundleID, bundleID);
}

} // namespace tessary
