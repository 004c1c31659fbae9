#pragma once
// Authorization rights of the Lodrin platform, answered by polkit.
//
// A right maps to a polkit action: "pravell.install" to "org.lodrin.pravell.install", any other right
// "r" to "org.lodrin.r". A process whose effective user is root holds every right. Otherwise polkit's
// authority on the system bus is asked (CheckAuthorization for this process); without a reachable
// authority every right is denied.
//
// The right "pravell.install" is special: it guards the install helper, and the helper's start through
// pkexec is what obtains it (pkexec asks for the action each time and keeps nothing). request() of it
// therefore asks no one: it answers whether the right can be obtained at the helper's start (granted
// when polkit would grant it or ask for authentication), and the helper's client reports a dismissed
// authentication as kAuthorizationCanceled.
#include <QDBusConnection>
#include <QString>

#include <sys/types.h>

namespace lodrin::security {

// Statuses of authorization requests.
inline constexpr int kAuthorizationSuccess = 0;
inline constexpr int kAuthorizationDenied = -60005;
inline constexpr int kAuthorizationCanceled = -60006;
inline constexpr int kAuthorizationInteractionNotAllowed = -60007;
inline constexpr int kAuthorizationInternal = -60008;
inline constexpr int kAuthorizationInvalidRight = -60010;
// A privileged tool (the install helper) could not be started or gave no answer.
inline constexpr int kAuthorizationToolExecuteFailure = -60031;

class Authorization {
public:
    // Asks polkit on the system bus, for this process.
    Authorization();
    // Asks the authority on `bus` (tests use a private bus) for a subject of user `uid`.
    Authorization(const QDBusConnection& bus, uid_t uid);

    // Obtains a right: kAuthorizationSuccess, kAuthorizationCanceled (the user dismissed the
    // authentication), kAuthorizationDenied, kAuthorizationInteractionNotAllowed (authentication would
    // be needed but `interactive` is false), or another negative status for errors. Blocks while the
    // authority works (and, when interactive, while the user authenticates): call it off the main thread
    // when `interactive`.
    int request(const QString& right, bool interactive) const;
    // Rights are never kept between requests: nothing to give back.
    void release() const { }

    // The polkit action of a right; empty for a malformed right.
    static QString actionForRight(const QString& right);

private:
    QDBusConnection m_bus;
    uid_t m_uid;
};

} // namespace lodrin::security
