/*
 * Converts the cached sidebar rows to a binary property list and back, and computes the two values
 * that show whether a file still fits the system. The stamp decides whether a file is used at all;
 * the listing digest only tells whether its rows match the bundle folders. Decoding goes from the
 * root through the stamp to each item and ends at the first thing wrong, so a file is taken whole
 * or refused with a reason. The functions keep no state between calls.
 */
#include "CacheFile.h"

#include "tessary/panes/shared/FeatureFlags.h"

#include "lodrin/core/features/Features.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/System.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessary {

namespace {

// A null pointer means that the caller does not want the reason.
void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// Encoding and decoding share these keys. Renaming a required one makes existing files fail to
// decode; renaming an optional one silently loses its value, since unknown keys are ignored.
const QString kStamp = QStringLiteral("stamp");
const QString kItems = QStringLiteral("items");
const QString kListing = QStringLiteral("listing");
const QString kVersion = QStringLiteral("version");
const QString kOsVersion = QStringLiteral("osVersion");
const QString kLanguage = QStringLiteral("language");
const QString kFeatureflags = QStringLiteral("featureflags");
const QString kLabel = QStringLiteral("label");
const QString kSubLabel = QStringLiteral("subLabel");
const QString kIconTypeIdentifier = QStringLiteral("iconTypeIdentifier");
const QString kBundleIdentifier = QStringLiteral("bundleIdentifier");
const QString kUuid = QStringLiteral("uuid");
const QString kIconData = QStringLiteral("iconData");
const QString kFlexibleWidth = QStringLiteral("flexibleWidth");
const QString kIndex = QStringLiteral("index");

// These tests compare the stored type itself. QVariant would gladly convert, turning the number 5
// into the text "5", and a damaged file would pass.
bool isString(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}
bool isBool(const QVariant& v)
{
    return v.typeId() == QMetaType::Bool;
}
// Only a 64-bit integer passes, which is what encodeItem() stores for the qint64 index; a QVariant
// holding an int or a double fails.
bool isInteger(const QVariant& v)
{
    return v.typeId() == QMetaType::LongLong;
}
bool isMap(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

// A required string; none (with the reason) when missing or of another type.
std::optional<QString> requiredString(const QVariantMap& map, const QString& key, const QString& where, QString* error)
{
    // A missing key gives an invalid QVariant, which is not a string either, so one test covers
    // both cases.
    const QVariant v = map.value(key);
    if (!isString(v)) {
        setError(error, where + QStringLiteral(": \"") + key + QStringLiteral("\" is missing or not a string"));
        return std::nullopt;
    }
    return v.toString();
}

// An optional string: absent is fine, another type is not.
bool optionalString(const QVariantMap& map, const QString& key, std::optional<QString>* out)
{
    const auto it = map.constFind(key);
    // The target is left untouched, so the field of a fresh item stays empty.
    if (it == map.constEnd()) return true;
    if (!isString(*it)) return false;
    *out = it->toString();
    return true;
}

// Gives the complete item or none. The key serves only to name the item in the reason; the caller
// stores the result under it.
std::optional<CachedSidebarItem> decodeItem(const QString& key, const QVariant& value, QString* error)
{
    const QString where = QStringLiteral("item ") + key;
    if (!isMap(value)) {
        setError(error, where + QStringLiteral(" is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    CachedSidebarItem item;
    const auto label = requiredString(map, kLabel, where, error);
    if (!label) return std::nullopt;
    item.label = *label;
    // Only the types are checked. The index may have any value, because it is used for sorting and
    // not to address anything.
    if (!isBool(map.value(kFlexibleWidth)) || !isInteger(map.value(kIndex))) {
        setError(error, where + QStringLiteral(": \"flexibleWidth\" or \"index\" is missing or of the wrong type"));
        return std::nullopt;
    }
    item.flexibleWidth = map.value(kFlexibleWidth).toBool();
    item.index = map.value(kIndex).toLongLong();
    if (!optionalString(map, kSubLabel, &item.subLabel)
        || !optionalString(map, kIconTypeIdentifier, &item.iconTypeIdentifier)
        || !optionalString(map, kBundleIdentifier, &item.bundleIdentifier) || !optionalString(map, kUuid, &item.uuid)) {
        setError(error, where + QStringLiteral(": an optional text is of the wrong type"));
        return std::nullopt;
    }
    // Data that is present but empty is kept as such, and image() then gives a null image. Whether
    // the bytes are a real image is not examined here.
    if (const auto it = map.constFind(kIconData); it != map.constEnd()) {
        if (it->typeId() != QMetaType::QByteArray) {
            setError(error, where + QStringLiteral(": \"iconData\" is not data"));
            return std::nullopt;
        }
        item.iconData = it->toByteArray();
    }
    return item;
}

QVariantMap encodeItem(const CachedSidebarItem& item)
{
    // These three keys are written without condition because decodeItem() refuses an item that
    // lacks one of them. The optional ones follow only when set, so that absent and empty stay
    // distinct.
    QVariantMap map { { kLabel, item.label }, { kFlexibleWidth, item.flexibleWidth }, { kIndex, item.index } };
    if (item.subLabel) map.insert(kSubLabel, *item.subLabel);
    if (item.iconTypeIdentifier) map.insert(kIconTypeIdentifier, *item.iconTypeIdentifier);
    if (item.bundleIdentifier) map.insert(kBundleIdentifier, *item.bundleIdentifier);
    if (item.uuid) map.insert(kUuid, *item.uuid);
    if (item.iconData) map.insert(kIconData, *item.iconData);
    return map;
}

// Takes the first two parts: "12.8.1" gives "12-8" and "13" gives "13-0". An update that changes
// only the third part therefore keeps the cache valid.
QString osMajorMinor()
{
    const QStringList parts = lodrin::system::productVersion().split(QLatin1Char('.'));
    return parts.value(0, QStringLiteral("0")) + QLatin1Char('-') + parts.value(1, QStringLiteral("0"));
}

// Only the first language counts: going from "de, en" to "de, fr" leaves the stamp as it was.
QString preferredLanguage()
{
    const QVariant value = lodrin::prefs::Domain(lodrin::prefs::globalDomainName())
                               .layerValue(QStringLiteral("KelvaneLanguages"), lodrin::prefs::Layer::Global);
    const auto list = lodrin::plist::stringList(value);
    if (!list || list->isEmpty()) return QStringLiteral("en_US");
    return list->first();
}

// Describes a link itself, not what it points to. False covers a missing path as well as any other
// failure.
bool lstatPath(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

} // namespace

// Decodes anew at each call and keeps nothing; the image format is recognised from the data.
QImage CachedSidebarItem::image() const
{
    if (!iconData || iconData->isEmpty()) return QImage();
    return QImage::fromData(*iconData);
}

namespace sidebarcache {

CacheStamp currentStamp()
{
    CacheStamp stamp;
    stamp.version = QString::fromLatin1(formatVersion);
    stamp.osVersion = osMajorMinor();
    stamp.language = preferredLanguage();
    const auto& map = FFManager::shared().map();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The key carries domain and feature besides the map's own key, so a pane tied to a
        // different switch changes the stamp even when both switches have the same state. As the
        // whole map is compared, an added or removed switch does so too.
        const QString key = it.key() + QLatin1Char(':') + QString::fromLatin1(it->domain) + QLatin1Char('/')
            + QString::fromLatin1(it->feature);
        stamp.featureflags.insert(key, lodrin::features::isEnabled(it->domain, it->feature));
    }
    return stamp;
}

// Mirrors decodeRoot(): a required key added to one must be added to the other. The typed maps are
// rebuilt as QVariantMap, the dictionary type that decoding checks for.
QByteArray encode(const FullCache& cache)
{
    QVariantMap flags;
    for (auto it = cache.stamp.featureflags.cbegin(); it != cache.stamp.featureflags.cend(); ++it)
        flags.insert(it.key(), it.value());
    const QVariantMap stamp { { kVersion, cache.stamp.version }, { kOsVersion, cache.stamp.osVersion },
        { kLanguage, cache.stamp.language }, { kFeatureflags, flags } };
    QVariantMap items;
    for (auto it = cache.items.cbegin(); it != cache.items.cend(); ++it)
        items.insert(it.key(), encodeItem(it.value()));
    QVariantMap root { { kStamp, stamp }, { kItems, items } };
    // Without the key the file still decodes, but its rows are not taken to be current.
    if (cache.listing) root.insert(kListing, *cache.listing);
    return lodrin::plist::writeBinary(root);
}

namespace {

// Checks the outer shape first, then the stamp, then the items. It does not compare the stamp with
// the running system; that is left to the caller.
std::optional<FullCache> decodeRoot(const QByteArray& data, QString* error)
{
    QString parseError;
    const auto value = lodrin::plist::read(data, &parseError);
    if (!value) {
        setError(error, QStringLiteral("not a property list (") + parseError + QLatin1Char(')'));
        return std::nullopt;
    }
    if (!isMap(*value)) {
        setError(error, QStringLiteral("the root is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap root = value->toMap();
    if (!isMap(root.value(kStamp)) || !isMap(root.value(kItems))) {
        setError(error, QStringLiteral("\"stamp\" or \"items\" is missing or not a dictionary"));
        return std::nullopt;
    }
    FullCache cache;
    const QVariantMap stamp = root.value(kStamp).toMap();
    const QString where = QStringLiteral("stamp");
    const auto version = requiredString(stamp, kVersion, where, error);
    // Each string is looked up only if the one before was found, so the error names the first one
    // missing and testing language alone covers all three.
    const auto osVersion = version ? requiredString(stamp, kOsVersion, where, error) : std::nullopt;
    const auto language = osVersion ? requiredString(stamp, kLanguage, where, error) : std::nullopt;
    if (!language) return std::nullopt;
    if (!isMap(stamp.value(kFeatureflags))) {
        setError(error, QStringLiteral("stamp: \"featureflags\" is missing or not a dictionary"));
        return std::nullopt;
    }
    cache.stamp.version = *version;
    cache.stamp.osVersion = *osVersion;
    cache.stamp.language = *language;
    const QVariantMap flags = stamp.value(kFeatureflags).toMap();
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) {
        // A single switch of another type refuses the file, since the stamp could not be compared
        // reliably without it.
        if (!isBool(it.value())) {
            setError(error, QStringLiteral("stamp: feature switch ") + it.key() + QStringLiteral(" is not a Boolean"));
            return std::nullopt;
        }
        cache.stamp.featureflags.insert(it.key(), it.value().toBool());
    }
    const QVariantMap items = root.value(kItems).toMap();
    cache.items.reserve(items.size());
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        auto item = decodeItem(it.key(), it.value(), error);
        // One bad item gives up the whole cache instead of leaving a sidebar with gaps.
        if (!item) return std::nullopt;
        cache.items.insert(it.key(), std::move(*item));
    }
    // The listing is the one field whose wrong type is forgiven: it is treated as absent, which
    // costs the quick start but not the rows.
    if (const auto it = root.constFind(kListing); it != root.constEnd() && isString(*it))
        cache.listing = it->toString();
    return cache;
}

} // namespace

// Turns the collected reason into the error that the caller logs. The cache is moved out, not
// copied.
lodrin::Result<FullCache> decode(const QByteArray& data)
{
    QString error;
    auto cache = decodeRoot(data, &error);
    if (!cache) return lodrin::Error(QStringLiteral("sidebar cache"), 1, error);
    return std::move(*cache);
}

QString userCacheHome()
{
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    // A relative path is ignored in favour of the home folder. Cleaning drops a trailing slash, so
    // "/tmp/c/" becomes "/tmp/c" and the parts joined on later do not double it.
    if (!xdg.isEmpty() && xdg.startsWith('/')) return QDir::cleanPath(QFile::decodeName(xdg));
    return QDir::cleanPath(lodrin::paths::home() + QStringLiteral("/.cache"));
}

QString defaultFolder()
{
    return userCacheHome() + QLatin1Char('/') + QString::fromLatin1(containerName);
}

void removeStrayCopy(const QString& cacheHome)
{
    const QString path = cacheHome + QLatin1Char('/') + QString::fromLatin1(fileName);
    struct stat st { };
    // A link of this name is removed without touching its target, and a folder is left alone. A
    // failed removal is ignored, as nothing later depends on it.
    if (lstatPath(path, &st) && !S_ISDIR(st.st_mode)) ::unlink(QFile::encodeName(path).constData());
}

// Covers the entries directly inside each folder, not what lies deeper within them. The result
// changes when an entry is added, removed, renamed, replaced or touched, and also when the folders
// come in another order.
QString listingDigest(const QStringList& folders)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& folder : folders) {
        // The folder's path goes in before it is opened, so a folder that cannot be opened
        // contributes the same as an empty one.
        hash.addData(QFile::encodeName(folder));
        hash.addData(QByteArrayView("\n", 1));
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir) continue;
        struct Entry {
            QByteArray name;
            QByteArray stamp;
        };
        std::vector<Entry> entries;
        const int dfd = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            // Skips "." and ".." along with every hidden entry.
            if (e->d_name[0] == '.') continue;
            struct stat st { };
            // Looks the name up relative to the open folder and does not follow links. An entry
            // that has vanished since it was listed is left out.
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // A bundle replaced by another (a new inode) or changed in place (its times) changes the digest.
            const QByteArray stamp = QByteArray::number(quint64(st.st_ino)) + ' '
                + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec))
                + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.'
                + QByteArray::number(qint64(st.st_ctim.tv_nsec));
            entries.push_back({ QByteArray(e->d_name), stamp });
        }
        ::closedir(dir);
        // readdir() promises no order, so without sorting the same folder could give different
        // digests. Names are unique within a folder, so ties cannot arise.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& entry : entries) {
            hash.addData(entry.name);
            // The separators mark where a name ends and its stamp begins, so neighbouring fields
            // do not run together.
            hash.addData(QByteArrayView(" ", 1));
            hash.addData(entry.stamp);
            hash.addData(QByteArrayView("\n", 1));
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

// The order matters: the digest depends on it, and SidebarCache compares these lists to decide
// whether a read ahead can be used. Loader folders are converted to real paths because
// listingDigest() opens them directly.
QStringList bundleFolders()
{
    QStringList folders = lodrin::extensions::ExtensionQuery::defaultSearchLocations();
    for (const auto& folder : lodrin::prefpanes::LDPrefPanesCenter::searchFolders())
        folders.append(lodrin::paths::toReal(folder.lodrinPath));
    return folders;
}

} // namespace sidebarcache

} // namespace tessary
