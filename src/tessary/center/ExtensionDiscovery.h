#pragma once
// The first step of extension discovery, "find and check": which of the extensions that the query
// found on the settings extension point the application admits. It registers nothing and keeps no
// state: it looks at each extension's bundle (where it lies, the trust check) and logs why an
// extension is left out. The pane center registers what it admits (PPCenterDiscovery.cpp) and
// publishes the list (PPCenter::admittedExtensions()); search files the admitted extensions' search
// items.
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtension.h"

#include <QList>

#include <optional>

namespace tessary {

// The record of an identity when it is admitted: it has a bundle, and the bundle lies under
// "/System/" and passes the trust check, or, where development is allowed, lies anywhere else. None
// otherwise.
std::optional<lodrin::extensions::SettingsExtension> admitExtension(
    const lodrin::extensions::ExtensionIdentity& identity, bool allowDevelopment);

// The admitted records of the identities, in their order.
QList<lodrin::extensions::SettingsExtension> admitExtensions(
    const QList<lodrin::extensions::ExtensionIdentity>& identities, bool allowDevelopment);

} // namespace tessary
