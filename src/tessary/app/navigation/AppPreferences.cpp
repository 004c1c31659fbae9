/*
 * Reads and writes the bug-report switch through the preference domain at every call, keeping no
 * copy here; a stored value that is not a boolean counts as on.
 */
#include "AppPreferences.h"

#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/System.h"

namespace tessary {

bool enableTTK()
{
    const QVariant value = lodrin::prefs::Domain(appPreferenceDomain).value(enableTTKKey);
    return value.typeId() == QMetaType::Bool ? value.toBool() : true;
}

void setEnableTTK(bool enabled)
{
    lodrin::prefs::Domain(appPreferenceDomain).setValue(enableTTKKey, enabled);
}

bool hasInternalUI()
{
    return lodrin::system::isInternalBuild();
}

} // namespace tessary
