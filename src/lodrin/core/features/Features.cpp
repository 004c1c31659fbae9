/*
 * Answers whether a feature is on by looking it up in plist files, one per domain. isEnabled()
 * first rejects a domain that cannot serve as a plain file name, then asks the user's file if
 * overrides apply, then the system's; the first file that yields a boolean decides, and with none
 * the answer is false. Both lookups pass their parsed root to switchValue(), where an empty
 * optional means "no answer here", as distinct from an explicit false. Parsed system files stay in
 * a process-wide cache guarded by a mutex.
 */
#include "lodrin/core/features/Features.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/System.h"
#include "lodrin/core/system/Trust.h"

#include <QFileInfo>
#include <QHash>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace lodrin::features {

namespace {

const log::Logger& logger()
{
    static const auto* l = new log::Logger("org.lodrin.core", "features");
    return *l;
}

// The domain is pasted into a path, so a slash would let "../x" reach outside the switches folder,
// and a NUL could cut the name short in a system call.
bool isValidDomain(const QString& domain)
{
    return !domain.isEmpty() && domain != "." && domain != ".." && !domain.contains('/') && !domain.contains(QChar(0));
}

// The switch's value in one file's dictionary: none when the feature is absent or malformed.
std::optional<bool> switchValue(const QVariant& root, const QString& feature, const QString& path)
{
    if (root.typeId() != QMetaType::QVariantMap) {
        logger().write(log::Level::Error, "Feature switches %{public}s: not a dictionary", { path.toStdString() });
        return std::nullopt;
    }
    const QVariantMap switches = root.toMap();
    const auto it = switches.constFind(feature);
    if (it == switches.constEnd()) {
        return std::nullopt;
    }
    // Only a real boolean counts: an integer 1 falls through to the logged error and reads as no
    // value.
    if (it->typeId() == QMetaType::Bool) {
        return it->toBool();
    }
    if (it->typeId() == QMetaType::QVariantMap) {
        const QVariant enabled = it->toMap().value(QStringLiteral("Enabled"));
        if (enabled.typeId() == QMetaType::Bool) {
            return enabled.toBool();
        }
    }
    logger().write(log::Level::Error, "Feature switches %{public}s: %{public}s has no boolean value",
        { path.toStdString(), feature.toStdString() });
    return std::nullopt;
}

std::optional<bool> systemValue(const QString& domain, const QString& feature)
{
    const QString path = paths::toReal("/System/Library/FeatureFlags/Domain/" + domain + ".plist");
    const system::TrustedFile file = system::readTrustedFile(path);
    switch (file.status) {
    case system::TrustedFile::Status::Missing:
        return std::nullopt;
    case system::TrustedFile::Status::Untrusted:
        logger().write(log::Level::Error, "Ignoring untrusted feature switches %{public}s: %{public}s",
            { path.toStdString(), file.reason.toStdString() });
        return std::nullopt;
    case system::TrustedFile::Status::Unreadable:
        logger().write(log::Level::Error, "Cannot read feature switches %{public}s: %{public}s",
            { path.toStdString(), file.reason.toStdString() });
        return std::nullopt;
    case system::TrustedFile::Status::Ok:
        break;
    }
    // Asked for every pane: the file is parsed again only when its contents changed.
    static std::mutex mutex;
    static auto* parsed = new QHash<QString, std::pair<QByteArray, QVariant>>;
    {
        std::lock_guard lock(mutex);
        // The trust check comes before this lookup, so a cached entry is not used for a file that
        // now fails it. The lock also covers switchValue(), because `it` points into the hash,
        // which another thread's insert or clear would disturb.
        if (const auto it = parsed->constFind(path); it != parsed->constEnd() && it->first == file.data) {
            return switchValue(it->second, feature, path);
        }
    }
    QString error;
    const auto root = plist::read(file.data, &error);
    // Parsing ran without the lock, so two threads may parse the same file at once and the later
    // insert wins. A failed parse is not stored and is logged again at the next call.
    if (root) {
        std::lock_guard lock(mutex);
        if (parsed->size() >= 64) parsed->clear();
        parsed->insert(path, { file.data, *root });
    }
    if (!root) {
        logger().write(log::Level::Error, "Cannot parse feature switches %{public}s: %{public}s",
            { path.toStdString(), error.toStdString() });
        return std::nullopt;
    }
    return switchValue(*root, feature, path);
}

std::optional<bool> userValue(const QString& domain, const QString& feature)
{
    const QString path = paths::toReal("~/Library/Preferences/FeatureFlags/" + domain + ".plist");
    // Having no overrides is the normal case, so it must not end up as a logged read error.
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    QString error;
    const auto root = plist::readFile(path, &error);
    if (!root) {
        logger().write(log::Level::Error, "Cannot read feature switch overrides %{public}s: %{public}s",
            { path.toStdString(), error.toStdString() });
        return std::nullopt;
    }
    return switchValue(*root, feature, path);
}

} // namespace

bool isEnabled(const QString& domain, const QString& feature, bool allowUserOverrides)
{
    if (!isValidDomain(domain)) {
        logger().write(log::Level::Error, "Invalid feature switch domain %{public}s", { domain.toStdString() });
        return false;
    }
    if (allowUserOverrides) {
        // This tests whether a value is present, not whether it is true: an override of false
        // beats a system value of true, while a malformed override falls back on the system's.
        if (const auto value = userValue(domain, feature)) {
            return *value;
        }
    }
    return systemValue(domain, feature).value_or(false);
}

bool isEnabled(const QString& domain, const QString& feature)
{
    return isEnabled(domain, feature, system::isInternalBuild());
}

} // namespace lodrin::features
