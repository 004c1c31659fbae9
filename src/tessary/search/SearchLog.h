#pragma once
// Log entries of the search subsystem that carry what the user typed, anchors, identifiers with
// anchors or URLs: the fixed text is public, the rest a private argument.
#include "lodrin/core/log/Log.h"

#include <QString>

#include <optional>

namespace tessary {

void logWithPrivateText(lodrin::log::Level level, const QString& fixedText, const QString& privateText);

// "Optional(\"<text>\")", or "nil" for none: how the log shows an optional text.
QString optionalDescription(const std::optional<QString>& text);

} // namespace tessary
