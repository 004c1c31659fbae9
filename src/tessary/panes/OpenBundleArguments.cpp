/*
 * Turns the arguments of an open request into one line for the log, with "nil" for what is absent.
 */
#include "OpenBundleArguments.h"

namespace tessary {

namespace {
QString opt(const std::optional<QString>& v)
{
    return v ? *v : QStringLiteral("nil");
}
} // namespace

QString OpenBundleArguments::description() const
{
    // All values go to a single arg() call, which replaces the markers in one pass, so a key
    // string that itself contains "%2" comes out unchanged.
    return QStringLiteral("OpenBundleArguments(keyString: %1, documentURL: %2, keDesc: %3, navigationToken: %4, "
                          "historyEvent: %5, personality: %6)")
        .arg(opt(keyString), documentURL ? QStringLiteral("<private>") : QStringLiteral("nil"),
            keDesc ? QStringLiteral("KEDescCodable") : QStringLiteral("nil"),
            navigationToken ? navigationToken->description() : QStringLiteral("nil"),
            historyEvent ? QStringLiteral("true") : QStringLiteral("false"), opt(personality));
}

QString describe(const OpenBundleArgumentsRef& arguments)
{
    return arguments ? arguments->description() : QStringLiteral("nil");
}

} // namespace tessary
