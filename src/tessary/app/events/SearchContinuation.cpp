/*
 * Turns a search item's identifier, made of parts separated by '*', into a URL of the
 * application's own scheme and has the pane center open it in a later turn of the main loop. The
 * pane is worked out first, then an anchor from the second part if the pane has not used it.
 */
#include "SearchContinuation.h"

#include "EventHandler.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QUrl>

namespace tessary {

namespace {

const QString kTitle = QStringLiteral("title");

bool isPersonalityTitle(const QStringList& parts)
{
    return parts.size() >= 3 && parts[2] == kTitle && !parts[1].isEmpty() && parts[1] != kTitle;
}

} // namespace

std::optional<QString> searchItemPane(const QString& identifier)
{
    const QStringList parts = identifier.split(QLatin1Char('*'));
    if (parts.first().isEmpty()) return std::nullopt;
    return isPersonalityTitle(parts) ? parts[0] + QLatin1Char('*') + parts[1] : parts.first();
}

// "a*b" gives x-kelvane.pravell:a?b, "a*title" gives x-kelvane.pravell:a, and "a*b*title" gives
// x-kelvane.pravell:a%2Ab.
std::optional<QString> searchItemURL(const QString& identifier)
{
    const std::optional<QString> pane = searchItemPane(identifier);
    if (!pane) return std::nullopt;
    const QStringList parts = identifier.split(QLatin1Char('*'));
    std::optional<QString> anchor;
    if (!isPersonalityTitle(parts) && parts.size() >= 2 && parts[1] != kTitle && !parts[1].isEmpty())
        anchor = parts[1];
    QString url = ownSchemeURL(*pane);
    if (anchor) url += QLatin1Char('?') + QString::fromLatin1(QUrl::toPercentEncoding(*anchor));
    return url;
}

// True means only that the identifier gave a URL; the center has not been asked yet.
bool continueSearchItem(PPCenter& center, const QString& identifier)
{
    AppLog::shared().log(QStringLiteral("userActivity ") + identifier);
    const auto url = searchItemURL(identifier);
    if (!url) return false;
    lodrin::dispatch::mainAsync([center = &center, url = *url] {
        AppLog::shared().infoPrivate(url);
        center->openURL(url, std::nullopt, PPCenter::openURLSource::coreOrvisk);
    });
    return true;
}

} // namespace tessary
