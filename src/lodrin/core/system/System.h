#pragma once
// Facts about the machine, the operating system and the user that the application asks for.
//
// Files under /sys are read from LODRIN_SYSFS instead of "/sys" when that variable is set, so tests
// and staged roots can describe a machine (its model, its power supplies) of their own.
#include <QString>
#include <QStringList>

#include <optional>

namespace lodrin::system {

// The operating system's version, always "major.minor.patch" (missing parts are 0), e.g. "12.8.0".
// Read from /etc/os-release (VERSION_ID, or /usr/lib/os-release) and /etc/debian_version.
QString productVersion();
// The same, from files at other places (for tests).
QString productVersion(const QString& osReleasePath, const QString& debianVersionPath);
// The pure rule behind productVersion(): the numeric /etc/debian_version ("12.8") is taken when its
// major number agrees with VERSION_ID or VERSION_ID is missing, because it is the more precise one;
// otherwise VERSION_ID wins (a distribution built on Debian numbers its own releases). Non-numeric
// texts ("bookworm/sid") count as missing. When neither gives a number the answer is "0.0.0".
QString parseProductVersion(const QString& osReleaseText, const QString& debianVersionText);

// The machine's model as its firmware names it (DMI product_name), else "Linux Computer".
QString modelName();
// A short model identifier (DMI product_version, else board_name), or empty.
QString modelCode();

// The kinds of power source the machine has: "AC Power" for a mains supply, "Battery Power" for a
// system battery that is present (peripheral batteries, whose scope is "Device", do not count).
// None when the power-supply class folder does not exist (no sysfs), an empty list when it exists but
// lists nothing we know.
std::optional<QStringList> powerSourceTypes();
bool hasBattery();

// Whether the user's login session is set up. We count the session as complete once any sign of it
// exists: XDG_SESSION_ID or DBUS_SESSION_BUS_ADDRESS is set, XDG_RUNTIME_DIR names an existing
// folder, or logind keeps a record for the user (/run/systemd/users/<uid>). This is deliberately
// simple: on Linux there is no single "login finished" moment to wait for.
bool isLoginSessionComplete();

// Whether the application runs in an application sandbox: Flatpak (/.flatpak-info) or Snap (SNAP is
// set). Plain containers (/.dockerenv, /run/.containerenv) do not count: they confine the whole
// system, not the application, and the application must behave normally inside one (our CI is one).
bool isSandboxed();

// Whether the user is an administrator: the superuser, or a member of the administrators' group
// (LODRIN_ADMIN_GROUP, by default "sudo"). This only shapes the user interface; privileged work is
// still authorized by the privileged helper itself.
bool isAdminUser();
// Whether the current user belongs to the group (primary or supplementary), by getgrouplist().
bool isMemberOfGroup(const QString& groupName);

// Whether this is an internal build: the build option LODRIN_INTERNAL_BUILD was on AND the trusted
// marker file "<root>/System/Library/Lodrin/InternalBuild" exists (owned by the trusted owner, not
// writable by others). Never set by an environment variable.
bool isInternalBuild();
// The run-time half of isInternalBuild(): whether the trusted marker file is there.
bool hasInternalBuildMarker();

// The login name of the current user.
QString userName();
// The machine's identifier (/etc/machine-id, else /var/lib/dbus/machine-id), or empty.
QString hostID();

} // namespace lodrin::system
