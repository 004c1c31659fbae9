/*
 * Writes the hosting parameters as a CBOR map that leaves out what is unset, and reads them back
 * all or nothing.
 */
#include "lodrin/extensions/InitializationParameters.h"

#include "lodrin/extensions/CborFields.h"

namespace lodrin::extensions {

QCborMap InitializationParameters::toCbor() const
{
    QCborMap map;
    cbor::putOptional(map, "itemIdentifier", itemIdentifier);
    cbor::putOptional(map, "anchor", anchor);
    if (navigationPath) map.insert(QLatin1String("navigationPath"), navigationPath->toCbor());
    if (contentWidth) map.insert(QLatin1String("contentWidth"), *contentWidth);
    cbor::putOptional(map, "role", role);
    return map;
}

std::optional<InitializationParameters> InitializationParameters::fromCbor(const QCborValue& value)
{
    if (!value.isMap()) return std::nullopt;
    const QCborMap map = value.toMap();
    InitializationParameters p;
    if (!cbor::getOptional(map, "itemIdentifier", p.itemIdentifier) || !cbor::getOptional(map, "anchor", p.anchor)
        || !cbor::getOptional(map, "role", p.role))
        return std::nullopt;
    const QCborValue path = map.value(QLatin1String("navigationPath"));
    // A null path counts as absent, like a missing key. Anything else has to parse, so a malformed
    // path rejects the parameters instead of passing for "no path".
    if (!path.isUndefined() && !path.isNull()) {
        p.navigationPath = SettingsNavigationPath::fromCbor(path);
        if (!p.navigationPath) return std::nullopt;
    }
    const QCborValue width = map.value(QLatin1String("contentWidth"));
    // Whole numbers are accepted as well as doubles: a width sent as the integer 640 becomes
    // 640.0, while the text "640" is rejected.
    if (width.isDouble() || width.isInteger()) {
        p.contentWidth = width.toDouble();
    } else if (!width.isUndefined() && !width.isNull()) {
        return std::nullopt;
    }
    return p;
}

} // namespace lodrin::extensions
