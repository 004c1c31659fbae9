/*
 * Checks the local event log, a file of one JSON record per line, and the senders that write to
 * it. A test makes a store on a folder below a temporary home, appends records and reads them back
 * by their "n" numbers to see which survived and in what order. Several tests prepare the file by
 * hand first, since trimming, repairing and narrowing of modes take place on an append. The last
 * test goes one level up and sends through the event senders, where the user's and the
 * administrator's preferences decide whether anything reaches a store.
 */
#include "lodrin/diagnostics/EventStore.h"
#include "lodrin/diagnostics/DiagnosticsSettings.h"
#include "lodrin/diagnostics/EventSenders.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Trust.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace lodrin::diagnostics;

namespace {

// lstat() looks at a link itself and not at its target. The mask drops the file type bits and
// keeps the permissions with the set-id and sticky bits. A missing path gives 0, which matches no
// expected mode.
mode_t modeOf(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Builds a line as the store keeps it: compact JSON, so no line break falls inside, then one line
// end. Setting the time by hand lets a test write records of any age.
QByteArray line(const QDateTime& time, int n)
{
    QJsonObject record { { "n", n }, { "time", time.toString(Qt::ISODateWithMs) } };
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// A record without "n" would show up as 0, so tests that mix in other records must not expect a 0
// of their own.
QList<int> numbers(const QList<QJsonObject>& records)
{
    QList<int> result;
    for (const auto& record : records)
        result.append(record.value("n").toInt());
    return result;
}

class DiagnosticsStore : public ::testing::Test {
protected:
    // This runs before the test body, so .local exists with mode 0755 at most even when the test
    // then sets the umask to 0.
    void SetUp() override { ::mkdir(QFile::encodeName(temp.home() + "/.local").constData(), 0755); }

    QString folder() const { return temp.home() + "/.local/state/lodrin/diagnostics"; }

    // The fixture is built anew for each test, so no log file carries over from one to the next.
    testsupport::TempRoot temp;
    ScopedEnv stateHome { "XDG_STATE_HOME", "/elsewhere/state" }; // ignored while a home of its own is set
};

// The store must not rely on the umask for its modes.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask)
        : old(::umask(mask))
    {
    }
    // Restored by the destructor, so an ASSERT that leaves the test early does not pass the
    // changed umask on.
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

} // namespace

TEST_F(DiagnosticsStore, KeepsRecordsInOrderInAPrivateFolderAndFile)
{
    // With a umask of 0 nothing is masked out, so the private modes below can come only from the
    // store.
    ScopedUmask open(0);
    EventStore store("events.jsonl");
    EXPECT_EQ(store.filePath(), folder() + "/events.jsonl");
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(store.append({ { "n", n } }));

    const auto records = store.records();
    EXPECT_EQ(numbers(records), (QList<int> { 0, 1, 2 }));
    // The test passes no time, so the store must have added it.
    EXPECT_TRUE(QDateTime::fromString(records[0].value("time").toString(), Qt::ISODateWithMs).isValid());
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);

    // A file or folder found with a wider mode is narrowed at the next append.
    ::chmod(QFile::encodeName(store.filePath()).constData(), 0644);
    ::chmod(QFile::encodeName(folder()).constData(), 0755);
    ASSERT_TRUE(store.append({ { "n", 3 } }));
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
}

TEST_F(DiagnosticsStore, DropsTheOldestRecordsPastTheSizeLimit)
{
    // The 100 texts alone come to 2000 bytes, and the JSON around them pushes the total past the
    // limit. The age limit of a day plays no part here.
    EventStore store("events.jsonl", StoreLimits { 2000, std::chrono::hours(24) });
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(store.append({ { "n", n }, { "text", QString(20, 'x') } }));

    EXPECT_LE(QFileInfo(store.filePath()).size(), 2000);
    const QList<int> kept = numbers(store.records());
    ASSERT_FALSE(kept.isEmpty());
    // A run of the newest records, the last one included.
    EXPECT_EQ(kept.last(), 99);
    for (qsizetype i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1);
    // Guards against trimming far too much: a store that kept only the last record would satisfy
    // the checks above.
    EXPECT_GT(kept.size(), 10);

    // A record that fills most of the store is kept, alone.
    ASSERT_TRUE(store.append({ { "n", 100 }, { "text", QString(1800, 'x') } }));
    // 1800 characters and the JSON around them still fit into 2000 bytes but leave too little room
    // for record 99 with its text.
    EXPECT_EQ(numbers(store.records()), QList<int> { 100 });

    // A single record larger than the store is refused and changes nothing.
    EXPECT_FALSE(store.append({ { "text", QString(3000, 'x') } }));
    EXPECT_EQ(numbers(store.records()), QList<int> { 100 });
}

TEST_F(DiagnosticsStore, DropsRecordsOlderThanTheAgeLimitAndUnreadableLines)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDir().mkpath(folder());
    QFile file(folder() + "/events.jsonl");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Two records lie beyond the 30 days, one within them, and the text between is not JSON. Only
    // number 2 may survive next to the new record.
    file.write(line(now.addDays(-40), 0) + "not json\n" + line(now.addDays(-31), 1) + line(now.addDays(-2), 2));
    file.close();

