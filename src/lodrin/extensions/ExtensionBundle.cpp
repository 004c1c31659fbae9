/*
 * Opens an extension's folder, checks its manifest and executable, and finds its localized
 * strings, names and images. open() fills the manifest fields once and gives out a const object;
 * what the lookups work out later is kept in Lazy, which its mutex guards. Most lookups start from
 * preferredLocalizations(), which sets the order in which the ".lproj" folders are tried. File
 * lookups then go through pathForResource() to existingResource(), which accepts only regular
 * files inside the bundle. Cached files are not read again, so a change on disk needs a newly
 * opened bundle to show up.
 */
#include "lodrin/extensions/ExtensionBundle.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <sys/stat.h>
#include <unistd.h>

namespace lodrin::extensions {

// Results that const methods fill in on first use. The mutex cannot be locked twice by one thread,
// so a method must let go of it before it calls another one that locks. The pairs hold one entry
// each, made of the input and its result: a lookup with another input replaces the entry.
struct ExtensionBundle::Lazy {
    std::mutex mutex;
    std::optional<QStringList> localizations;
    // "<localization>/<table>" -> table, none when unreadable or missing.
    QHash<QString, std::optional<QVariantMap>> tables;
    // The icon's path for the localizations it was looked up in.
    std::optional<std::pair<QStringList, std::optional<QString>>> icon;
    // The preferred localizations for the languages they were worked out for, and the localized name
    // for the localizations it was read in: every list of the panes asks for them.
    std::optional<std::pair<QStringList, QStringList>> preferred;
    std::optional<std::pair<QStringList, QString>> name;
};

// Sets wrongType for a value of another type but does not clear it, so that one flag can collect
// the outcome of several calls. A missing key gives none and leaves the flag alone.
static std::optional<QString> optionalString(const QVariantMap& map, const char* key, bool* wrongType)
{
    auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd()) return std::nullopt;
    if (it->typeId() != QMetaType::QString) {
        *wrongType = true;
        return std::nullopt;
    }
    return it->toString();
}

// A relative path without "..", "." or empty components: what the manifest may name as executable.
static bool isSafeRelativePath(const QString& path)
{
    // A null character would end the path early once it reaches a C function such as stat().
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        // The empty part also catches a doubled or trailing slash: "bin/tool" passes, while "bin/"
        // splits into "bin" and "" and is refused.
        if (part.isEmpty() || part == QLatin1String("..") || part == QLatin1String(".")) return false;
    }
    return true;
}

