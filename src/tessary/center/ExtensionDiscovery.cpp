/*
 * Decides which discovered extensions may be used. For an identity it makes a record and tests it
 * in a fixed order, bundle first, then path, then trust, so the first test that fails names the
 * reason. A refusal is logged and returned as an error with the same text. The list form runs
 * these tests on each identity in turn and keeps the records that pass.
 */
#include "ExtensionDiscovery.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/security/Trust.h"

namespace tessary {

using lodrin::extensions::ExtensionIdentity;
using lodrin::extensions::SettingsExtension;

namespace {

lodrin::Error leftOut(AdmissionError reason, const QString& message)
{
    AppLog::shared().error(message);
    return lodrin::Error(QLatin1String(kExtensionDiscoveryErrorDomain), static_cast<int>(reason), message);
}

} // namespace

lodrin::Result<SettingsExtension> admitExtension(const ExtensionIdentity& identity, bool allowDevelopment)
{
    auto& log = AppLog::shared();
    SettingsExtension record(identity);
    const QString& id = record.id();
    log.debug(QStringLiteral("Found extension pref ") + id + QStringLiteral("..."));

    // This test comes first because the path and trust steps below read through the bundle.
    if (!record.bundle())
        return leftOut(AdmissionError::noBundle, id + QStringLiteral(" doesnt have bundle, ignoring"));
    const std::optional<QString> lodrinPath = record.bundle()->lodrinPath();
    // A bundle that reports no path is treated like one outside the system folder. The closing
    // slash is part of the match: "/System/Library/A.extension" passes, "/SystemB/A.extension"
    // does not.
    if (!lodrinPath || !lodrinPath->startsWith(QStringLiteral("/System/"))) {
        if (!allowDevelopment)
            return leftOut(AdmissionError::outsideSystem, id + QStringLiteral(" is not on Root volume, ignoring"));
        log.log(id + QStringLiteral(" is not on Root volume, allowing for development"));
    } else {
        // The query checked where the bundle lies and its manifest when it opened it; an identity from
        // elsewhere is checked here. The rest of the bundle is checked when its extension starts.
        const lodrin::security::TrustResult trust = identity.trust()
            ? *identity.trust()
            : lodrin::security::isTrustedBundleLocation(
                record.bundle()->path(), { QString::fromLatin1(lodrin::extensions::manifest::FileName) });
        if (!trust)
            return leftOut(
                AdmissionError::untrusted, id + QStringLiteral(" is not trusted, ignoring: ") + trust.reason);
    }
    return record;
}

QList<SettingsExtension> admitExtensions(const QList<ExtensionIdentity>& identities, bool allowDevelopment)
{
    QList<SettingsExtension> admitted;
    for (const ExtensionIdentity& identity : identities) {
        // A refused identity adds nothing and does not stop the loop; its reason is already in the
        // log.
        if (auto record = admitExtension(identity, allowDevelopment)) admitted.append(std::move(record.value()));
    }
    return admitted;
}

} // namespace tessary
