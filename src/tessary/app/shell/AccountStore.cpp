/*
 * Answers whether an account is signed in from a stored preference, and offers that answer to
 * panes from construction to destruction.
 */
#include "AccountStore.h"

#include "tessary/services/Services.h"

#include "lodrin/core/prefs/Preferences.h"

namespace tessary {

AccountStore::AccountStore()
{
    setAccountServices(this);
}

AccountStore::~AccountStore()
{
    uninstallAccountServices(this);
}

bool AccountStore::hasPrimaryAccount() const
{
    lodrin::prefs::Domain domain(accountDomain);
    domain.synchronize();
    const QVariant name = domain.value(accountNameKey);
    // A name of spaces alone counts as signed out, as does a non-string value.
    return name.typeId() == QMetaType::QString && !name.toString().trimmed().isEmpty();
}

} // namespace tessary
