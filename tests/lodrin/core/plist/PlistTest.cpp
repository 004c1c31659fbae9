/*
 * Tests reading and writing property lists in binary and XML form. Most tests write a value, read
 * it back and compare; where the writer would not produce the wanted bytes, small helpers assemble
 * binary files by hand. Values with no property list form are left out with a warning and the rest
 * is kept, whereas damaged, cyclic, too deep or exploding input fails as a whole with a reason.
 * The last tests cover files: replacement that keeps the mode, the size limit, and input that is
 * not a regular file.
 */
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/log/Log.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointF>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace lodrin;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    // Fixed to UTC so that results do not depend on the time zone of the machine.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A value holding every type, with edge values; dates in whole seconds so XML keeps them.
QVariantMap everyType()
{
    // Integers are given as qint64 and lists as QVariantList because those are the types reading
    // gives back; a plain int would fail the type comparison.
    return QVariantMap {
        { "true", true },
        { "false", false },
        { "zero", qint64(0) },
        { "negative", qint64(-42) },
        { "min", std::numeric_limits<qint64>::min() },
        { "max", std::numeric_limits<qint64>::max() },
        { "real", 3.25 },
        { "negativeReal", -1e-300 },
        { "string", QString("plain") },
        { "unicode", QString::fromUtf8("Grüße, 世界 🌍 \u200b") },
        { "emptyString", QString() },
        { "data", QByteArray("\x00\x01\xff binary", 10) },
        { "emptyData", QByteArray() },
        { "epoch2001", utc(2001, 1, 1, 0, 0, 0) },
        { "pre2001", utc(1969, 7, 20, 20, 17, 40) },
        { "recent", utc(2024, 2, 29, 23, 59, 59) },
        { "emptyList", QVariantList() },
        { "emptyMap", QVariantMap() },
        { "nested",
            QVariantList { QVariantMap { { "a", QVariantList { qint64(1), QString("two"), QVariantList {} } } },
                QVariantList { QVariantMap { { QString::fromUtf8("ключ"), true } } } } },
    };
}

} // namespace

TEST(Plist, RoundTripsEveryTypeThroughBothFormats)
{
    const QVariant value = everyType();
    for (const auto& [name, data] :
        { std::pair { "binary", plist::writeBinary(value) }, { "xml", plist::writeXml(value) } }) {
        ASSERT_FALSE(data.isEmpty()) << name;
        QString error;
        const auto back = plist::read(data, &error);
        ASSERT_TRUE(back.has_value()) << name << ": " << error.toStdString();
        const QVariantMap got = back->toMap();
        const QVariantMap want = value.toMap();
        ASSERT_EQ(got.keys(), want.keys()) << name;
        for (const QString& key : want.keys()) {
            EXPECT_EQ(got[key], want[key]) << name << " " << key.toStdString();
            // QVariant treats numbers of different types as equal, so the type needs a check of
            // its own.
            EXPECT_EQ(got[key].metaType(), want[key].metaType()) << name << " " << key.toStdString();
        }
        // Equal dates may still differ in time specification, because QDateTime compares the
        // moment only.
        EXPECT_EQ(got["pre2001"].toDateTime().timeSpec(), Qt::UTC);
    }
    EXPECT_FALSE(plist::writeXml(value).contains("<!DOCTYPE")); // no document type line pointing elsewhere
}

