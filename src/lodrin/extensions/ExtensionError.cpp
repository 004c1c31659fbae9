/*
 * Gives an error its readable form: errorCodeName() maps a code to a fixed name, and description()
 * sets that name beside the domain, number, extension and message.
 */
#include "lodrin/extensions/ExtensionError.h"

namespace lodrin::extensions {

const char* errorCodeName(ErrorCode code)
{
    switch (code) {
    case ErrorCode::ExtensionNotFound:
        return "ExtensionNotFound";
    case ErrorCode::InvalidBundle:
        return "InvalidBundle";
    case ErrorCode::LaunchFailed:
        return "LaunchFailed";
    case ErrorCode::HandshakeFailed:
        return "HandshakeFailed";
    case ErrorCode::TimedOut:
        return "TimedOut";
    case ErrorCode::ProcessExited:
        return "ProcessExited";
    case ErrorCode::ProtocolViolation:
        return "ProtocolViolation";
    case ErrorCode::RequestFailed:
        return "RequestFailed";
    case ErrorCode::Unsupported:
        return "Unsupported";
    case ErrorCode::Cancelled:
        return "Cancelled";
    case ErrorCode::MalformedReply:
        return "MalformedReply";
    }
    // Reached for a number without an enumerator, which an error of another domain can carry in
    // `code`.
    return "Unknown";
}

// A TimedOut error without a domain of its own begins "LDSettingsExtensionErrorDomain TimedOut
// (5)".
QString ExtensionError::description() const
{
    return QStringLiteral("%1 %2 (%3) %4: %5")
        .arg(domain(), QString::fromLatin1(errorCodeName(code)))
        .arg(static_cast<int>(code))
        .arg(extensionIdentifier, message);
}

} // namespace lodrin::extensions
