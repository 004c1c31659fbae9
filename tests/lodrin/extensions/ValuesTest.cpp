// Value types, their encodings, and the frame reader of the protocol.
#include "lodrin/extensions/KEDescCodable.h"
#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/Protocol.h"
#include "lodrin/extensions/SettingsPage.h"
#include "lodrin/extensions/SettingsSearchItem.h"
#include "lodrin/extensions/SidebarItem.h"

#include <QCborArray>
#include <QCborMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lodrin::extensions;

// Every encodable value survives a trip through CBOR bytes unchanged.
template <class T> static std::optional<T> roundTrip(const T& value)
{
    // The first toCbor builds the CBOR value and the second turns it into bytes, so the parser
    // runs as well as the field mapping. A refused decode gives an empty optional, which never
    // equals a plain value, so the comparisons below fail on it too.
    return T::fromCbor(QCborValue::fromCbor(value.toCbor().toCbor()));
}

TEST(ExtensionValues, EncodingsRoundTrip)
{
    // The explicit length of 6 keeps the NUL inside the icon bytes. Without it QByteArray would
    // stop at the NUL and hold 4 bytes, and the test would no longer show that binary data passes
    // whole.
    const SidebarItem full { QStringLiteral("u1"), QStringLiteral("Name"), QStringLiteral("Sub"),
        QByteArray("\x89PNG\0x", 6), QStringLiteral("public.folder"), 7 };
    // Only the first field is set, so unset fields have to come back unset.
    const SidebarItem bare { QStringLiteral("u2"), {}, {}, {}, {}, {} };
    EXPECT_EQ(roundTrip(full), full);
    EXPECT_EQ(roundTrip(bare), bare);
    const SidebarSection section { QStringLiteral("Label"), { full, bare } };
    EXPECT_EQ(roundTrip(section), section);
    EXPECT_EQ(sidebarItemsFromCbor(QCborValue::fromCbor(toCbor(QList<SidebarItem> { full, bare }).toCbor())),
        (QList<SidebarItem> { full, bare }));

    const NavigationToken token { QStringLiteral("Page"), true,
        SettingsNavigationPath({ QStringLiteral("a"), QStringLiteral("b") }), QStringLiteral("image_asset:gear"),
        QByteArray("\x89PNG", 4) };
    EXPECT_EQ(roundTrip(token), token);
    // A token with nothing set must still decode, so a default value is not mistaken for a
    // malformed one.
    EXPECT_EQ(roundTrip(NavigationToken {}), NavigationToken {});
    const TitlebarConfiguration config { QStringLiteral("T"), std::nullopt, QStringList { QStringLiteral("gear") },
        QStringList { QStringLiteral("Gear") } };
    EXPECT_EQ(roundTrip(config), config);

    // A button that asks first, with and without a message under its question.
    SettingsRow asking;
    asking.kind = SettingsRow::Kind::Button;
    asking.id = QStringLiteral("signOut");
    asking.title = QStringLiteral("Sign Out\u2026");
    asking.confirmation
        = Confirmation { QStringLiteral("Sign out?"), QStringLiteral("Syncing stops."), QStringLiteral("Sign Out") };
    // SettingsRow::toCbor gives a map, not a value, and QCborMap has no toCbor of its own.
    // Wrapping it in QCborValue is what makes the trip through bytes possible, so the shared
    // template does not fit here.
    const auto rowRoundTrip = [](const SettingsRow& row) {
        return SettingsRow::fromCbor(QCborValue::fromCbor(QCborValue(row.toCbor()).toCbor()));
    };
    EXPECT_EQ(rowRoundTrip(asking), asking);
    // Only the message goes; the confirmation itself stays set with its question and action.
    asking.confirmation->message.reset();
    EXPECT_EQ(rowRoundTrip(asking), asking);

    SettingsSearchItem search(
        QStringLiteral("Wi-Fi"), QStringLiteral("en"), QStringLiteral("wifi"), { QStringLiteral("wireless") });
    search.setTitle(QStringLiteral("WLAN"), QStringLiteral("de"));
    // Index 2 lies past the single keyword given above, so the list grows and leaves a gap at
    // index 1. The encoding has to keep that gap, or "funk" would move to another position.
    search.setKeyword(QStringLiteral("funk"), 2, QStringLiteral("de"));
    EXPECT_EQ(roundTrip(search), search);

    // The data starts with a NUL byte, so the length of 3 has to be given for it not to end up
    // empty.
    const KEDescCodable::RawDescriptor raw { 0x70747275u, QByteArray("\x00\x01\x02", 3) };
    const std::optional<KEDescCodable> desc = KEDescCodable::make(&raw);
    // Stops the test here, because desc is dereferenced below and two empty optionals would also
    // compare equal.
    ASSERT_TRUE(desc);
    EXPECT_EQ(KEDescCodable::decode(desc->encoded()), desc);
    EXPECT_EQ(desc->rawDescriptor(), raw);
}

