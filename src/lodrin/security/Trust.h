#pragma once
// Trust of a bundle: the stand-in for a code signature by the system's maker.
//
// A bundle (a folder, or a single file) is trusted when
//  - its canonical real path lies inside the system root's "/System" folder (below it, not the folder
//    itself),
//  - it, everything in it, and every folder between it and "/System" (inclusive) belong to the owner
//    of "/System" and are writable by nobody else (no group or other write bit),
//  - no symbolic link in it leads out of it (judged both on the link text and, when the target exists,
//    on the resolved target).
// Nothing is followed while walking the bundle; a bundle with more than maxTrustedEntries entries or
// nested deeper than maxTrustedDepth is refused. Access control lists are not looked at.
//
// The check is shared by every kind of bundle (preference panes, extensions). Every call decides anew
// on the state of the file system. For a bundle found trusted the entries its walk saw are kept with
// their device, inode and change time: while the bundle folder and each of them are unchanged (which
// any change of contents, mode, owner or link target, and any entry added, removed or renamed, shows)
// the next check looks at each entry instead of reading every folder again.
#include <QString>
#include <QStringList>

namespace lodrin::security {

struct TrustResult {
    bool trusted = false;
    // Why the bundle is not trusted, naming the offending path (empty when trusted). For the log.
    QString reason;

    explicit operator bool() const { return trusted; }
};

inline constexpr int maxTrustedEntries = 100000;
inline constexpr int maxTrustedDepth = 64;

// Checks a bundle given by its real path against the system root of lodrin::paths.
TrustResult isTrustedBundle(const QString& realPath);

// The same check against an explicit trusted folder (the real path that plays "/System").
TrustResult isTrustedBundleIn(const QString& realPath, const QString& trustedFolder);

// The check without the walk of the bundle's contents: where the bundle lies, its own owner and mode
// and those of the folders up to "/System", and the owner and mode of the named files of a bundle
// folder (relative paths; a file that does not exist is passed over, one that is a symbolic link takes
// the whole check). For those who only read the named files - discovery reads a bundle's manifest -
// while the whole check runs before the bundle's code does.
TrustResult isTrustedBundleLocation(const QString& realPath, const QStringList& files = {});

// Forgets the bundles kept so far, so that the next checks walk every bundle again (for benchmarks of
// a first discovery).
void forgetCheckedBundles();

} // namespace lodrin::security
