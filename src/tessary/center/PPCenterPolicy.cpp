// Managed policy and device-management requests.
//
// A pane can be disabled from two sources: the administrator's managed preferences (policy) and a
// device-management request that an extension hands over. The sources are kept apart, and a pane is
// disabled while either disables it: a profile change re-evaluates policy without undoing a request,
// and a request that enables a pane leaves it disabled while policy still disables it.
#include "PPCenter.h"

#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/SettingsRepresentation.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QMetaType>

namespace tessary {

namespace {

const QString kDisabledTessary = QStringLiteral("DisabledTessary");
const QString kEnabledPreferencePanes = QStringLiteral("EnabledPreferencePanes");
const QString kDisabledPreferencePanes = QStringLiteral("DisabledPreferencePanes");

bool isExempt(const QString& identifier)
{
    static const QStringList exempt = {
        QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension"),
        QStringLiteral("com.kelvane.pravell.GeneralSettings"),
        QStringLiteral("com.kelvane.Quenlor.AboutExtension"),
        QStringLiteral("com.kelvane.settings.PrivacySecurity.extension"),
    };
    return exempt.contains(identifier);
}

// The extension that a personality pane ("<host>*<uuid>") or a scene ("<extension>:<scene>") belongs
// to; none for any other identifier.
std::optional<QString> owningIdentifier(const QString& identifier)
{
    for (qsizetype i = 0; i < identifier.size(); ++i) {
        const QChar c = identifier.at(i);
        if (c == QLatin1Char('*') || c == QLatin1Char(':')) return identifier.left(i);
    }
    return std::nullopt;
}

// A managed value as a list of strings; none when absent or of another type.
std::optional<QStringList> managedList(const lodrin::prefs::Domain& domain, const QString& key)
{
    return lodrin::plist::stringList(domain.managedValue(key));
}

} // namespace

PPCenter::ManagedPolicy PPCenter::readManagedPolicy()
{
    // Only the managed layer counts: a user cannot write it, a user's own defaults never disable.
    const lodrin::prefs::Domain domain(managedPreferenceDomain());
    return ManagedPolicy { managedList(domain, kDisabledTessary), managedList(domain, kEnabledPreferencePanes),
        managedList(domain, kDisabledPreferencePanes) };
}

bool PPCenter::isDisabledByMDM(const QString& identifier) const
{
    return disables(readManagedPolicy(), identifier);
}

bool PPCenter::disables(const ManagedPolicy& policy, const QString& identifier) const
{
    if (isExempt(identifier)) return false;
    if (policy.disabledTessary) return policy.disabledTessary->contains(identifier);

    // An entry of the two legacy lists names the pane either through the legacy identifier map or by
    // the pane's own identifier (so that third-party legacy panes can be allowed and disabled too).
    const auto& enabled = policy.enabledPreferencePanes;
    const auto& disabled = policy.disabledPreferencePanes;
    if (!enabled && (!disabled || disabled->isEmpty())) return false;
    const QHash<QString, QString> legacyMap = extensionMap().legacyBundleIDMap();
    const auto names = [&](const QString& entry) {
        if (entry == identifier) return true;
        const auto it = legacyMap.constFind(entry);
        return it != legacyMap.constEnd() && *it == identifier;
    };

    if (enabled) {
        if (enabled->isEmpty()) return true;
        if (std::none_of(enabled->cbegin(), enabled->cend(), names)) return true;
    }
    if (!disabled || disabled->isEmpty()) return false;
    return std::any_of(disabled->cbegin(), disabled->cend(), names);
}

void PPCenter::applyDisabledMark(const SettingsBundleRef& bundle)
{
    const QString& identifier = bundle->identifier;
    const bool disabled = m_policyDisabled.contains(identifier) || m_requestDisabled.contains(identifier);
    const SettingsBundleRef shownWithNotice
        = m_currentBundle && m_currentBundleStale && m_currentBundle->isDisabled().get() ? m_currentBundle : nullptr;
    if (disabled) {
        m_ppDisabledBundleMap.insert(identifier, bundle);
    } else {
        m_ppDisabledBundleMap.remove(identifier);
    }
    if (bundle->isDisabled().get() != disabled) bundle->markDisabled(disabled);

    // The personality panes of a host and the scenes of an extension follow it, also those that
    // discovery has not registered yet.
    const auto follow = [&](const SettingsBundleRef& pane) {
        if (!pane || owningIdentifier(pane->identifier) != identifier) return;
        if (pane->isDisabled().get() != disabled) pane->markDisabled(disabled);
    };
    for (const auto& pane : std::as_const(m_ppBundleMap))
        follow(pane);
    for (const auto& pane : panesOfDiscovery())
        follow(pane);

    // A pane shown with its notice that is on again is loaded: its page takes the notice's place.
    if (shownWithNotice && !shownWithNotice->isDisabled().get()) {
        mainTask([this, pane = shownWithNotice] {
            if (m_currentBundle == pane && m_currentBundleStale && !m_loadingBundle && !pane->isDisabled().get())
                selectBundle(pane->identifier, nullptr);
        });
    }
}

void PPCenter::setPolicyDisabled(const SettingsBundleRef& bundle, bool disabled)
{
    if (!bundle) return;
    if (disabled) {
        m_policyDisabled.insert(bundle->identifier);
    } else {
        m_policyDisabled.remove(bundle->identifier);
    }
    applyDisabledMark(bundle);
}

void PPCenter::process(const QVariantMap& request)
{
    auto& log = AppLog::shared();
    const QString description = SettingsRepresentation::describe(request);
    const QVariant identifierValue = request.value(QStringLiteral("settings_identifier"));
    if (identifierValue.typeId() != QMetaType::QString) {
        log.error(
            QStringLiteral("Dropping request ") + description + QStringLiteral(" (missing `settings_identifier`)"));
        return;
    }
    const QString identifier = identifierValue.toString();
    const SettingsBundleRef pane = m_ppBundleMap.value(identifier);
    if (!pane) {
        log.error(QStringLiteral("Dropping request ") + description + QStringLiteral(" (can not find ") + identifier);
        return;
    }
    const QVariant state = request.value(QStringLiteral("enabled_state"));
    if (state.typeId() != QMetaType::Bool) {
        log.error(QStringLiteral("Dropping request ") + description + QStringLiteral(" (missing `enabled_state`)"));
        return;
    }
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant value = request.value(QLatin1String(key));
        if (value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString();
    };

    if (state.toBool()) {
        m_requestDisabled.remove(identifier);
        applyDisabledMark(pane);
        pane->setDisabledNotice(std::nullopt, std::nullopt);
    } else {
        m_requestDisabled.insert(identifier);
        applyDisabledMark(pane);
        pane->setDisabledNotice(text("body_title"), text("body_subtitle"));
    }
}

void PPCenter::reloadAvailablePanesForMDM()
{
    lodrin::prefs::Domain domain(managedPreferenceDomain());
    domain.synchronize();

    // Every pane the center knows, not only the listed ones: the available panes first (in their
    // order), then the registry, the embedded panes, the disabled ones that no list holds and those
    // that a discovery under way has not registered yet. A personality pane stands for its host, a
    // scene for its extension. The whole pass runs in one turn of the main queue, so two reloads never
    // interleave and none applies an answer older than the other's.
    const QList<SettingsBundleRef> discovered = panesOfDiscovery();
    const auto known = [&](const QString& identifier) -> SettingsBundleRef {
        for (const auto* map : { &m_ppBundleMap, &m_ppDisabledBundleMap }) {
            if (const SettingsBundleRef pane = map->value(identifier)) return pane;
        }
        if (const SettingsBundleRef pane = m_embeddedBundles.value(identifier)) return pane;
        for (const auto& pane : discovered) {
            if (pane && pane->identifier == identifier) return pane;
        }
        return nullptr;
    };
    QList<SettingsBundleRef> subjects;
    QSet<QString> seen;
    const auto consider = [&](const SettingsBundleRef& pane) {
        if (!pane) return;
        SettingsBundleRef subject = pane;
        if (const auto owner = owningIdentifier(pane->identifier)) {
            subject = known(*owner);
            if (!subject) return;
        }
        if (seen.contains(subject->identifier)) return;
        seen.insert(subject->identifier);
        subjects.append(subject);
    };
    for (const auto& pane : m_availablePanes.get())
        consider(pane);
    for (const auto& pane : std::as_const(m_ppBundleMap))
        consider(pane);
    for (const auto& pane : std::as_const(m_embeddedBundles))
        consider(pane);
    for (const auto& pane : std::as_const(m_ppDisabledBundleMap))
        consider(pane);
    for (const auto& pane : discovered)
        consider(pane);

    forgetPolicyOfDiscovery();
    const ManagedPolicy policy = readManagedPolicy();
    auto& log = AppLog::shared();
    for (const auto& subject : subjects) {
        const QString& identifier = subject->identifier;
        const bool disabled = disables(policy, identifier);
        const bool was = m_policyDisabled.contains(identifier);
        if (disabled == was) continue;
        setPolicyDisabled(subject, disabled);
        log.log((disabled ? QStringLiteral("Disabling...") : QStringLiteral("enabling...")) + identifier);
    }
}

} // namespace tessary
