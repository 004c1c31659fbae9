#include "ExtensionDiscovery.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/security/Trust.h"

namespace tessary {

using lodrin::extensions::ExtensionIdentity;
using lodrin::extensions::SettingsExtension;

std::optional<SettingsExtension> admitExtension(const ExtensionIdentity& identity, bool allowDevelopment)
{
    auto& log = AppLog::shared();
    SettingsExtension record(identity);
    const QString& id = record.id();
    log.log(QStringLiteral("Found extension pref ") + id + QStringLiteral("..."));

    if (!record.bundle()) {
        log.error(id + QStringLiteral(" doesnt have bundle, ignoring"));
        return std::nullopt;
    }
    const std::optional<QString> lodrinPath = record.bundle()->lodrinPath();
    if (!lodrinPath || !lodrinPath->startsWith(QStringLiteral("/System/"))) {
        if (!allowDevelopment) {
            log.error(id + QStringLiteral(" is not on Root volume, ignoring"));
            return std::nullopt;
        }
        log.log(id + QStringLiteral(" is not on Root volume, allowing for development"));
    } else if (const auto trust = lodrin::security::isTrustedBundle(record.bundle()->path()); !trust) {
        log.error(id + QStringLiteral(" is not trusted, ignoring: ") + trust.reason);
        return std::nullopt;
    }
    return record;
}

QList<SettingsExtension> admitExtensions(const QList<ExtensionIdentity>& identities, bool allowDevelopment)
{
    QList<SettingsExtension> admitted;
    for (const ExtensionIdentity& identity : identities) {
        if (auto record = admitExtension(identity, allowDevelopment)) admitted.append(std::move(*record));
    }
    return admitted;
}

} // namespace tessary
