// Event values: four-character codes, the text a descriptor carries, and what a pane receives.
#include "lodrin/events/KEEvent.h"

#include <gtest/gtest.h>

using namespace lodrin::events;

TEST(KEEvent, CodesFromTextFollowTheUnitsInOrder)
{
    EXPECT_EQ(fourCharCode(QStringLiteral("pref")), code::pane);
    EXPECT_EQ(fourCharCode(QStringLiteral("ptru")), 0x70747275u);
    // Only the last four units count; a shorter text is a smaller number.
    EXPECT_EQ(fourCharCode(QStringLiteral("xxpref")), code::pane);
    EXPECT_EQ(fourCharCode(QStringLiteral("ab")), 0x6162u);
    EXPECT_EQ(typeText(code::getURL), QStringLiteral("'GURL'"));
    EXPECT_EQ(typeText(0x61000a62), QStringLiteral("'a\\x00\\x0ab'"));
}

TEST(KEEvent, TextEndsAtTheFirstZeroByteAndMustBeUtf8)
{
    struct Case {
        QByteArray bytes;
        std::optional<QString> text;
    };
    const QList<Case> cases {
        { QByteArray("com.kelvane.Appearance"), QStringLiteral("com.kelvane.Appearance") },
        { QByteArray("pane\0rest", 9), QStringLiteral("pane") },
        { QByteArray("\0", 1), QString() },
        { QByteArray("caf\xc3\xa9"), QStringLiteral("caf\u00e9") },
        { QByteArray("bad\xff\xfe"), std::nullopt },
        // Invalid bytes after the zero byte do not count.
        { QByteArray("ok\0\xff", 4), QStringLiteral("ok") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Descriptor(code::pane, c.bytes).text(), c.text) << c.bytes.toHex().constData();
    EXPECT_EQ(Descriptor::list({ Descriptor::text("a") }).text(), std::nullopt);
}

TEST(KEEvent, APaneReceivesTheDescriptorItselfNeverAList)
{
    const Descriptor marker(code::trustedMarker, QByteArray("\x01\x02", 2));
    const auto wrapped = marker.wrapped();
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->rawDescriptor().descriptorType, code::trustedMarker);
    EXPECT_EQ(wrapped->rawDescriptor().data, marker.data());
    EXPECT_FALSE(KEEvent::paneData("p", "m").wrapped());
    // Larger than a pane may receive.
    const Descriptor huge(code::trustedMarker, QByteArray(lodrin::extensions::KEDescCodable::maximumDataSize + 1, 'x'));
    EXPECT_FALSE(huge.wrapped());
}
