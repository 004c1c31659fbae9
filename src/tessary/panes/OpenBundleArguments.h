#pragma once
// The arguments of an open request: what to reveal or hand to a pane once it is shown. Shared by
// reference; a personality pane writes its item into the instance it is handed.
#include "lodrin/extensions/KEDescCodable.h"
#include "lodrin/extensions/NavigationToken.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessary {

class OpenBundleArguments {
public:
    OpenBundleArguments(std::optional<QString> keyString = std::nullopt, std::optional<QUrl> documentURL = std::nullopt,
        std::optional<lodrin::extensions::KEDescCodable> keDesc = std::nullopt,
        std::optional<lodrin::extensions::NavigationToken> navigationToken = std::nullopt, bool historyEvent = false,
        std::optional<QString> personality = std::nullopt)
        : keyString(std::move(keyString))
        , documentURL(std::move(documentURL))
        , keDesc(std::move(keDesc))
        , navigationToken(std::move(navigationToken))
        , historyEvent(historyEvent)
        , personality(std::move(personality))
    {
    }

    const std::optional<QString> keyString;
    const std::optional<QUrl> documentURL;
    const std::optional<lodrin::extensions::KEDescCodable> keDesc;
    const std::optional<lodrin::extensions::NavigationToken> navigationToken;
    const bool historyEvent;
    std::optional<QString> personality;

    // "OpenBundleArguments(keyString: a, documentURL: nil, ...)", for the log: a document URL shows as
    // "<private>" (it names the user's file).
    QString description() const;
};

using OpenBundleArgumentsRef = std::shared_ptr<OpenBundleArguments>;

// The description of optional arguments: "nil" when absent.
QString describe(const OpenBundleArgumentsRef& arguments);

} // namespace tessary
