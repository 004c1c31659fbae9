/*
 * Exercises a layered preference store against real property-list files below a temporary root:
 * lookup order, which files are accepted, atomic and deferred writes, and changes made by other
 * processes. Tests plant files, open a Domain and compare its values, signals and log lines with
 * what is on disk. Files have to be planted before a domain is first read, or be followed by
 * synchronize(), because a Domain answers from a cache. Domains of one name share one state within
 * a process, so competing writers are real child processes started by startWriter.
 */
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Trust.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace lodrin;
using prefs::Domain;
using prefs::Layer;

namespace {

// The file names are built from this name and the child writer gets it as an argument, so both
// processes meet in the same files.
const QString domainName = QStringLiteral("com.kelvane.pravell");

// gtest builds a new fixture object for each test, so every test works in a TempRoot of its own.
// The trusted uid is process-wide instead and has to be set and cleared by hand.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs::setManagedFolder(QString());
        // The managed files are created by whoever runs the tests, so that uid must count as the
        // trusted owner. Otherwise they would be ignored as "owned by uid", like the wrong-owner
        // case further down.
        lodrin::system::setTrustedOwnerUidForTesting(::getuid());
        // The mode is set explicitly because that of a new folder depends on the umask, and a
        // managed folder that others may write makes the files in it be ignored.
        managed = temp.mkdir("/Library/Managed Preferences");
        ::chmod(QFile::encodeName(managed).constData(), 0755);
    }
    // Clears the override also after a test that left another uid in place, so that it cannot leak
    // into the next test.
    void TearDown() override { lodrin::system::setTrustedOwnerUidForTesting(std::nullopt); }

    // Takes a path as seen inside the temporary root, with ~ for the home folder, and returns the
    // real path on disk. The mode is forced after writing, so the umask has no say in it.
    QString writePlist(const QString& lodrinPath, const QVariantMap& values, mode_t mode = 0644)
    {
        const QString path = temp.writeFile(lodrinPath, plist::writeBinary(values));
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }
    QString managedPath(const QString& file) const { return managed + "/" + file; }

    // Returns bare file names, not paths, so callers put the folder in front again.
    static QStringList corruptCopies(const QString& folder)
    {
        return QDir(folder).entryList({ "*.corrupt-*" }, QDir::Files | QDir::Hidden);
    }

    testsupport::TempRoot temp;
    // Real path of the managed folder, for chmod and the QFile calls, which know nothing of the
    // temporary root.
    QString managed;
};

} // namespace

// Each value names the layer it was written to, so a wrong lookup order shows up as the wrong
// name. The order is user-managed, managed, host, user, global.
TEST_F(Preferences, LooksUpLayersInOrder)
{
    const QString userManaged = temp.mkdir("/Library/Managed Preferences/" + prefs::userName());
    ::chmod(QFile::encodeName(userManaged).constData(), 0755);
    writePlist("/Library/Managed Preferences/" + prefs::userName() + "/" + domainName + ".plist",
        { { "managedTwice", "user-managed" } });
    writePlist("/Library/Managed Preferences/" + domainName + ".plist",
        { { "managedTwice", "managed" }, { "all", "managed" } });
    writePlist("~/Library/Preferences/ByHost/" + domainName + "." + prefs::hostID() + ".plist",
        { { "all", "host" }, { "host", "host" } });
    writePlist("~/Library/Preferences/" + domainName + ".plist",
        { { "all", "user" }, { "host", "user" }, { "user", "user" } });
    writePlist("~/Library/Preferences/.GlobalPreferences.plist",
        { { "all", "global" }, { "host", "global" }, { "user", "global" }, { "global", "global" } });

    Domain d(domainName);
    const struct {
        const char* key;
        const char* value;
        // Expected from userValue(), which passes over both managed layers. It is empty for
        // "managedTwice", since only those two layers have that key.
        const char* userValue;
    } cases[] = {
        { "managedTwice", "user-managed", "" },
        { "all", "managed", "host" },
        { "host", "host", "host" },
        { "user", "user", "user" },
        { "global", "global", "global" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.value(c.key).toString(), c.value) << c.key;
        EXPECT_EQ(d.userValue(c.key).toString(), c.userValue) << c.key;
        // The layers hold distinct values, so a key is managed exactly when the two lookups
        // differ: "all" gives "managed" against "host", while "host" gives "host" twice. Making
        // one side a std::string compares the text and not two pointers.
        EXPECT_EQ(d.isManaged(c.key), c.userValue != std::string(c.value)) << c.key;
    }
    EXPECT_FALSE(d.value("missing").isValid());
    EXPECT_EQ(d.layerValue("all", Layer::Global).toString(), "global");
    // The union of the layers in sorted order, each key once, although "all" stands in four of the
    // files.
    EXPECT_EQ(d.keys(), (QStringList { "all", "global", "host", "managedTwice", "user" }));

    // The managed layer is read-only; the user layer is written but the managed value still wins.
    EXPECT_FALSE(d.setValue("all", "mine", Layer::Managed));
    // Without a layer argument the write goes to the user layer, and it succeeds even though a
    // managed value hides the result.
    EXPECT_TRUE(d.setValue("all", "mine"));
    EXPECT_EQ(d.value("all").toString(), "managed");
    EXPECT_EQ(d.layerValue("all", Layer::User).toString(), "mine");
}