// Decoders report a wrong shape through an empty optional. A field of the wrong type makes the
// whole value fail instead of being dropped.
TEST(ExtensionValues, DecodersRefuseWrongShapes)
{
    QCborMap noUuid;
    noUuid.insert(QStringLiteral("name"), QStringLiteral("x"));
    EXPECT_FALSE(SidebarItem::fromCbor(noUuid));
    QCborMap wrongName;
    wrongName.insert(QStringLiteral("uuid"), QStringLiteral("u"));
    // The uuid is present and valid here, so it is the number under "name" that causes the
    // refusal.
    wrongName.insert(QStringLiteral("name"), 3);
    EXPECT_FALSE(SidebarItem::fromCbor(wrongName));
    // One bad element spoils the whole list.
    QCborArray mixed { SidebarItem { QStringLiteral("u"), {}, {}, {}, {}, {} }.toCbor(), QCborValue(1) };
    EXPECT_FALSE(sidebarItemsFromCbor(mixed));
    EXPECT_FALSE(SettingsNavigationPath::fromCbor(QCborArray { QStringLiteral("a"), 2 }));
    EXPECT_FALSE(KEDescCodable::make(nullptr));
    EXPECT_FALSE(KEDescCodable::decode(QByteArray("junk")));
}

// Pages come from another process: the host takes only what it can draw safely and quickly.
TEST(ExtensionValues, PagesFromAnExtensionAreBounded)
{
    namespace limits = protocol::limits;
    // Sets just the kind, id and title, so that a case can change one thing and have that be the
    // reason for the refusal.
    auto row = [](const QString& id) {
        SettingsRow r;
        r.kind = SettingsRow::Kind::Slider;
        r.id = id;
        r.title = QStringLiteral("Row");
        return r;
    };
    auto pageOf = [](QList<SettingsRow> first, QList<SettingsRow> second = {}) {
        SettingsPage page { QStringLiteral("p"), QStringLiteral("Page"), { SettingsGroup { {}, {}, first } } };
        if (!second.isEmpty()) page.groups << SettingsGroup { {}, {}, second };
        return page.toCbor();
    };
    // Ids are the decimal numbers counting up from the first argument. Adjoining ranges therefore
    // never share an id, and the row count can be tested without tripping the duplicate check.
    auto rows = [&row](int from, int count) {
        QList<SettingsRow> list;
        for (int i = from; i < from + count; ++i)
            list << row(QString::number(i));
        return list;
    };
    // A page of one row: the slider row "r" with one field set to the value.
    auto withRowField = [&row](const char* field, const QCborValue& value) {
        // The field is replaced in the encoded map, not in the struct, because a struct could not
        // hold some of these values, such as a string in place of a confirmation.
        QCborMap r = row(QStringLiteral("r")).toCbor();
        r.insert(QLatin1String(field), value);
        QCborMap group;
        group.insert(QStringLiteral("rows"), QCborArray { r });
        QCborMap page;
        page.insert(QStringLiteral("id"), QStringLiteral("p"));
        page.insert(QStringLiteral("groups"), QCborArray { group });
        return page;
    };
    const QString longText(limits::MaxTextLength + 1, QLatin1Char('x'));
    QStringList manyChoices;
    // The loop includes its upper bound, so it adds MaxListCount + 1 choices, one too many.
    for (int i = 0; i <= limits::MaxListCount; ++i)
        manyChoices << QStringLiteral("c");

    struct Case {
        const char* what;
        QCborMap page;
    };
    // Each page breaks one rule. Ids must be unique across groups, not just within one, and rows
    // are counted over the whole page: 600 + 401 = 1001 is refused although the split is uneven,
    // while 500 + 500 = 1000 passes below.
    const Case refused[] = {
        { "two rows with one id", pageOf({ row(QStringLiteral("a")) }, { row(QStringLiteral("a")) }) },
        { "rows over the limit across groups", pageOf(rows(0, 600), rows(600, 401)) },
        { "a title over the text limit", withRowField("title", longText) },
        { "choices over the limit", withRowField("choices", QCborArray::fromStringList(manyChoices)) },
        { "a number that is not a number", withRowField("number", std::nan("")) },
        { "an infinite maximum", withRowField("maximum", std::numeric_limits<double>::infinity()) },
        { "a confirmation without its action",
            withRowField("confirm", QCborMap { { QStringLiteral("question"), QStringLiteral("Sure?") } }) },
        { "a confirmation that is no map", withRowField("confirm", QStringLiteral("Sure?")) },
    };
    for (const Case& c : refused)
        EXPECT_FALSE(SettingsPage::fromCbor(c.page)) << c.what;

    // At the limits a page is taken.
    EXPECT_TRUE(SettingsPage::fromCbor(pageOf(rows(0, 500), rows(500, 500))));
    // This also shows that the small page built by withRowField is acceptable in itself, so the
    // refusals above come from the field that was set.
    EXPECT_TRUE(SettingsPage::fromCbor(withRowField("title", QString(limits::MaxTextLength, QLatin1Char('x')))));

    // A selection outside the choices, however large, selects nothing (not the choice its low bits name).
    QCborMap farOut = withRowField("choices", QCborArray { QStringLiteral("a"), QStringLiteral("b") });
    // Qt's CBOR containers hand out copies, so the edit is made on the innermost map and then put
    // back outwards: row into group, group into page. Leaving out either insert would test an
    // unchanged page.
    QCborMap group = farOut.value(QStringLiteral("groups")).toArray().at(0).toMap();
    QCborMap choice = group.value(QStringLiteral("rows")).toArray().at(0).toMap();
    // The value is 4294967297. Cut to 32 bits it becomes 1, which would pick "b", so the range has
    // to be checked before narrowing. The cast to qint64 comes first because shifting a 32-bit int
    // by 32 is undefined.
    choice.insert(QStringLiteral("selected"), (qint64(1) << 32) + 1);
    group.insert(QStringLiteral("rows"), QCborArray { choice });
    farOut.insert(QStringLiteral("groups"), QCborArray { group });
    // Unlike the cases above, a bad selection does not cost the page: it still decodes, and just
    // the index falls back to -1.
    const std::optional<SettingsPage> decoded = SettingsPage::fromCbor(farOut);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->groups[0].rows[0].selectedIndex, -1);

    // Sidebar items are bounded the same way.
    QCborArray items;
    for (int i = 0; i <= limits::MaxListCount; ++i)
        items.append(SidebarItem { QString::number(i), {}, {}, {}, {}, {} }.toCbor());
    EXPECT_FALSE(sidebarItemsFromCbor(items));
    QCborMap longUuid;
    longUuid.insert(QStringLiteral("uuid"), longText);
    EXPECT_FALSE(SidebarItem::fromCbor(longUuid));
}

