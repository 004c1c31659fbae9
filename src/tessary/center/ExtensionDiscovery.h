#pragma once
// The first step of extension discovery, "find and check": which of the extensions that the query
// found on the settings extension point the application admits. It registers nothing and keeps no
// state: it looks at each extension's bundle (where it lies, the trust check) and logs why an
// extension is left out. The pane center registers what it admits (PPCenterDiscovery.cpp) and
// publishes the list (PPCenter::admittedExtensions()); search files the admitted extensions' search
// items.
#include "lodrin/core/result/Result.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/SettingsExtension.h"

#include <QList>

#include <optional>

namespace tessary {

// Why an extension is left out: errors of the domain "extension discovery", whose message is the
// log entry that says so.
inline constexpr char kExtensionDiscoveryErrorDomain[] = "extension discovery";
enum class AdmissionError { noBundle = 1, outsideSystem = 2, untrusted = 3 };

// The record of an identity when it is admitted: it has a bundle, and the bundle lies under
// "/System/" and passes the trust check, or, where development is allowed, lies anywhere else.
lodrin::Result<lodrin::extensions::SettingsExtension> admitExtension(
    const lodrin::extensions::ExtensionIdentity& identity, bool allowDevelopment);

// The admitted records of the identities, in their order.
QList<lodrin::extensions::SettingsExtension> admitExtensions(
    const QList<lodrin::extensions::ExtensionIdentity>& identities, bool allowDevelopment);

} // namespace tessary