TEST(Plist, BinaryKeepsMillisecondsOfDatesOnBothSidesOf2001)
{
    // Binary dates count seconds from the start of 2001, so the second value is stored as -1.25.
    // Rounding the fraction in the wrong direction would show on that side only.
    for (const QDateTime& dt : { utc(2001, 1, 1, 0, 0, 1, 250), utc(2000, 12, 31, 23, 59, 58, 750),
             utc(1950, 6, 1, 12, 0, 0, 1), utc(2060, 1, 1, 0, 0, 0, 999) }) {
        const auto back = plist::read(plist::writeBinary(dt));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toDateTime(), dt) << dt.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(Plist, ConvertsOtherTypesAndLeavesOutWhatHasNoForm)
{
    log::LogCapture capture;
    const QVariantMap in {
        { "int", 7 },
        { "uint", 8u },
        { "float", 1.5f },
        { "url", QUrl("https://example.org/a b") },
        { "strings", QStringList { "x", "y" } },
        { "date", QDate(2020, 5, 17) },
        { "hash", QVariantHash { { "k", 1 } } },
        { "point", QPointF(1, 2) },
        { "null", QVariant() },
        { "farFuture", utc(2200, 1, 1, 0, 0, 0) },
    };
    const auto back = plist::read(plist::writeBinary(in));
    ASSERT_TRUE(back.has_value());
    // The point, the null and the year 2200 are missing here on purpose. A URL becomes its encoded
    // text, and a date without a time becomes midnight UTC.
    const QVariantMap want {
        { "int", qint64(7) },
        { "uint", qint64(8) },
        { "float", 1.5 },
        { "url", QString("https://example.org/a%20b") },
        { "strings", QVariantList { QString("x"), QString("y") } },
        { "date", utc(2020, 5, 17, 0, 0, 0) },
        { "hash", QVariantMap { { "k", qint64(1) } } },
    };
    const QVariantMap got = back->toMap();
    // Comparing the keys is what shows that nothing extra was kept; the loop below looks only at
    // wanted keys.
    EXPECT_EQ(got.keys(), want.keys());
    for (const QString& key : want.keys()) {
        EXPECT_EQ(got[key], want[key]) << key.toStdString() << ": " << got[key].toString().toStdString();
    }
    EXPECT_TRUE(capture.contains("QPointF"));
    EXPECT_TRUE(capture.contains("date out of range"));
    // With nothing left to write, the result is empty data and not a file holding an empty value.
    EXPECT_TRUE(plist::writeBinary(QVariant()).isEmpty());
    // The same conversions are available without writing anything.
    EXPECT_EQ(plist::canonical(QVariantList { 1, QUrl("a:b") }), QVariant(QVariantList { qint64(1), QString("a:b") }));
}

// A binary property list holding [<the object>, 1], the object given in its binary form.
static QByteArray binaryObjectAndOne(const QByteArray& object)
{
    // The header takes 8 bytes and the array 3, so the object starts at 11 (0x0b) and the integer
    // right after it. For a date of 9 bytes the integer is at 20 and the offset table at 22.
    // Offsets are stored in a single byte, so the object must be no longer than 242 bytes.
    QByteArray data("bplist00");
    data += QByteArray::fromHex("a20102"); // an array of the objects 1 and 2
    data += object;
    data += QByteArray::fromHex("1001"); // the integer 1
    const char one = char(11 + object.size());
    data += QByteArray::fromHex("080b") + one; // offsets of the three objects
    // The trailer: sizes of an offset and a reference, the object count, the top object, where the offsets are.
    data += QByteArray::fromHex("000000000000"
                                "0101"
                                "0000000000000003"
                                "0000000000000000"
                                "00000000000000");
    // The last byte of the trailer: the integer takes two bytes, and the offset table follows it.
    data += char(one + 2);
    return data;
}

// A binary property list holding [<date, seconds after 2001>, 1].
static QByteArray binaryDateAndOne(double seconds)
{
    QByteArray date(1, char(0x33)); // a date: a big-endian double
    quint64 bits = 0;
    // Copies the bits of the double unchanged; the loop then writes them highest byte first,
    // whatever the byte order of the machine.
    std::memcpy(&bits, &seconds, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8)
        date += char((bits >> shift) & 0xff);
    return binaryObjectAndOne(date);
}

TEST(Plist, DatesOutsideTheRepresentableRangeAreLeftOut)
{
    log::LogCapture capture;
    // 1e12 seconds is more than 31,000 years after 2001, so the date goes and only the integer
    // stays in the list.
    const auto far = plist::read(binaryDateAndOne(1e12));
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(*far, QVariant(QVariantList { qint64(1) }));
    EXPECT_TRUE(capture.contains("date out of range"));
    // A negative count is valid: 1e9 seconds before 2001 is 24 April 1969, 22:13:20.
    const auto near = plist::read(binaryDateAndOne(-1e9));
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(*near, QVariant(QVariantList { utc(1969, 4, 24, 22, 13, 20), qint64(1) }));

    const QByteArray xml = "<plist version=\"1.0\"><dict>"
                           "<key>future</key><date>9999-12-31T00:00:00Z</date>"
                           "<key>past</key><date>1800-01-01T00:00:00Z</date>"
                           "<key>kept</key><date>2020-05-17T10:00:00Z</date>"
                           "</dict></plist>";
    // A date that is dropped takes its key with it, and entries after it are still read.
    const auto dict = plist::read(xml);
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(*dict, QVariant(QVariantMap { { "kept", utc(2020, 5, 17, 10, 0, 0) } }));

    QString error;
    // When the date is the whole document nothing remains, so reading fails with an error instead
    // of giving an empty value.
    EXPECT_FALSE(plist::read("<plist version=\"1.0\"><date>9999-12-31T00:00:00Z</date></plist>", &error));
    EXPECT_FALSE(error.isEmpty());
}

// Texts holding a NUL: the library keeps C strings, so they are left out when written and when read,
// never cut short to a different text.
TEST(Plist, TextsHoldingANulAreLeftOutBothWays)
{
    log::LogCapture capture;
    // [<"\0é", a UTF-16 string of two characters>, 1]
    const auto read = plist::read(binaryObjectAndOne(QByteArray::fromHex("62000000e9")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, QVariant(QVariantList { qint64(1) }));
    EXPECT_TRUE(capture.contains("NUL"));

    // Joined from a QChar because a C string literal would end at the NUL.
    const QString withNul = QString(QChar(0)) + QString::fromUtf8("é");
    const QVariantMap in { { "text", withNul }, { "list", QStringList { "kept", withNul } },
        { QString("key") + QChar(0), true }, { "plain", QString("kept") } };
    // A bad text goes alone from a list, but a bad key removes its whole entry, even though the
    // value true could be written.
    const QVariantMap want { { "list", QVariantList { QString("kept") } }, { "plain", QString("kept") } };
    for (const QByteArray& written : { plist::writeBinary(in), plist::writeXml(in) }) {
        const auto back = plist::read(written);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toMap(), want);
    }
}

TEST(Plist, LargeUnsignedValuesReadBackAsTheirSignedBits)
{
    // The number is 2^64 - 1, whose 64 bits read as a signed integer are -1.
    const QByteArray xml
        = "<?xml version=\"1.0\"?><plist version=\"1.0\"><integer>18446744073709551615</integer></plist>";
    const auto back = plist::read(xml);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, QVariant(qint64(-1)));
}