TEST(ExtensionValues, DescriptionsEqualityAndOrder)
{
    const SidebarItem a { QStringLiteral("a"), QStringLiteral("A"), {}, {}, {}, {} };
    SidebarItem b = a;
    EXPECT_EQ(a, b);
    // The uuid stays the same, so equality has to look beyond it.
    b.subtext = QStringLiteral("s");
    EXPECT_NE(a, b);
    // Unset fields are left out of the text: the first item shows no subtext.
    EXPECT_EQ(describe(QList<SidebarItem> { a, b }),
        QStringLiteral("[SidebarItem(uuid: a, name: A), SidebarItem(uuid: a, name: A, subtext: s)]"));
    EXPECT_EQ(describe(QList<SidebarItem> {}), QStringLiteral("[]"));

    // These numbers are pinned, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(AvailabilityType::available), 1);
    EXPECT_EQ(static_cast<int>(AvailabilityType::unavailable), 3);
    // A number without a matching name is printed as it is.
    EXPECT_EQ(describe(static_cast<AvailabilityType>(9)), QStringLiteral("AvailabilityType(9)"));

    const SettingsNavigationPath root;
    const SettingsNavigationPath ab({ QStringLiteral("a"), QStringLiteral("b") });
    const SettingsNavigationPath b1({ QStringLiteral("b") });
    // Paths compare component by component: the empty path sorts before a longer one, and "a"
    // before "b" decides the next check even though ab has more components.
    EXPECT_TRUE(root < ab);
    EXPECT_TRUE(ab < b1);
    EXPECT_EQ(ab, SettingsNavigationPath({ QStringLiteral("a"), QStringLiteral("b") }));

    SettingsSearchItem item(QStringLiteral("T"), QStringLiteral("en"), std::nullopt, { QString() });
    // One keyword exists at index 0, so setting index 2 fills index 1 as well and gives a size of
    // 3.
    item.setKeyword(QStringLiteral("k"), 2, QStringLiteral("fr"));
    ASSERT_EQ(item.keywords().size(), 3);
    EXPECT_EQ(item.keywords()[0].value(QStringLiteral("en")), QString());
    EXPECT_EQ(item.keywords()[2].value(QStringLiteral("fr")), QStringLiteral("k"));
    EXPECT_EQ(item.title(QStringLiteral("en")), QStringLiteral("T"));
    // A language without a title gives nothing; there is no fallback to the "en" title.
    EXPECT_FALSE(item.title(QStringLiteral("de")));
}