// Gives null, with the reason in error when the caller passed one, unless every check succeeds.
// The bundle is filled in step by step, and the order matters: executablePath() needs m_path and
// m_executable to be set.
std::shared_ptr<const ExtensionBundle> ExtensionBundle::open(const QString& path, QString* error)
{
    auto fail = [error](const QString& reason) -> std::shared_ptr<const ExtensionBundle> {
        if (error) *error = reason;
        return nullptr;
    };
    // The resolved path becomes m_path, so that the later checks for being inside the bundle
    // compare resolved paths with each other.
    const QString canonical = lodrin::paths::resolve(path).value_or(QString());
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) return fail(QStringLiteral("no bundle folder"));

    QString readError;
    const std::optional<QVariant> root
        = lodrin::plist::readFile(canonical + QLatin1Char('/') + QLatin1String(manifest::FileName), &readError);
    if (!root) return fail(QStringLiteral("unreadable manifest: ") + readError);
    if (root->typeId() != QMetaType::QVariantMap) return fail(QStringLiteral("the manifest is not a dictionary"));

    std::shared_ptr<ExtensionBundle> bundle(new ExtensionBundle);
    bundle->m_path = canonical;
    bundle->m_info = root->toMap();
    const QVariantMap& info = bundle->m_info;

    // Shared by the string fields below and tested once after the last of them. A required field
    // of the wrong type fails earlier, as missing.
    bool wrongType = false;
    const std::optional<QString> identifier = optionalString(info, manifest::Identifier, &wrongType);
    if (!identifier || identifier->isEmpty())
        return fail(QStringLiteral("the manifest has no ") + QLatin1String(manifest::Identifier));
    bundle->m_identifier = *identifier;

    const std::optional<QString> executable = optionalString(info, manifest::Executable, &wrongType);
    if (!executable) return fail(QStringLiteral("the manifest has no ") + QLatin1String(manifest::Executable));
    if (!isSafeRelativePath(*executable))
        return fail(QStringLiteral("the executable \"%1\" is not a path inside the bundle").arg(*executable));
    bundle->m_executable = *executable;

    // A missing key gives an invalid QVariant, so this one type test covers both a missing entry
    // and one of another type.
    const QVariant extension = info.value(QLatin1String(manifest::Extension));
    if (extension.typeId() != QMetaType::QVariantMap)
        return fail(QStringLiteral("the manifest has no ") + QLatin1String(manifest::Extension) + " dictionary");
    const QVariantMap extensionMap = extension.toMap();
    const std::optional<QString> point = optionalString(extensionMap, manifest::ExtensionPointIdentifier, &wrongType);
    if (!point || point->isEmpty())
        return fail(QStringLiteral("the manifest has no ") + QLatin1String(manifest::ExtensionPointIdentifier));
    bundle->m_extensionPoint = *point;
    // Optional, unlike the extension dictionary around it: only a present value of another type is
    // an error.
    const QVariant attributes = extensionMap.value(QLatin1String(manifest::ExtensionAttributes));
    if (attributes.isValid()) {
        if (attributes.typeId() != QMetaType::QVariantMap)
            return fail(QLatin1String(manifest::ExtensionAttributes) + QStringLiteral(" is not a dictionary"));
        bundle->m_extensionAttributes = attributes.toMap();
    }

    // The folder's name without its suffix stands in for a missing name: "Sound.extension" loses
    // 10 characters and gives "Sound".
    QString folderName = QFileInfo(canonical).fileName();
    if (folderName.endsWith(QLatin1String(".extension"))) folderName.chop(int(qstrlen(".extension")));
    bundle->m_name = optionalString(info, manifest::Name, &wrongType).value_or(folderName);
    bundle->m_displayName = optionalString(info, manifest::DisplayName, &wrongType);
    bundle->m_version = optionalString(info, manifest::Version, &wrongType);
    bundle->m_iconFile = optionalString(info, manifest::IconFile, &wrongType);
    bundle->m_developmentRegion
        = optionalString(info, manifest::DevelopmentRegion, &wrongType).value_or(QStringLiteral("en"));
    // Needed because the fallbacks above hide a wrong type: a number as the name would otherwise
    // be replaced by the folder's name without an error.
    if (wrongType) return fail(QStringLiteral("a manifest value is not a string"));

    QString exeError;
    if (!bundle->executablePath(&exeError)) return fail(exeError);

    bundle->m_lodrinPath = lodrin::paths::toLodrinFromCanonical(canonical);
    // The localization lookups use m_lazy without testing it, so it has to be set before the
    // bundle is given out.
    bundle->m_lazy = std::make_shared<Lazy>();
    return bundle;
}

QString ExtensionBundle::description() const
{
    return QStringLiteral("ExtensionBundle %1 (%2)").arg(m_path, m_identifier);
}

// Looks at the disk on each call instead of keeping the answer from open(), so an executable that
// was removed or lost its permission since then is noticed.
std::optional<QString> ExtensionBundle::executablePath(QString* error) const
{
    auto fail = [error](const QString& reason) -> std::optional<QString> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (!isSafeRelativePath(m_executable))
        return fail(QStringLiteral("the executable \"%1\" is not a path inside the bundle").arg(m_executable));
    const std::optional<QString> resolved = lodrin::paths::resolve(m_path + QLatin1Char('/') + m_executable);
    if (!resolved) return fail(QStringLiteral("the executable \"%1\" does not exist").arg(m_executable));
    // The check of the text cannot tell where the path really leads, for example through a
    // symbolic link, so the resolved path is checked too.
    if (!lodrin::paths::isInside(*resolved, m_path) || *resolved == m_path)
        return fail(QStringLiteral("the executable \"%1\" resolves outside the bundle").arg(m_executable));
    const QByteArray native = QFile::encodeName(*resolved);
    struct stat st { };
    // A folder can pass the X_OK test as well, so the S_ISREG test is what refuses it.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(native.constData(), X_OK) != 0)
        return fail(QStringLiteral("the executable \"%1\" is not an executable file").arg(m_executable));
    return resolved;
}