// Each case starts from a managed file that is accepted, spoils one thing about it and expects the
// lookup to fall through to the user's value.
TEST_F(Preferences, IgnoresManagedFilesThatAreNotTrustworthy)
{
    struct Case {
        const char* name;
        // Runs after the good file has been read once, and gets that file's real path.
        std::function<void(const QString& file)> spoil;
        // Part of the log line that has to give the reason, so a file refused for some other
        // reason fails the case.
        const char* logged;
    };
    // The modes add write bits to the accepted ones: 0664 is 0644 plus write for the group, 0646
    // is 0644 plus write for others.
    const QList<Case> cases = {
        { "group-writable file", [](const QString& f) { ::chmod(QFile::encodeName(f).constData(), 0664); },
            "writable by group or others" },
        { "other-writable file", [](const QString& f) { ::chmod(QFile::encodeName(f).constData(), 0646); },
            "writable by group or others" },
        { "other-writable folder", [this](const QString&) { ::chmod(QFile::encodeName(managed).constData(), 0777); },
            "its folder is not trustworthy" },
        { "other-writable folder above",
            [this](const QString&) { ::chmod(QFile::encodeName(temp.real("/Library")).constData(), 0777); },
            "Library is writable by others" },
        { "wrong owner", [](const QString&) { lodrin::system::setTrustedOwnerUidForTesting(::getuid() + 1); },
            "owned by uid" },
        { "symbolic link",
            [](const QString& f) {
                // The link leads to the same good file with its owner and mode untouched, so being
                // a link is all that can be held against it.
                QFile::rename(f, f + ".real");
                QFile::link(f + ".real", f);
            },
            "symbolic link" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undo what an earlier case did to the uid, the folder modes and the file. Both file names
        // are removed so that a leftover link cannot be written through, whatever the order of the
        // cases.
        lodrin::system::setTrustedOwnerUidForTesting(::getuid());
        ::chmod(QFile::encodeName(managed).constData(), 0755);
        ::chmod(QFile::encodeName(temp.real("/Library")).constData(), 0755);
        QFile::remove(managedPath(domainName + ".plist"));
        QFile::remove(managedPath(domainName + ".plist.real"));
        const QString file
            = writePlist("/Library/Managed Preferences/" + domainName + ".plist", { { "locked", true } });
        // The opposite of the managed value, so falling back to the user layer can be told from
        // finding no value at all.
        writePlist("~/Library/Preferences/" + domainName + ".plist", { { "locked", false } });

        Domain d(domainName);
        // The domain's state can outlive the Domain object of the preceding case, so the files are
        // read again explicitly.
        ASSERT_TRUE(d.synchronize());
        ASSERT_TRUE(d.isManaged("locked")) << "the unspoilt file is trusted";

        c.spoil(file);
        // Capturing starts after the good read, so the lines found below come from reading the
        // spoilt file.
        log::LogCapture capture;
        ASSERT_TRUE(d.synchronize());
        EXPECT_FALSE(d.isManaged("locked"));
        EXPECT_EQ(d.value("locked"), QVariant(false));
        EXPECT_TRUE(capture.contains("Managed preferences: ignoring"));
        EXPECT_TRUE(capture.contains(c.logged));
    }
}

TEST_F(Preferences, WritesAreAtomicSharedAndSignalled)
{
    Domain a(domainName);
    Domain b(domainName);
    // The spy sits on b while a does the writing, so a signal proves that changes reach the other
    // objects of the domain.
    QSignalSpy spyB(&b, &Domain::changed);

    EXPECT_TRUE(a.setValue("count", 3));
    EXPECT_TRUE(a.setValue("when", QDate(2024, 1, 2)));
    EXPECT_TRUE(a.setValue("shared", "yes", Layer::Global));
    EXPECT_EQ(b.value("count"), QVariant(qint64(3))); // one state per domain in a process
    // One signal for each of the three writes, the one to the global layer included. The argument
    // lists the keys that changed.
    ASSERT_EQ(spyB.count(), 3);
    EXPECT_EQ(spyB.at(0).at(0).toStringList(), QStringList { "count" });

    // What is on disk is a complete property list of the layer.
    const auto onDisk = plist::readFile(a.filePath(Layer::User));
    ASSERT_TRUE(onDisk.has_value());
    // "shared" is absent because it went to the global layer's file, which is why a domain of
    // another name sees it below.
    EXPECT_EQ(onDisk->toMap().keys(), (QStringList { "count", "when" }));
    EXPECT_EQ(Domain("com.other.app").value("shared").toString(), "yes");

    EXPECT_TRUE(a.remove("count"));
    EXPECT_FALSE(b.value("count").isValid());
    // className() returns a const char*, and fromValue keeps that pointer type where the QVariant
    // constructor would make a QString. Such a value is refused, and unlike a failed write it is
    // not kept in memory either.
    EXPECT_FALSE(a.setValue("bad", QVariant::fromValue(QObject::staticMetaObject.className())));
    EXPECT_FALSE(a.value("bad").isValid());

    // Setting the same value again changes nothing and says nothing.
    spyB.clear();
    EXPECT_TRUE(a.setValue("when", QDate(2024, 1, 2)));
    EXPECT_EQ(spyB.count(), 0);
}

TEST_F(Preferences, CorruptFileIsMovedAsideAndTheDomainStartsEmpty)
{
    const QString folder = temp.mkdir("~/Library/Preferences");
    // A binary property list has its trailer at the end, so the first 20 bytes alone cannot be
    // parsed.
    const QByteArray garbage = plist::writeBinary(QVariantMap { { "a", 1 } }).left(20);
    const QString file = temp.writeFile("~/Library/Preferences/" + domainName + ".plist", garbage);

    log::LogCapture capture;
    Domain d(domainName);
    EXPECT_TRUE(d.keys().isEmpty());
    const QStringList aside = corruptCopies(folder);
    // Exactly one copy, with the bytes unchanged: the user's data stays available for recovery by
    // hand.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    EXPECT_TRUE(capture.contains("moved aside"));
    EXPECT_EQ(capture.entries().back().level, log::Level::Error);

    EXPECT_TRUE(d.setValue("fresh", true));
    EXPECT_TRUE(plist::readFile(file).has_value());
    // The new file is valid, so writing it must not set a second copy aside.
    EXPECT_EQ(corruptCopies(folder).size(), 1);
}

// A FIFO in place of the user file would block whoever opens it, and with the domain's lock held,
// every later use of the domain. The work runs on a thread that the test releases by opening the
// FIFO for writing should it block, so the test ends either way.
TEST_F(Preferences, AFileThatIsNoRegularFileIsSkippedWithoutBlocking)
{
    temp.mkdir("~/Library/Preferences");
    const QByteArray fifo = QFile::encodeName(temp.real("~/Library/Preferences/" + domainName + ".plist"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);

    log::LogCapture capture;
    // The future of std::async waits for its thread when destroyed. Leaving the test while the
    // thread is blocked would hang, so the assertion on inTime comes after the loop that releases
    // it.
    auto work = std::async(std::launch::async, [] {
        Domain d(domainName);
        const bool emptyBefore = d.keys().isEmpty();
        const bool written = d.setValue("key", 7);
        return emptyBefore && written;
    });
    const bool inTime = work.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Opening the write end lets a blocked reader go on, and closing it gives that reader end of
    // file. With O_NONBLOCK the open fails instead of waiting when nobody reads. It is repeated
    // because the work may open the FIFO more than once.
    while (work.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(inTime) << "reading or writing the domain blocked on a FIFO";
    EXPECT_TRUE(work.get());
    EXPECT_TRUE(capture.contains("not a regular file"));

    // The write replaced the FIFO by a real preference file.
    const auto onDisk = plist::readFile(QFile::decodeName(fifo));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->toMap().value("key"), QVariant(qint64(7)));
}

// The user's layers take only the user's files: a file that others may write, a link in a file's place
// or another user's file is not read, and before the layer is written it is moved aside, never lost,
// with an error in the log. What is written is the user's alone.
TEST_F(Preferences, AFileThatIsNotTheUsersIsNotReadButKeptAside)
{
    const QString folder = temp.mkdir("~/Library/Preferences");
    const QString file = folder + "/" + domainName + ".plist";
    const QVariantMap planted { { "planted", true } };
    const struct {
        const char* what;
        std::function<void()> plant;
        // Expected in the log twice: when the file is passed over on reading, and again when it is
        // moved aside on writing.
        const char* reason;
    } cases[] = {
        { "others may write it", [&] { writePlist("~/Library/Preferences/" + domainName + ".plist", planted, 0646); },
            "others may write to it" },
        { "a link to a file of the user's",
            [&] {
                // The target is the user's own and private (0600), so only the link itself can be
                // the reason for refusal.
                const QString target = writePlist("~/elsewhere.plist", planted, 0600);
                ASSERT_TRUE(QFile::link(target, file));
            },
            "a link" },
        { "another user's",
            [&] {
                // Without root nothing is planted, and the check for the file's existence below
                // skips the case.
                if (::geteuid() != 0) return; // only root can give a file to another user
                writePlist("~/Library/Preferences/" + domainName + ".plist", planted, 0644);
                ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
            },
            "belongs to another user" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the domain would answer from the state the preceding case left in memory.
        Domain::clearCache();
        // QDir::System also lists dangling links and special files. Removing the copies set aside
        // earlier matters too: each case expects its own copy to be numbered 1.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden))
            QFile::remove(folder + "/" + name);
        c.plant();
        if (!QFileInfo::exists(file)) continue;
        const QByteArray before = plist::writeBinary(planted);

        log::LogCapture capture;
        Domain d(domainName);
        EXPECT_FALSE(d.value("planted").isValid());
        EXPECT_TRUE(capture.contains(c.reason));
        // Drops the messages from reading, so that the two checks at the end of the case see only
        // those from the write.
        capture.clear();
        EXPECT_TRUE(d.setValue("mine", 1));
        EXPECT_EQ(plist::readFile(file).value_or(QVariant()).toMap(), (QVariantMap { { "mine", qint64(1) } }));
        // lstat does not follow links, so a link still in the file's place would fail the S_ISREG
        // check.
        struct stat st { };
        ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const auto kept = plist::readFile(file + ".refused-1");
        ASSERT_TRUE(kept.has_value()) << "the file is kept aside";
        EXPECT_EQ(kept->toMap(), planted);
        EXPECT_TRUE(capture.contains("not taken"));
        EXPECT_TRUE(capture.contains(c.reason));
    }
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder is private";
}

// A layer is never written through a link in its folder's place (to a folder others may write, say).
TEST_F(Preferences, NoWriteGoesThroughALinkedFolder)
{
    const QString elsewhere = temp.mkdir("~/elsewhere");
    ::chmod(QFile::encodeName(elsewhere).constData(), 0777);
    temp.mkdir("~/Library");
    // Were the link followed, the files would land in elsewhere, which the check below expects to
    // be empty.
    ASSERT_TRUE(QFile::link(elsewhere, temp.real("~/Library/Preferences")));

    log::LogCapture capture;
    Domain d(domainName);
    EXPECT_FALSE(d.setValue("key", 1));
    // The ByHost folder of this layer lies below the linked one, so the refusal has to take in the
    // parent folder as well.
    EXPECT_FALSE(d.setValue("key", 2, Layer::CurrentHost));
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << QDir(elsewhere).entryList().join(' ').toStdString();
    EXPECT_TRUE(capture.contains("no private folder"));
}

TEST_F(Preferences, FailedWriteStaysPendingUntilSynchronizeCanWrite)
{
    // A file where the folder should be makes every write fail, also for root.
    temp.mkdir("~/Library");
    temp.writeFile("~/Library/Preferences", "in the way");
    Domain d(domainName);
    log::LogCapture capture;
    EXPECT_FALSE(d.setValue("later", 42));
    // The failed write returned false, yet the value stays in memory and is still owed to the
    // disk.
    EXPECT_EQ(d.value("later"), QVariant(qint64(42)));
    EXPECT_FALSE(d.synchronize());

    QFile::remove(temp.real("~/Library/Preferences"));
    // synchronize() retries the pending write. With the obstacle gone the folder can be created
    // and 42 reaches the file.
    EXPECT_TRUE(d.synchronize());
    const auto onDisk = plist::readFile(d.filePath(Layer::User));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->toMap().value("later"), QVariant(qint64(42)));
}

namespace {

// Returns without waiting for the child; the caller owns the process object. The child sets
// prefix0 up to prefix(count - 1), each in a write of its own, and exits with 0 only if all of
// them succeeded.
QProcess* startWriter(const QString& prefix, int count)
{
    auto* p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(PREFS_WRITER, { domainName, prefix, QString::number(count) });
    return p;
}

} // namespace

// A write replaces the layer's whole file, so a process that did not first take in the other's
// keys would wipe them out. With 60 keys from each side, 120 have to remain.
TEST_F(Preferences, TwoProcessesWritingDifferentKeysKeepBoth)
{
    constexpr int count = 60;
    std::unique_ptr<QProcess> first(startWriter("first", count));
    std::unique_ptr<QProcess> second(startWriter("second", count));
    for (QProcess* p : { first.get(), second.get() }) {
        ASSERT_TRUE(p->waitForFinished(30000));
        ASSERT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0);
    }
    const auto onDisk = plist::readFile(temp.real("~/Library/Preferences/" + domainName + ".plist"));
    ASSERT_TRUE(onDisk.has_value());
    const QVariantMap values = onDisk->toMap();
    EXPECT_EQ(values.size(), 2 * count);
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(values.value("first" + QString::number(n)), QVariant(qint64(n)));
        EXPECT_EQ(values.value("second" + QString::number(n)), QVariant(qint64(n)));
    }
}