TEST(ExtensionProtocol, FramesArriveWhateverTheChunking)
{
    protocol::Message first { QStringLiteral("request"), 7, QStringLiteral("isAvailable"), {} };
    QCborMap body;
    body.insert(QStringLiteral("url"), QStringLiteral("x:y"));
    protocol::Message second { QStringLiteral("event"), std::nullopt, QStringLiteral("e"), body };
    const QByteArray stream = protocol::encodeFrame(first) + protocol::encodeFrame(second);

    protocol::FrameReader reader;
    QList<protocol::Message> received;
    // Feeding one byte at a time puts a split at every possible place, inside headers as well as
    // payloads.
    for (char byte : stream) {
        reader.append(&byte, 1);
        QByteArray payload;
        // An append may complete more than one frame in general, so the reader is drained until it
        // stops giving frames. An error would end this loop too, and the count after it would then
        // be short.
        while (reader.next(&payload) == protocol::FrameReader::Status::Frame) {
            std::optional<protocol::Message> m = protocol::decodePayload(payload);
            ASSERT_TRUE(m);
            received.append(*m);
        }
    }
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].id, 7);
    EXPECT_EQ(received[0].name, QStringLiteral("isAvailable"));
    EXPECT_FALSE(received[1].id);
    EXPECT_EQ(received[1].body, body);
    // Both frames are used up completely, headers included.
    EXPECT_EQ(reader.bufferedBytes(), 0);
}

TEST(ExtensionProtocol, BadFramesAndPayloads)
{
    struct Case {
        const char* what;
        QByteArray header;
    };
    // Only the four length bytes are fed, so the error must come before any payload arrives. Read
    // high byte first, 00 00 04 01 is 1025, one more than the 1024 given to the reader.
    const Case cases[] = {
        { "empty frame", QByteArray("\0\0\0\0", 4) },
        { "over the limit", QByteArray("\0\0\x04\x01", 4) },
    };
    for (const Case& c : cases) {
        protocol::FrameReader reader(1024);
        reader.append(c.header.constData(), c.header.size());
        QByteArray payload;
        QString error;
        EXPECT_EQ(reader.next(&payload, &error), protocol::FrameReader::Status::Error) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        // Broken for good: later bytes do not bring it back.
        const QByteArray good = protocol::encodeFrame({ QStringLiteral("bye"), std::nullopt, {}, {} });
        reader.append(good.constData(), good.size());
        EXPECT_EQ(reader.next(&payload), protocol::FrameReader::Status::Error) << c.what;
    }
    // A frame exactly at the limit is fine.
    protocol::FrameReader atLimit(8);
    // Eight x characters are not a message, yet the reader accepts them: it checks the framing
    // alone and leaves the content to decodePayload.
    const QByteArray frame = protocol::frameWithPayload(QByteArray(8, 'x'));
    atLimit.append(frame.constData(), frame.size());
    QByteArray payload;
    EXPECT_EQ(atLimit.next(&payload), protocol::FrameReader::Status::Frame);

    QCborMap noType;
    noType.insert(QStringLiteral("i"), 1);
    QCborMap badId;
    badId.insert(QStringLiteral("t"), QStringLiteral("reply"));
    badId.insert(QStringLiteral("i"), QStringLiteral("1"));
    QCborMap badBody;
    badBody.insert(QStringLiteral("t"), QStringLiteral("reply"));
    badBody.insert(QStringLiteral("b"), 3);
    // In order: bytes that are not CBOR, CBOR that is not a map, a missing type, an id that is a
    // string, a body that is a number, and a good payload with one byte left over. The last shows
    // that decoding must use up the whole input.
    const QByteArray payloads[] = { QByteArray("\xff\xfe garbage"), QCborValue(42).toCbor(),
        noType.toCborValue().toCbor(), badId.toCborValue().toCbor(), badBody.toCborValue().toCbor(),
        protocol::encodePayload({ QStringLiteral("bye"), std::nullopt, {}, {} }) + QByteArray("\x01", 1) };
    for (const QByteArray& p : payloads)
        EXPECT_FALSE(protocol::decodePayload(p)) << p.toHex().toStdString();
}