QStringList ExtensionBundle::localizations() const
{
    // Held while the folder is read, so that only one thread does it. A caller must not hold the
    // mutex already.
    std::lock_guard lock(m_lazy->mutex);
    if (!m_lazy->localizations) {
        QStringList names = lodrin::paths::subfolders(resourcesPath(), QStringLiteral(".lproj"));
        // ".lproj" has 6 characters: "pt_BR.lproj" becomes "pt_BR".
        for (QString& name : names)
            name.chop(6);
        m_lazy->localizations = names;
    }
    return *m_lazy->localizations;
}

// The match is exact, including case: "German" gives "de", "german" gives none.
// normalizeLanguage() returns the codes unchanged, so they have to be in its own form, lower case
// with "_" as separator.
std::optional<QString> oldStyleLocalizationLanguage(const QString& name)
{
    static const QHash<QString, QString> codes {
        { QStringLiteral("English"), QStringLiteral("en") },
        { QStringLiteral("French"), QStringLiteral("fr") },
        { QStringLiteral("German"), QStringLiteral("de") },
        { QStringLiteral("Italian"), QStringLiteral("it") },
        { QStringLiteral("Japanese"), QStringLiteral("ja") },
        { QStringLiteral("Spanish"), QStringLiteral("es") },
        { QStringLiteral("Dutch"), QStringLiteral("nl") },
        { QStringLiteral("Portuguese"), QStringLiteral("pt") },
        { QStringLiteral("Swedish"), QStringLiteral("sv") },
        { QStringLiteral("Danish"), QStringLiteral("da") },
        { QStringLiteral("Finnish"), QStringLiteral("fi") },
        { QStringLiteral("Norwegian"), QStringLiteral("nb") },
        { QStringLiteral("Korean"), QStringLiteral("ko") },
        { QStringLiteral("Russian"), QStringLiteral("ru") },
        { QStringLiteral("Polish"), QStringLiteral("pl") },
    };
    const auto it = codes.constFind(name);
    if (it == codes.constEnd()) return std::nullopt;
    return *it;
}

// "pt-BR" and "pt_BR" compare equal; "pt" matches "pt_BR" as a second choice; an old-style name
// compares as its language.
static QString normalizeLanguage(QString language)
{
    // Has to come before the lower-casing, as the names in the table are capitalized.
    if (const std::optional<QString> code = oldStyleLocalizationLanguage(language)) return *code;
    language.replace(QLatin1Char('-'), QLatin1Char('_'));
    return language.toLower();
}

