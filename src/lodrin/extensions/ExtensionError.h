#pragma once
// The settings-extension library's error domain, and the result type of every request it makes.
#include "lodrin/core/result/Result.h"

#include <QString>

#include <optional>
#include <utility>

namespace lodrin::extensions {

// The error domain of every error the library reports.
inline constexpr const char* ErrorDomain = "LDSettingsExtensionErrorDomain";
// The error domain of the platform's app-extension framework. An error of that domain carries its
// own code number in `code` (ErrorCode holds any int).
inline constexpr const char* AppExtensionErrorDomain = "LDExtensionErrorDomain";

enum class ErrorCode {
    // The record has no bundle, or the bundle has no usable executable.
    ExtensionNotFound = 1,
    // The bundle's manifest is missing or malformed, its executable lies outside the bundle, or a system
    // bundle fails the trust check.
    InvalidBundle = 2,
    // The executable could not be started.
    LaunchFailed = 3,
    // The extension did not complete the handshake: wrong version, wrong identifier, or no greeting in time.
    HandshakeFailed = 4,
    // A request was not answered within its time limit; the process is stopped.
    TimedOut = 5,
    // The process exited, crashed or closed its connection.
    ProcessExited = 6,
    // The extension broke the protocol: garbage, an oversized message, a flood, a duplicate reply.
    ProtocolViolation = 7,
    // The extension answered the request with an error of its own.
    RequestFailed = 8,
    // The extension does not offer what was asked.
    Unsupported = 9,
    // The library stopped the process (shutdown) before the answer came.
    Cancelled = 10,
    // The answer did not have the form the request expects.
    MalformedReply = 11,
};

// The name of a code, e.g. "TimedOut".
const char* errorCodeName(ErrorCode code);

struct ExtensionError {
    ErrorCode code = ErrorCode::RequestFailed;
    QString message;
    QString extensionIdentifier;
    // Empty: ErrorDomain.
    QString errorDomain;

    QString domain() const { return errorDomain.isEmpty() ? QString::fromLatin1(ErrorDomain) : errorDomain; }
    // "<domain> <code name> (<number>) <identifier>: <message>"
    QString description() const;
};

// The result of every request the library makes: the answer, or the error.
template <class T> using Result = lodrin::Result<T, ExtensionError>;

} // namespace lodrin::extensions