TEST_F(Preferences, SynchronizeSeesAnotherProcessesWrite)
{
    Domain d(domainName);
    EXPECT_TRUE(d.setValue("mine", "kept"));
    // Created after the test's own write, so it counts only what synchronize() reports.
    QSignalSpy spy(&d, &Domain::changed);

    std::unique_ptr<QProcess> writer(startWriter("theirs", 1));
    ASSERT_TRUE(writer->waitForFinished(30000));
    ASSERT_EQ(writer->exitCode(), 0);

    EXPECT_FALSE(d.value("theirs0").isValid()); // answered from the cache until synchronized
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(d.value("theirs0"), QVariant(qint64(0)));
    EXPECT_EQ(d.value("mine").toString(), "kept");
    // The signal names only the key that came from outside; "mine" did not change and is left out.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList { "theirs0" });
}

// Deferred writes: the value changes at once, the file only when the writer's delay has passed on the
// dispatch clock, in one write with every change made until then and what another process wrote
// meanwhile; the end of the deferral writes what is still pending without waiting for the delay.
TEST_F(Preferences, DeferredWritesGoToDiskTogetherAfterTheDelayAndAtTheEnd)
{
    // Declared before the deferral, so it is in force when the delay starts and still there when
    // the deferral ends.
    dispatch::ManualClock clock;
    const QString file = temp.real("~/Library/Preferences/" + domainName + ".plist");
    // Reads the file anew on each call and gives an empty map while there is none.
    const auto onDisk = [&] { return plist::readFile(file).value_or(QVariant()).toMap(); };
    Domain d(domainName);
    QSignalSpy spy(&d, &Domain::changed);
    {
        prefs::DeferredWrites deferred(std::chrono::seconds(1));
        EXPECT_TRUE(d.setValue("first", 1));
        EXPECT_TRUE(d.setValue("second", "two"));
        EXPECT_TRUE(d.remove("first"));
        EXPECT_TRUE(d.setValue("first", 3));
        EXPECT_EQ(d.value("first"), QVariant(qint64(3)));
        // The two sets, the remove and the set after it each signal at once, although no file
        // exists yet.
        EXPECT_EQ(spy.count(), 4);
        // During a deferral this succeeds without forcing the pending changes to disk.
        EXPECT_TRUE(d.synchronize());
        EXPECT_FALSE(QFile::exists(file));

        std::unique_ptr<QProcess> writer(startWriter("theirs", 1));
        ASSERT_TRUE(writer->waitForFinished(30000));
        ASSERT_EQ(writer->exitCode(), 0);
        // The writer has to be asleep on the manual clock before it is advanced, or the step could
        // pass before its delay has begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }, 10000));
        spy.clear();
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return onDisk().contains("first"); }, 10000));
        EXPECT_EQ(onDisk(), (QVariantMap { { "first", qint64(3) }, { "second", "two" }, { "theirs0", qint64(0) } }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 10000));
        // The test's own keys were signalled when set, so the merge at write time reports only the
        // other process's key.
        EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList { "theirs0" });
        EXPECT_EQ(d.value("theirs0"), QVariant(qint64(0)));

        EXPECT_TRUE(d.setValue("last", true));
        // The delay is running and the clock is not advanced again, so only the end of the scope
        // can write "last".
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }, 10000));
    }
    EXPECT_EQ(onDisk().value("last"), QVariant(true));
    // Writes go through at once again.
    EXPECT_TRUE(d.setValue("after", 1));
    EXPECT_EQ(onDisk().value("after"), QVariant(qint64(1)));
}
