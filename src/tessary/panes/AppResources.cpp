/*
 * Builds a bundle resource's Lodrin path, such as
 * "/System/Applications/Tessary.app/Resources/ExtensionDict.xml", and converts it with
 * lodrin::paths::toReal.
 */
#include "AppResources.h"

#include "lodrin/core/system/Paths.h"

namespace tessary {

QString appResourcePath(const QString& name, const QString& type)
{
    return lodrin::paths::toReal(
        QString::fromLatin1(appResourceFolder) + QLatin1Char('/') + name + QLatin1Char('.') + type);
}

} // namespace tessary