// Orders the bundle's localizations by the wanted languages. With "pt-BR" and "de" wanted and
// "German", "pt" and "pt_BR" available, the result is "pt_BR", "pt", "German". The development
// region and "Base" follow as fallbacks. A localization that matches none of these is left out, so
// the list can be empty.
QStringList ExtensionBundle::preferredLocalizations(const QStringList& languages) const
{
    // The cache is compared with this list and not with the argument, so a changed default locale
    // is noticed even when the caller passes no languages.
    const QStringList wanted = languages.isEmpty() ? QLocale().uiLanguages() : languages;
    {
        std::lock_guard lock(m_lazy->mutex);
        if (m_lazy->preferred && m_lazy->preferred->first == wanted) return m_lazy->preferred->second;
    }
    // Called without the lock, as localizations() takes it itself. Two threads may both work out
    // the list; the later one replaces the entry.
    const QStringList available = localizations();
    QStringList result;
    auto add = [&result](const QString& name) {
        // A language without a region matches both as itself and as its own base, and may match
        // the development region again.
        if (!result.contains(name)) result << name;
    };
    for (const QString& language : wanted) {
        const QString want = normalizeLanguage(language);
        for (const QString& name : available) {
            if (normalizeLanguage(name) == want) add(name);
        }
        // Only the first part counts as the base: "zh_hans_cn" gives "zh", so this entry does not
        // find "zh_Hans". In the same way "pt_BR" does not lead to "pt_PT".
        const QString base = want.section(QLatin1Char('_'), 0, 0);
        for (const QString& name : available) {
            if (normalizeLanguage(name) == base) add(name);
        }
    }
    for (const QString& name : available) {
        if (normalizeLanguage(name) == normalizeLanguage(m_developmentRegion)) add(name);
    }
    if (available.contains(QStringLiteral("Base"))) add(QStringLiteral("Base"));
    std::lock_guard lock(m_lazy->mutex);
    m_lazy->preferred.emplace(wanted, result);
    return result;
}

