/*
 * Decides whether diagnostics may be recorded and in which folder. Both switches go through one
 * helper, which asks the managed layer first and the user's second. Nothing is cached, so a
 * changed preference or environment variable takes effect at the next call.
 */
#include "DiagnosticsSettings.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <optional>

namespace lodrin::diagnostics {

namespace {

std::optional<bool> flag(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // Zero reads as false and every other number as true, so -1 and 0.5 both switch a setting
        // on.
        return value.toDouble() != 0;
    default:
        return std::nullopt; // a value of another type counts as unset
    }
}

// Both the user's choice and the administrator's must allow it.
bool allowed(const QString& key, bool byDefault)
{
    prefs::Domain domain(preferencesDomain());
    domain.synchronize();
    // An unset or wrongly typed managed value gives nullopt, which does not equal false, so the
    // decision passes to the user's value.
    if (flag(domain.managedValue(key)) == false) return false;
    return flag(domain.userValue(key)).value_or(byDefault);
}

} // namespace

QString preferencesDomain()
{
    return QStringLiteral("org.lodrin.diagnostics");
}

QString diagnosticsFolder()
{
    QString state;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (!std::getenv("LODRIN_HOME") && xdg && QDir::isAbsolutePath(QFile::decodeName(xdg))) {
        state = QDir::cleanPath(QFile::decodeName(xdg));
    } else {
        state = paths::home() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/lodrin/diagnostics");
}

bool isRecordingEnabled()
{
    return allowed(QStringLiteral("RecordingEnabled"), true);
}

bool includesThirdPartyIdentifiers()
{
    return allowed(QStringLiteral("IncludeThirdPartyIdentifiers"), false);
}

} // namespace lodrin::diagnostics