    // 24 * 30 hours are the 30 days, and 1 << 20 bytes is 1 MiB, far more than these few lines, so
    // size drops nothing.
    EventStore store("events.jsonl", StoreLimits { 1 << 20, std::chrono::hours(24 * 30) });
    ASSERT_TRUE(store.append({ { "n", 3 } }));
    EXPECT_EQ(numbers(store.records()), (QList<int> { 2, 3 }));
    // The file was made by the test with ordinary permissions; the append that trimmed it also has
    // to leave it private.
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
}

namespace {

// Bytes this process has read through read calls so far; none where the kernel does not count them.
std::optional<qint64> bytesReadByProcess()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& entry : io.readAll().split('\n')) {
        // "rchar: " is seven characters long, so mid(7) starts at the number.
        if (entry.startsWith("rchar: ")) return entry.mid(7).toLongLong();
    }
    return std::nullopt;
}

} // namespace

// A file grown far past the limit (by another program, or a sparse file) is trimmed from its end,
// reading no more than the limit and a record.
TEST_F(DiagnosticsStore, ReadsNoMoreThanItsLimitOfAFileFarLargerThanIt)
{
    // The limit is 65536 bytes and the file is made 256 times as large, 16777216 bytes, without
    // filling the disk.
    const qint64 limit = 64 * 1024;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDir().mkpath(folder());
    QFile file(folder() + "/events.jsonl");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(256 * limit)); // a hole of zeros, then the newest record
    ASSERT_TRUE(file.seek(file.size()));
    // The leading line end closes the run of zeros, so that the record is a line of its own.
    file.write("\n" + line(now, 1));
    file.close();

    EventStore store("events.jsonl", StoreLimits { limit, std::chrono::hours(24) });
    // Taken directly before the append, so the difference covers little else. The count is for the
    // whole process and includes this reading of /proc/self/io. The bound of 2 * limit, 131072
    // bytes, leaves room for that and is still far below the file's size.
    const std::optional<qint64> before = bytesReadByProcess();
    if (!before) GTEST_SKIP() << "the kernel does not count the bytes a process reads";
    ASSERT_TRUE(store.append({ { "n", 2 } }));
    EXPECT_LE(*bytesReadByProcess() - *before, 2 * limit);

    EXPECT_LE(QFileInfo(store.filePath()).size(), limit);
    // Record 1 is found behind the hole, so reading starts near the end and not at the beginning.
    EXPECT_EQ(numbers(store.records()), (QList<int> { 1, 2 }));
}

// A last record without its line end (a write cut short) never swallows the next one.
TEST_F(DiagnosticsStore, AnAppendEndsATornLastLineFirst)
{
    // chopped(1) takes off just the line end and leaves the JSON whole.
    const QByteArray old = line(QDateTime::currentDateTimeUtc(), 1).chopped(1);
    const struct {
        const char* name;
        QByteArray content;
        QList<int> expected;
    } cases[] = {
        { "a whole record without its line end", old, { 1, 2, 3 } },
        { "a record cut short", old.left(old.size() / 2), { 2, 3 } },
    };
    // Without a line end written first, record 2 would be glued to the old text and both would be
    // unreadable. Ended properly, the whole record still counts, giving 1, 2, 3. The half record
    // becomes a bad line of its own and is skipped, giving 2, 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(folder());
        QFile file(folder() + "/events.jsonl");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EventStore store("events.jsonl");
        ASSERT_TRUE(store.append({ { "n", 2 } }));
        ASSERT_TRUE(store.append({ { "n", 3 } }));
        EXPECT_EQ(numbers(store.records()), c.expected);
    }
}

