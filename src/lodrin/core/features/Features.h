#pragma once
// Feature switches: whether a feature of a domain is turned on on this system.
//
// The switches of a domain live in the system root, in "/System/Library/FeatureFlags/Domain/<domain>.plist":
// a dictionary from feature name to either a dictionary { "Enabled": bool } or a plain bool, e.g.
//
//     <dict>
//       <key>NewSidebar</key> <dict><key>Enabled</key><true/></dict>
//       <key>FastSearch</key> <false/>
//     </dict>
//
// The file is trusted only when owned by root and not writable by others (see Trust.h); otherwise it
// is ignored and the reason logged. On internal builds (lodrin::system::isInternalBuild()) a user's
// "~/Library/Preferences/FeatureFlags/<domain>.plist", in the same format, overrides the system's
// switches feature by feature. A missing file, domain or feature, or a value of another form, reads as
// off. Every call looks at the files again; the system's file is read, trust-checked and parsed again
// only when it changed (see readTrustedFile), since discovery asks for every pane.
#include <QString>

namespace lodrin::features {

bool isEnabled(const QString& domain, const QString& feature);

// The same, with the decision whether user overrides apply made by the caller instead of by
// isInternalBuild() (for tests and tools).
bool isEnabled(const QString& domain, const QString& feature, bool allowUserOverrides);

} // namespace lodrin::features