namespace {

// Binary data with `count` arrays, each holding `refs` references to the next one.
QByteArray chainOfArrays(int count, int refs)
{
    QByteArray b("bplist00");
    QList<quint32> offsets;
    const auto be32 = [&](quint32 v) {
        for (int s = 24; s >= 0; s -= 8) {
            b.append(char((v >> s) & 0xff));
        }
    };
    // Every array but the last takes 1 + 4 * refs bytes. The last one is empty and ends the chain.
    for (int i = 0; i < count; ++i) {
        offsets.append(quint32(b.size()));
        if (i == count - 1) {
            b.append(char(0xA0));
            continue;
        }
        // The low four bits hold the element count, and 15 there announces a separate count, so
        // refs must stay between 1 and 14.
        b.append(char(0xA0 | refs));
        for (int r = 0; r < refs; ++r) {
            be32(quint32(i + 1));
        }
    }
    // The offset table starts right behind the objects, and its position goes into the trailer.
    const quint32 table = quint32(b.size());
    for (quint32 o : offsets) {
        be32(o);
    }
    b.append(QByteArray(6, '\0'));
    // Offsets and references are four bytes each, so chains of 100000 objects can be addressed.
    b.append(char(4)).append(char(4));
    const auto be64 = [&](quint64 v) {
        for (int s = 56; s >= 0; s -= 8) {
            b.append(char((v >> s) & 0xff));
        }
    };
    // The trailer ends with the object count, the top object 0 and the table position, 32 bytes in
    // all with the eight before.
    be64(quint64(count));
    be64(0);
    be64(table);
    return b;
}

} // namespace