// Gives the resolved path, or none when the candidate is missing, leads out of the bundle or is
// not a regular file.
std::optional<QString> ExtensionBundle::existingResource(const QString& candidate) const
{
    const std::optional<QString> canonical = lodrin::paths::resolve(candidate);
    if (!canonical || !lodrin::paths::isInside(*canonical, m_path)) return std::nullopt;
    struct stat st { };
    if (::stat(QFile::encodeName(*canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return canonical;
}

std::optional<QString> ExtensionBundle::pathForResource(
    const QString& name, const QString& ext, const std::optional<QString>& localization) const
{
    if (!isSafeRelativePath(name)) return std::nullopt;
    const QString file = ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
    // A named localization is searched alone, without falling back to other languages or to the
    // unlocalized file.
    if (localization) {
        if (!isSafeRelativePath(*localization)) return std::nullopt;
        return existingResource(resourcesPath() + QLatin1Char('/') + *localization + QStringLiteral(".lproj/") + file);
    }
    return pathForResource(name, ext, preferredLocalizations());
}

std::optional<QString> ExtensionBundle::pathForResource(
    const QString& name, const QString& ext, const QStringList& order) const
{
    if (!isSafeRelativePath(name)) return std::nullopt;
    const QString file = ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
    // The names in the order are not checked here; existingResource() still refuses a path that
    // leaves the bundle.
    for (const QString& loc : order) {
        if (auto found = existingResource(resourcesPath() + QLatin1Char('/') + loc + QStringLiteral(".lproj/") + file))
            return found;
    }
    // The unlocalized file is the last choice, after all localizations in the order.
    return existingResource(resourcesPath() + QLatin1Char('/') + file);
}

std::optional<QVariantMap> ExtensionBundle::stringTable(const QString& localization, const QString& table) const
{
    const QString key = localization + QLatin1Char('/') + table;
    {
        std::lock_guard lock(m_lazy->mutex);
        // The iterator separates a table not looked up yet from one known to be missing, which is
        // stored as an empty optional and not searched for again.
        auto it = m_lazy->tables.constFind(key);
        if (it != m_lazy->tables.constEnd()) return *it;
    }
    std::optional<QVariantMap> result;
    if (auto file = pathForResource(table, QStringLiteral("strings"), localization)) {
        const std::optional<QVariant> value = lodrin::plist::readFile(*file);
        if (value && value->typeId() == QMetaType::QVariantMap) result = value->toMap();
    }
    // The file was read without the lock, so another thread may have stored the same table
    // meanwhile; insert() then replaces it.
    std::lock_guard lock(m_lazy->mutex);
    m_lazy->tables.insert(key, result);
    return result;
}

QString ExtensionBundle::localizedString(const QString& key, const QString& defaultValue, const QString& table,
    const std::optional<QString>& localization) const
{
    const QString tableName = table.isEmpty() ? QStringLiteral("Localizable") : table;
    // With a localization given, a key missing there goes straight to the default value; otherwise
    // the next preferred language is tried for each key.
    const QStringList order = localization ? QStringList { *localization } : preferredLocalizations();
    for (const QString& loc : order) {
        if (const std::optional<QVariantMap> strings = stringTable(loc, tableName)) {
            auto it = strings->constFind(key);
            if (it != strings->constEnd() && it->typeId() == QMetaType::QString) return it->toString();
        }
    }
    // Without a default the key itself is returned, so a missing translation still shows some
    // text.
    return defaultValue.isEmpty() ? key : defaultValue;
}

// Without a localized file the manifest is returned as it is; a file that exists but holds no
// readable dictionary gives none. In the merged result the localized values win over those of the
// manifest.
std::optional<QVariantMap> ExtensionBundle::localizedInfoDictionary(const QString& localization) const
{
    const std::optional<QString> file
        = pathForResource(QStringLiteral("InfoPlist"), QStringLiteral("strings"), localization);
    if (!file) return m_info;
    const std::optional<QVariantMap> strings = stringTable(localization, QStringLiteral("InfoPlist"));
    if (!strings) return std::nullopt;
    QVariantMap merged = m_info;
    for (auto it = strings->constBegin(); it != strings->constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

QString ExtensionBundle::localizedName() const
{
    const QStringList order = preferredLocalizations();
    {
        std::lock_guard lock(m_lazy->mutex);
        if (m_lazy->name && m_lazy->name->first == order) return m_lazy->name->second;
    }
    const QString name = [&] {
        // Language comes before key: a Name in the first language is taken before a DisplayName in
        // the second. Empty texts are passed over, and the manifest's own names come last.
        for (const QString& loc : order) {
            const std::optional<QVariantMap> strings = stringTable(loc, QStringLiteral("InfoPlist"));
            if (!strings) continue;
            for (const char* key : { manifest::DisplayName, manifest::Name }) {
                const QVariant v = strings->value(QLatin1String(key));
                if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) return v.toString();
            }
        }
        return m_displayName.value_or(m_name);
    }();
    std::lock_guard lock(m_lazy->mutex);
    m_lazy->name.emplace(order, name);
    return name;
}

std::optional<QString> ExtensionBundle::imagePath(const QString& name) const
{
    return imagePath(name, preferredLocalizations());
}

std::optional<QString> ExtensionBundle::imagePath(const QString& name, const QStringList& order) const
{
    static const QStringList extensions { QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("tiff"), QStringLiteral("ico") };
    // A name that already has a known suffix is first tried as it stands. If that fails, the loop
    // below still appends each suffix, so "icon.png" is also tried as "icon.png.png".
    if (extensions.contains(QFileInfo(name).suffix().toLower())) {
        if (auto found = pathForResource(name, {}, order)) return found;
    }
    // Format comes before language here: an unlocalized PNG is found before a localized SVG, as
    // each suffix goes through the whole order and the unlocalized folder.
    for (const QString& ext : extensions) {
        if (auto found = pathForResource(name, ext, order)) return found;
    }
    return std::nullopt;
}

std::optional<QString> ExtensionBundle::iconPath() const
{
    if (!m_iconFile) return std::nullopt;
    // Looked up once for the localizations in use, like the bundle's string tables: every list of the
    // panes asks for it.
    const QStringList order = preferredLocalizations();
    {
        std::lock_guard lock(m_lazy->mutex);
        if (m_lazy->icon && m_lazy->icon->first == order) return m_lazy->icon->second;
    }
    // Uses the order compared above instead of asking again, so that the stored path belongs to
    // the stored order. A missing icon is remembered too.
    const std::optional<QString> path = imagePath(*m_iconFile, order);
    std::lock_guard lock(m_lazy->mutex);
    m_lazy->icon.emplace(order, path);
    return path;
}

} // namespace lodrin::extensions
