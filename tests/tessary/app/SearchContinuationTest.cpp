// Entries of the desktop search as deep links: every part percent-encoded, a personality pane's own
// entry opening that pane, and the open request made with the search's source.
#include "RecordingCenter.h"

#include "tessary/app/events/SearchContinuation.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include "TempDir.h"

#include <QUrl>

#include <gtest/gtest.h>

using tessary::searchItemURL;

TEST(SearchContinuation, IdentifiersBecomeLinksWithEachPartEncoded)
{
    struct Case {
        QString identifier;
        std::optional<QString> url;
    };
    const QList<Case> cases {
        { "com.kelvane.Network", "x-kelvane.pravell:com.kelvane.Network" },
        { "com.kelvane.Network*title", "x-kelvane.pravell:com.kelvane.Network" },
        { "com.kelvane.Network*Wi-Fi", "x-kelvane.pravell:com.kelvane.Network?Wi-Fi" },
        { "com.kelvane.Network*a b?c#d&e%f", "x-kelvane.pravell:com.kelvane.Network?a%20b%3Fc%23d%26e%25f" },
        // A third part is dropped, unless it marks a personality pane's own entry.
        { "com.kelvane.Network*anchor*extra", "x-kelvane.pravell:com.kelvane.Network?anchor" },
        { "com.kelvane.Family*uuid-1*title", "x-kelvane.pravell:com.kelvane.Family%2Auuid-1" },
        { "com.kelvane.Network*", "x-kelvane.pravell:com.kelvane.Network" },
        { "", std::nullopt },
        { "*anchor", std::nullopt },
    };
    for (const Case& c : cases) {
        const auto url = searchItemURL(c.identifier);
        EXPECT_EQ(url, c.url) << c.identifier.toStdString();
        if (!url) continue;
        // The link parses, and its parts decode to the pane and the anchor.
        const QUrl parsed(*url);
        EXPECT_TRUE(parsed.isValid()) << url->toStdString();
        EXPECT_EQ(parsed.scheme(), "x-kelvane.pravell");
    }
    const QUrl anchored(*searchItemURL("p.id*a b?c#d&e%f"));
    EXPECT_EQ(anchored.path(QUrl::FullyDecoded), "p.id");
    EXPECT_EQ(QUrl::fromPercentEncoding(anchored.query(QUrl::FullyEncoded).toUtf8()), "a b?c#d&e%f");
    EXPECT_EQ(QUrl(*searchItemURL("host*uuid-1*title")).path(QUrl::FullyDecoded), "host*uuid-1");
}

TEST(SearchContinuation, OpensThroughTheCenterAsASearchResult)
{
    testsupport::TempRoot root;
    RecordingCenter center;
    EXPECT_FALSE(tessary::continueSearchItem(center, ""));
    EXPECT_TRUE(tessary::continueSearchItem(center, "p.id*anchor"));
    EXPECT_TRUE(center.opened.isEmpty());
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.opened.size(), 1);
    EXPECT_EQ(center.opened.first().url, "x-kelvane.pravell:p.id?anchor");
    EXPECT_EQ(center.opened.first().source, tessary::PPCenter::openURLSource::coreOrvisk);
    EXPECT_FALSE(center.opened.first().passThruParams);
}
