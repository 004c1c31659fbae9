/*
 * Hands fixed and private text to the logger as separate arguments, so that only the second is
 * marked private, and renders optional texts for messages.
 */
#include "SearchLog.h"

#include "tessary/panes/shared/AppLog.h"

namespace tessary {

void logWithPrivateText(lodrin::log::Level level, const QString& fixedText, const QString& privateText)
{
    appLogger().write(level, "%{public}s%{private}s", { fixedText.toStdString(), privateText.toStdString() });
}

QString optionalDescription(const std::optional<QString>& text)
{
    return text ? QStringLiteral("Optional(\"%1\")").arg(*text) : QStringLiteral("nil");
}

} // namespace tessary