TEST(Plist, RejectsCorruptAndHostileInputWithAReason)
{
    const QByteArray binary = plist::writeBinary(everyType());
    const QByteArray xml = plist::writeXml(everyType());
    QByteArray cyclic = chainOfArrays(3, 1);
    // Object 0 takes bytes 8 to 12, so object 1 has its marker at 13 and its reference at 14 to
    // 17. Byte 17 is the low byte of that reference, and changing it from 2 to 0 closes the loop.
    cyclic[8 + 5 + 1 + 3] = 0; // object 1 refers back to object 0

    struct Case {
        const char* name;
        QByteArray data;
        const char* reason; // a fragment of the error
    };
    // Each reason is a fragment that ties the failure to the intended check. The chain of 64
    // arrays with two references each is tiny as a file but would unfold into 2^63 copies of the
    // last array, so it has to be refused before it is built.
    const QList<Case> cases = {
        { "empty", QByteArray(), "empty" },
        { "garbage", QByteArray("this is not a property list at all"), "not a property list" },
        { "wrong binary version", QByteArray("bplist99") + binary.mid(8), "version" },
        { "binary header only", QByteArray("bplist00"), "truncated" },
        { "truncated binary", binary.left(binary.size() / 2), "" },
        { "binary without trailer", binary.left(binary.size() - 1), "" },
        { "truncated xml", xml.left(xml.size() / 2), "malformed" },
        { "unclosed tag", QByteArray("<plist><dict><key>a</key><string>b</dict></plist>"), "malformed" },
        { "deep xml",
            "<plist>" + QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000) + "</plist>",
            "deeper" },
        { "deep binary", chainOfArrays(100000, 1), "deeper" },
        { "binary expanding into copies", chainOfArrays(64, 2), "expands" },
        { "binary cycle", cyclic, "contains itself" },
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(plist::read(c.data, &error).has_value()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << error.toStdString();
    }
    // Nesting up to the limit is fine in both formats.
    EXPECT_TRUE(plist::read(chainOfArrays(plist::maxDepth, 1)).has_value());
    // Sharing by itself is allowed: this chain unfolds into 2^19, or 524288, copies of the last
    // array and is still accepted.
    EXPECT_TRUE(plist::read(chainOfArrays(20, 2)).has_value());
}

TEST(Plist, SurvivesEveryTruncationAndByteFlipOfABinaryFile)
{
    const QByteArray binary = plist::writeBinary(everyType());
    const QByteArray xml = plist::writeXml(everyType());
    // Results are ignored here and below, because damaged input may still happen to be readable;
    // what matters is that reading returns.
    for (qsizetype n = 0; n < binary.size(); ++n) {
        (void)plist::read(binary.left(n));
    }
    for (qsizetype n = 0; n < xml.size(); ++n) {
        (void)plist::read(xml.left(n));
    }
    for (qsizetype i = 0; i < binary.size(); ++i) {
        // Flips the lowest bit, the highest bit and then all bits of each byte, which disturbs
        // counts and references slightly as well as grossly.
        for (char x : { char(0x01), char(0x80), char(0xff) }) {
            QByteArray flipped = binary;
            flipped[i] = char(flipped[i] ^ x);
            (void)plist::read(flipped);
        }
    }
    SUCCEED(); // reaching this point without a crash is the test
}

