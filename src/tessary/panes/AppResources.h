#pragma once
// Where the application bundle's own resources live.
#include <QString>

namespace tessary {

// The Lodrin path of the application bundle's resource folder.
inline constexpr const char* appResourceFolder = "/System/Applications/Tessary.app/Resources";

// The real path of the resource "<name>.<type>" in the application bundle (the file need not exist).
QString appResourcePath(const QString& name, const QString& type);

} // namespace tessary