TEST_F(DiagnosticsStore, NeverWritesThroughALink)
{
    const QString target = temp.home() + "/target";
    // The temporary QFile creates the empty target and closes it at the end of the statement.
    QFile(target).open(QIODevice::WriteOnly);
    QDir().mkpath(folder());
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder() + "/events.jsonl").constData()), 0);
    EventStore store("events.jsonl");
    EXPECT_FALSE(store.append({ { "n", 1 } }));
    // A size of 0 shows that nothing went through the link before the append was refused.
    EXPECT_EQ(QFileInfo(target).size(), 0);

    // Nor through a linked folder, nor with a name that leaves the folder.
    QDir(folder()).removeRecursively();
    // Now the folder itself is a link to the home, so a store that followed it would create
    // events.jsonl directly in the home, which the check below looks for.
    ASSERT_EQ(::symlink(QFile::encodeName(temp.home()).constData(), QFile::encodeName(folder()).constData()), 0);
    EXPECT_FALSE(EventStore("events.jsonl").append({ { "n", 1 } }));
    EXPECT_FALSE(QFile::exists(temp.home() + "/events.jsonl"));
    EXPECT_FALSE(EventStore("../escape.jsonl").append({ { "n", 1 } }));
}

TEST_F(DiagnosticsStore, StateHomeIsTakenOnlyWithoutAHomeOfItsOwn)
{
    EXPECT_EQ(diagnosticsFolder(), folder());
    // Removing the home of its own lets XDG_STATE_HOME from the fixture take effect.
    ScopedEnv noHome("LODRIN_HOME", nullptr);
    EXPECT_EQ(diagnosticsFolder(), "/elsewhere/state/lodrin/diagnostics");
    ScopedEnv relative("XDG_STATE_HOME", "relative/state");
    // A relative XDG_STATE_HOME is passed over for the default. Only the end is compared, as the
    // home in front of it depends on the machine.
    EXPECT_TRUE(diagnosticsFolder().endsWith("/.local/state/lodrin/diagnostics"));
}

TEST_F(DiagnosticsStore, RecordingFollowsTheUserAndTheAdministrator)
{
    // The managed folder and its file belong to the user running the test, so that uid is made the
    // trusted owner before they are read.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    const QString managed = temp.mkdir("/Library/Managed Preferences");
    ::chmod(QFile::encodeName(managed).constData(), 0755);
    lodrin::prefs::setManagedFolder(managed);

    struct Case {
        const char* name;
        QVariant user;
        QVariant managed;
        bool recorded;
    };
    // Recording is on unless one side says false: an administrator's true cannot lift the user's
    // false, nor the other way round. The text "no" is not a boolean, so it does not switch
    // recording off.
    const Case cases[] = {
        { "nothing set", {}, {}, true },
        { "user off", false, {}, false },
        { "administrator off", true, false, false },
        { "administrator on does not override the user", false, true, false },
        { "both on", true, true, true },
        { "a value of another type counts as unset", "no", {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lodrin::prefs::Domain domain(preferencesDomain());
        domain.setValue("RecordingEnabled", c.user);
        const QString managedFile = managed + "/" + preferencesDomain() + ".plist";
        // A file from an earlier case would otherwise still apply; the last case has no managed
        // value and follows one that wrote true.
        QFile::remove(managedFile);
        if (c.managed.isValid()) {
            ASSERT_TRUE(lodrin::plist::writeFileAtomically(
                managedFile, lodrin::plist::writeBinary(QVariantMap { { "RecordingEnabled", c.managed } })));
            ::chmod(QFile::encodeName(managedFile).constData(), 0644);
        }
        // Both logs are removed because the counts below expect exactly one record, or none, from
        // this case.
        QFile::remove(folder() + "/analytics-events.jsonl");
        QFile::remove(folder() + "/Tessary.SearchTerms.jsonl");

        // The senders are built after the preferences are in place, so the result is the same
        // whether the setting is read on construction or on sending.
        LocalAnalyticsEventSender sender;
        sender.sendEvent("com.example.event", { { "flag", true }, { "count", 3 } });
        LocalEventStreamSource stream("Tessary.SearchTerms");
        stream.send(SearchTermsRecord { "term", { { "pane:anchor", "Title", 2 } } }.toJson());

        EXPECT_EQ(sender.store().records().size(), c.recorded ? 1 : 0);
        EXPECT_EQ(stream.store().records().size(), c.recorded ? 1 : 0);
        if (c.recorded) {
            // The stored record wraps what was sent: an event lies under "event" and "payload", a
            // stream record under "record", next to the time.
            const auto event = sender.store().records().first();
            EXPECT_EQ(event.value("event").toString(), "com.example.event");
            EXPECT_EQ(event.value("payload").toObject().value("count").toInt(), 3);
            EXPECT_EQ(event.value("payload").toObject().value("flag").toBool(), true);
            const auto record = stream.store().records().first().value("record").toObject();
            EXPECT_EQ(record.value("searchTerm").toString(), "term");
            EXPECT_EQ(record.value("searchResultsClickedOn").toArray().first().toObject().value("index").toInt(), 2);
        }
    }
    // The managed folder and the trusted owner outlast the fixture, so both are put back by hand
    // for the tests that follow.
    lodrin::prefs::setManagedFolder(QString());
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}