TEST(Plist, LargeBinaryFilesReadBack)
{
    // Past 64 KiB the writer stores offsets in three bytes, past 65536 objects references too.
    QVariantMap panes;
    for (int i = 0; i < 2000; ++i)
        panes.insert(QString("pane%1").arg(i), QVariantMap { { "Path", QString("/System/Library/Pane%1").arg(i) } });
    QVariantList strings;
    // The texts all differ, so the object count passes 65536 even if equal values were stored
    // once.
    for (int i = 0; i < 70000; ++i)
        strings << QString::number(i);
    for (const QVariant& value : { QVariant(panes), QVariant(strings) }) {
        const QByteArray data = plist::writeBinary(value);
        // Makes sure that the data is really past the size at which offsets grow.
        ASSERT_GT(data.size(), 65536);
        QString error;
        const auto back = plist::read(data, &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        EXPECT_EQ(*back, value);
    }
}

TEST(Plist, FilesAreReplacedAtomicallyAndKeepTheirMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.plist");
    QString error;
    ASSERT_TRUE(plist::writeFileAtomically(path, plist::writeBinary(QVariantMap { { "a", 1 } }), &error))
        << error.toStdString();
    // Set with chmod because the umask does not change its result, so the mode to be kept is known
    // exactly.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    // Replaces a binary file by an XML one; the read below finds out the format by itself.
    ASSERT_TRUE(plist::writeFileAtomically(path, plist::writeXml(QVariantMap { { "a", 2 } }), &error));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto back = plist::readFile(path, &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    EXPECT_EQ(back->toMap().value("a"), QVariant(qint64(2)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "prefs.plist" }); // no leftovers

    // A missing folder is an error and is not created, and the message names the path.
    EXPECT_FALSE(plist::writeFileAtomically(dir.filePath("missing/x.plist"), "x", &error));
    EXPECT_TRUE(error.contains("missing/x.plist"));
    EXPECT_FALSE(plist::readFile(dir.filePath("none.plist"), &error).has_value());
    EXPECT_TRUE(error.contains("none.plist"));
}

TEST(Plist, ReadFileRefusesFilesAboveTheSizeLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.plist");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte above the limit, without using the disk space.
    ASSERT_TRUE(f.resize(plist::maxInputSize + 1)); // sparse
    f.close();
    QString error;
    EXPECT_FALSE(plist::readFile(path, &error).has_value());
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();
}

TEST(Plist, ReadContentsReadsFilesWhoseSizeFstatDoesNotKnow)
{
    // Files of /proc report a size of 0 and have contents all the same.
    QFile reference("/proc/self/cmdline");
    // Read through QFile to learn the expected contents, which stay the same for the life of this
    // process. They must not be empty, or the comparison would prove nothing.
    ASSERT_TRUE(reference.open(QIODevice::ReadOnly));
    const QByteArray expected = reference.readAll();
    ASSERT_FALSE(expected.isEmpty());
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QString error;
    // Takes an open descriptor, which the test closes itself afterwards.
    const auto data = plist::readContents(fd, &error);
    ::close(fd);
    ASSERT_TRUE(data.has_value()) << error.toStdString();
    EXPECT_EQ(*data, expected);
}

TEST(Plist, ReadFileRefusesWhatIsNoRegularFileWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("Info.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QString error;
    // Opening a FIFO for reading normally waits for a writer, so the read runs on its own thread
    // with a time limit.
    auto reading = std::async(std::launch::async, [&] { return plist::readFile(fifo, &error); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go (a writer that leaves at once) before failing.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        // A future from std::async waits for its thread when destroyed, so a reader that was never
        // released would hang the test instead of failing it.
        reading.wait();
        FAIL() << "reading a FIFO blocked";
    }
    // get() waits for the thread to finish, so the error text it wrote can be read afterwards.
    EXPECT_FALSE(reading.get().has_value());
    EXPECT_TRUE(error.contains("not a regular file")) << error.toStdString();
    EXPECT_FALSE(plist::readFile(dir.path(), &error).has_value()) << "a folder";
}
