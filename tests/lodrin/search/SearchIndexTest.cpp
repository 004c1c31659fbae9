// The desktop search index on a database in a temporary folder: filing, replacing and removing items,
// word-prefix matching with folding, batches and cancellation, query text that looks like syntax, and
// database files that are damaged, foreign, locked or impossible to create.
#include "lodrin/search/SearchIndex.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/search/IndexDatabase.h"
#include "lodrin/search/TextFolding.h"

#include "ScopedEnv.h"
#include "Waiter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace lodrin::search;
using namespace std::chrono_literals;
using testsupport::Waiter;

namespace {

std::string str(const QString& s)
{
    return s.toStdString();
}

// A LocalizedString maps languages to texts. The keywords are a list of such maps, one for each
// keyword, so a keyword can have its own translations.
SearchableItem item(
    const QString& id, const QString& domain, const LocalizedString& title, const QList<LocalizedString>& keywords = {})
{
    SearchableItem made;
    made.uniqueIdentifier = id;
    made.domainIdentifier = domain;
    made.attributes.title = title;
    made.attributes.keywords = keywords;
    return made;
}

// Shorthand for tests in which domain and language do not matter. The title is filed under "en",
// the language that query() prefers.
SearchableItem item(const QString& id, const QString& title)
{
    return item(id, QStringLiteral("domain"), { { QStringLiteral("en"), title } });
}

// What one query delivered, gathered over its batches. query() sorts identifiers but leaves items
// in the order of delivery, so the same position in the two lists need not mean the same item.
struct Found {
    QStringList identifiers;
    QList<FoundItem> items;
    QueryEnd end;
    int batches = 0;
};

class SearchIndexTest : public ::testing::Test {
protected:
    SearchIndexTest() { open(); }

    // Also called in the middle of a test, to open the same path again with other options or after
    // the file was replaced.
    void open(IndexDatabase::Options options = {})
    {
        // The old index and the fixture's hold on the old database are released before the new one
        // is opened, so the fixture does not keep two databases on one file.
        index.reset();
        database.reset();
        database = IndexDatabase::open(path(), options);
        index = std::make_unique<SearchableIndex>(QStringLiteral("test"), database);
    }

    // The fixture does not make the "data" folder; opening the database has to create it.
    QString path() const { return dir.path() + QStringLiteral("/data/index.sqlite"); }

    // Makes the asynchronous apply() a blocking call. Without `on` the change goes to the
    // fixture's own index.
    std::optional<IndexError> apply(IndexChanges changes, SearchableIndex* on = nullptr)
    {
        Waiter<std::optional<IndexError>> done;
        (on ? on : index.get())->apply(std::move(changes), [&](const std::optional<IndexError>& e) { done.set(e); });
        // There are two levels here: an empty outer optional means that no completion came, an
        // empty inner one that the write succeeded. The first is turned into a `failed` error
        // below, so a test that compares with nullopt does not take a missing completion for
        // success.
        const auto result = done.wait();
        EXPECT_TRUE(result.has_value()) << "the completion never came";
        return result.value_or(IndexError { IndexError::Code::failed, QStringLiteral("no completion") });
    }
    std::optional<IndexError> add(const QList<SearchableItem>& items)
    {
        IndexChanges changes;
        changes.add = items;
        return apply(changes);
    }

    // Runs a query to its end and gathers what it delivers. The handlers fill `found` without a
    // lock, which works because it is read only after the completion has been waited for.
    Found query(const QString& text, QStringList match = { QStringLiteral("title"), QStringLiteral("keywords") },
        int batchSize = 256, SearchableIndex* on = nullptr)
    {
        SearchQuery q;
        q.text = text;
        q.matchAttributes = match;
        q.fetchAttributes = { QStringLiteral("title") };
        // This chooses the title that comes back, not what can match: "hell" finds an item by its
        // German title although English is preferred.
        q.preferredLanguages = { QStringLiteral("en") };
        q.batchSize = batchSize;
        Found found;
        Waiter<QueryEnd> done;
        (on ? on : index.get())
            ->startQuery(
                q,
                [&](const QList<FoundItem>& batch) {
                    ++found.batches;
                    for (const FoundItem& i : batch) {
                        found.identifiers << i.uniqueIdentifier;
                        found.items << i;
                    }
                },
                [&](const QueryEnd& end) { done.set(end); });
        const auto end = done.wait();
        EXPECT_TRUE(end.has_value()) << "the query never completed";
        if (end) found.end = *end;
        // Sorted so that tests can compare with a fixed list, whatever order the results came in.
        found.identifiers.sort();
        return found;
    }

    QStringList ids(const QString& text) { return query(text).identifiers; }

    // Declared before the database and the index, so it is destroyed after them and the folder
    // goes last.
    QTemporaryDir dir;
    std::shared_ptr<IndexDatabase> database;
    std::unique_ptr<SearchableIndex> index;
};

} // namespace

TEST_F(SearchIndexTest, FilesReplacesAndRemovesItemsByIdentifierAndDomain)
{
    // a1 and a2 share a domain and b1 has one of its own, so the removals below can be told apart
    // by identifier and by domain.
    ASSERT_EQ(add({ item("a1", "displays", { { "en", "Display Brightness" }, { "de", "Helligkeit" } }),
                  item("a2", "displays", { { "en", "Night Shift" } }),
                  item("b1", "bluetooth", { { "en", "Bluetooth" } }, { { { "en", "wireless headphones" } } }) }),
        std::nullopt);
    EXPECT_EQ(ids("bri"), QStringList { "a1" });
    EXPECT_EQ(ids("hell"), QStringList { "a1" }); // any localization
    EXPECT_EQ(ids("head"), QStringList { "b1" }); // keywords
    EXPECT_EQ(query("head", { "title" }).identifiers, QStringList()); // only the attributes asked for
    const Found brightness = query("bri");
    ASSERT_EQ(brightness.items.size(), 1);
    EXPECT_EQ(brightness.items.first().title, "Display Brightness"); // the preferred language's title
    EXPECT_EQ(brightness.items.first().domainIdentifier, "displays");

    // Filing the same identifier again replaces the item: its old words are gone.
    ASSERT_EQ(add({ item("a1", "displays", { { "en", "Screen Brightness" } }) }), std::nullopt);
    // "Display" was only in the old title. The domain "displays" also begins with "disp", but
    // domains are not searched.
    EXPECT_EQ(ids("disp"), QStringList());
    EXPECT_EQ(ids("scr"), QStringList { "a1" });
    // One letter is enough for a prefix: "Brightness" brings a1 and "Bluetooth" brings b1.
    EXPECT_EQ(ids("b"), (QStringList { "a1", "b1" }));

    IndexChanges byIdentifier;
    byIdentifier.removeIdentifiers = { "a2" };
    ASSERT_EQ(apply(byIdentifier), std::nullopt);
    EXPECT_EQ(ids("night"), QStringList());

    // Another index of the same database keeps its own items.
    SearchableIndex other(QStringLiteral("other"), database);
    IndexChanges otherChanges;
    // The identifier b1 now exists in both indexes, so a removal that reached beyond its own index
    // would show below.
    otherChanges.add = { item("b1", "Bluetooth Other") };
    ASSERT_EQ(apply(otherChanges, &other), std::nullopt);

    IndexChanges byDomain;
    // Of this domain only a1 is left, since a2 went by identifier above. b1 belongs to "bluetooth"
    // and has to stay.
    byDomain.removeDomains = { "displays" };
    ASSERT_EQ(apply(byDomain), std::nullopt);
    EXPECT_EQ(ids("scr"), QStringList());
    EXPECT_EQ(ids("blue"), QStringList { "b1" });

    IndexChanges everything;
    everything.removeAll = true;
    ASSERT_EQ(apply(everything), std::nullopt);
    EXPECT_EQ(ids("blue"), QStringList());
    // removeAll was applied to the first index alone, so the item with the same identifier in the
    // second is still found.
    EXPECT_EQ(query("other", { "title" }, 256, &other).identifiers, QStringList { "b1" });

    // An expired item is not found; client values go with the same transaction and come back.
    SearchableItem expired = item("old", "Obsolete");
    // Both new titles begin with "ob", so the date is the only thing that can keep this item out
    // of the result.
    expired.expirationDate = QDateTime::currentDateTimeUtc().addSecs(-1);
    IndexChanges withValues;
    withValues.add = { expired, item("new", "Obvious") };
    // A null value removes its key. "gone" was never stored, so its removal must pass without an
    // error, and only "stamp" comes back.
    withValues.clientValues = { { "stamp", QString("1") }, { "gone", std::nullopt } };
    ASSERT_EQ(apply(withValues), std::nullopt);
    EXPECT_EQ(ids("ob"), QStringList { "new" });
    Waiter<QMap<QString, QString>> values;
    index->fetchClientValues([&](const QMap<QString, QString>& v, const std::optional<IndexError>&) { values.set(v); });
    EXPECT_EQ(values.wait(), (QMap<QString, QString> { { "stamp", "1" } }));

    // A write with an invalid item writes nothing and says why.
    const auto invalid = add({ item("fine", "Fine"), item("", "No identifier") });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->code, IndexError::Code::invalidItem);
    // The valid item stands before the invalid one in the list, so it would be found here if items
    // were written before the whole change had been checked.
    EXPECT_EQ(ids("fine"), QStringList());
}

TEST_F(SearchIndexTest, MatchesWordStartsWithoutRegardToCaseAccentsOrWidth)
{
    // A title with a hyphen can be typed as one word or from the start of either part: "wifi" and
    // "fi" find "Wi-Fi", while "ifi" begins at neither.
    const struct {
        const char* title;
        const char* typed;
        bool found;
    } cases[] = {
        { "Wi-Fi", "wifi", true },
        { "Wi-Fi", "WI FI", true },
        { "Wi-Fi", "fi", true },
        { "Wi-Fi", "ifi", false },
        { "Display", "disp", true },
        { "Display", "play", false }, // inside a word
        { "Écran de veille", "ecran", true },
        { "Écran de veille", "VEIL", true },
        { "écran", "ÉCR", true },
        { "Straße", "strasse", true },
        { "Strasse", "straß", true },
        { "Straße", "STRAẞE", true },
        { "ＡＢＣ Settings", "abc", true }, // full width
        { "Wi-Fi", "ｗｉ", true },
        { "ﾃﾞｨｽﾌﾟﾚｲ", "ディス", true }, // half-width katakana
        { "显示器设置", "显示", true }, // Chinese: words without blanks
        { "显示器设置", "设置", true },
        { "显示器设置", "示", false },
        { "Screen_Saver", "saver", true },
        { "Don't Disturb", "dont", true },
        { "Ångström", "angs", true },
    };
    // The row number serves as the identifier, because several rows have the same title and equal
    // identifiers would replace each other.
    QList<SearchableItem> items;
    for (size_t i = 0; i < std::size(cases); ++i)
        items << item(QString::number(i), QString::fromUtf8(cases[i].title));
    ASSERT_EQ(add(items), std::nullopt);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].title) + " / " + cases[i].typed);
        // All titles are in the index together, so a query may find items of other rows too:
        // "strasse" finds "Straße" and "Strasse" alike. Each row therefore asks only about its own
        // item.
        EXPECT_EQ(ids(QString::fromUtf8(cases[i].typed)).contains(QString::number(i)), cases[i].found);
    }
}

TEST_F(SearchIndexTest, TurkishFoldsTheDottedAndDotlessIAsTurkishDoes)
{
    // The default locale belongs to the whole process, so it is kept here and put back after the
    // loop.
    const QLocale before;
    const struct {
        const char* locale;
        const char* typed;
        QStringList found;
    } cases[] = {
        // "Işık" has a dotless i, "İnternet" a dotted capital.
        { "tr_TR", "ışı", { "light" } },
        { "tr_TR", "isi", {} },
        { "tr_TR", "inter", { "net" } },
        { "en_US", "isı", { "light" } }, // elsewhere only the capital loses its difference
        { "en_US", "ışı", {} },
        { "en_US", "inter", { "net" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " / " + c.typed);
        // Items are folded when they are filed, in the locale of the time, like the query.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // Each row files the items again, because words folded under the previous row's locale
        // would not fit a query folded under this one.
        IndexChanges changes;
        changes.removeAll = true;
        changes.add = { item("light", QStringLiteral("Işık")), item("net", QStringLiteral("İnternet")) };
        ASSERT_EQ(apply(changes), std::nullopt);
        EXPECT_EQ(ids(QString::fromUtf8(c.typed)), c.found);
    }
    QLocale::setDefault(before);
    // The same rule on the folding function alone: the two capitals stay different letters in
    // Turkish and become one letter in English.
    EXPECT_EQ(foldSearchText(QStringLiteral("İI"), QLocale(QStringLiteral("tr_TR"))), QStringLiteral("iı"));
    EXPECT_EQ(foldSearchText(QStringLiteral("İI"), QLocale(QStringLiteral("en_US"))), QStringLiteral("ii"));
}

TEST_F(SearchIndexTest, TypedTextIsDataNeverQuerySyntax)
{
    // These titles would give wrong answers away: "AND gates" holds an operator word, and
    // "Notifications" begins with both "no" and "not".
    ASSERT_EQ(add({ item("wifi", "Wi-Fi"), item("notify", "Notifications"), item("gates", "AND gates"),
                  item("quote", "Say \"hello\"") }),
        std::nullopt);
    // Each typed word has to match within one item. Read as an operator, the OR in `wi OR no`
    // would bring wifi and notify; read as a word, it matches neither, so the result is empty. The
    // row with a null character passes its length of 5, since the conversion would otherwise stop
    // after "wi".
    const struct {
        QString typed;
        QStringList found;
    } cases[] = {
        { "\"", {} },
        { "\\", {} },
        { "*", {} },
        { "?", {} },
        { "wi*", { "wifi" } },
        { "\"wi", { "wifi" } },
        { "wi\"", { "wifi" } },
        { "wi\" OR \"no", {} },
        { "wi OR no", {} },
        { "NOT", { "notify" } },
        { "AND", { "gates" } },
        { "NEAR(wi fi)", {} },
        { "title:wi", {} },
        { "^wi", { "wifi" } },
        { "+wi", { "wifi" } },
        { "-wi", { "wifi" } },
        { QString::fromUtf8("wi\0fi", 5), { "wifi" } },
        { "\x01\x02\x1b[0m", {} },
        { "%", {} },
        { "_", {} },
        { "'; DROP TABLE items; --", {} },
        { "[a-z]*", {} },
        { "\"hello\"", { "quote" } },
        { QString(100000, QChar(u'w')), {} },
        { QStringLiteral("wi") + QString(100000, QChar(u' ')), { "wifi" } },
        { "", {} },
    };
    // Text without a single word in it, such as "%" or the empty string, has to end as an empty
    // result and not as an error. The two very long rows differ: 100,000 letters form one word
    // that nothing begins with, while 100,000 blanks after "wi" add no word.
    for (const auto& c : cases) {
        // Cut to 40 characters, because two rows are at least 100,000 characters long.
        SCOPED_TRACE(str(c.typed.left(40)));
        const Found found = query(c.typed);
        // The message is built only when the expectation fails, so the error is read only when
        // there is one.
        EXPECT_FALSE(found.end.error) << str(found.end.error->description());
        EXPECT_EQ(found.identifiers, c.found);
    }
    // Nothing above changed the database.
    EXPECT_EQ(ids("noti"), QStringList { "notify" });
}

TEST_F(SearchIndexTest, QueriesLongerThanATermAreCheckedWhole)
{
    // The titles are equal for seven words with 65 letters and differ only in the last word. If
    // just the beginning of a long text were compared, " On" would find both items.
    const QString common = QStringLiteral("Abcdefghij Klmnopqrst Uvwxyzabcd Efghijklmn Opqrstuvwx Yzabcdefgh Ijklm");
    ASSERT_EQ(add({ item("one", common + " One"), item("two", common + " Two") }), std::nullopt);
    EXPECT_EQ(ids(common + " On"), QStringList { "one" });
    // Without the last word nothing tells the titles apart, so both must come.
    EXPECT_EQ(ids(common), (QStringList { "one", "two" }));
}

TEST_F(SearchIndexTest, DeliversBatchesAndNothingAfterCancel)
{
    QList<SearchableItem> items;
    // Padding to four digits makes the identifiers sort as text in the order of their numbers.
    for (int i = 0; i < 1000; ++i)
        items << item(QStringLiteral("item%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Setting %1").arg(i));
    ASSERT_EQ(add(items), std::nullopt);

    const Found all = query("set", { "title" }, 100);
    // 1000 items at 100 a batch are exactly 10 batches, so an empty batch at the end would be
    // counted here too.
    EXPECT_EQ(all.batches, 10);
    EXPECT_EQ(all.identifiers.size(), 1000);
    EXPECT_EQ(all.end.itemCount, 1000);
    EXPECT_FALSE(all.end.cancelled);

    SearchQuery q;
    q.text = "set";
    q.matchAttributes = { "title" };
    // With 10 items a batch the query would deliver 100 batches if nothing cancelled it.
    q.batchSize = 10;

    // Cancelled from inside its first batch: no second batch, and the completion says so.
    {
        std::atomic<int> batches = 0;
        Waiter<QueryEnd> done;
        QueryHandle handle;
        // The handler can run before startQuery() has returned, when `handle` is not yet assigned.
        // The test holds this mutex across the assignment, and the handler takes it before it uses
        // the handle.
        std::mutex started;
        std::unique_lock hold(started);
        handle = index->startQuery(
            q,
            [&](const QList<FoundItem>&) {
                std::lock_guard wait(started); // the handle is assigned
                ++batches;
                handle.cancel();
            },
            [&](const QueryEnd& end) { done.set(end); });
        // This has to come before the wait: with the mutex still held, the handler could not go on
        // and the completion would not come.
        hold.unlock();
        const auto end = done.wait();
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->cancelled);
        EXPECT_EQ(batches.load(), 1);
        EXPECT_TRUE(handle.isFinished());
    }

    // Cancelled from another thread while a batch is being delivered: the batch's handler waits until
    // the cancel has taken effect, no batch comes after it, and the completion says so.
    const auto within10s = [](const std::function<bool()>& condition) {
        // The condition is polled every millisecond for at most ten seconds, so a cancel that has
        // no effect fails the test and does not hang it.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };
    // The first batch, one in between and the last but one of 100. After batch 99 one more is
    // still due, so a cancel without effect would show.
    for (const int cancelledIn : { 1, 25, 99 }) {
        SCOPED_TRACE(cancelledIn);
        // These values are atomic because the handlers and the test's own thread use them at the
        // same time.
        std::atomic<bool> cancelReturned = false;
        std::atomic<bool> lateBatch = false;
        std::atomic<bool> cancelSeen = false;
        std::atomic<int> batches = 0;
        Waiter<QueryEnd> done;
        QueryHandle handle;
        std::mutex assigned;
        std::unique_lock hold(assigned);
        handle = index->startQuery(
            q,
            [&](const QList<FoundItem>&) {
                // The flag is set only after cancel() has returned, so a batch that finds it set
                // began too late.
                if (cancelReturned) lateBatch = true;
                // Other batches pass straight through but are counted, so one too many makes the
                // comparison of the count below fail.
                if (++batches != cancelledIn) return;
                std::lock_guard wait(assigned); // the handle is assigned
                // The handler stays inside this batch until it sees the cancel. That makes sure
                // the cancel falls into the delivery of the chosen batch and not between two
                // batches.
                cancelSeen = within10s([&] { return handle.isCancelled(); });
            },
            [&](const QueryEnd& end) { done.set(end); });
        hold.unlock();
        // Waits for the chosen batch to arrive, since an earlier cancel would stop the query too
        // soon. The count then stands still because the handler is waiting for the cancel.
        ASSERT_TRUE(within10s([&] { return batches == cancelledIn; }));
        handle.cancel();
        cancelReturned = true;
        const auto end = done.wait();
        ASSERT_TRUE(end);
        EXPECT_TRUE(cancelSeen) << "cancel() did not take effect while a batch was being delivered";
        EXPECT_FALSE(lateBatch);
        EXPECT_EQ(batches.load(), cancelledIn);
        // The batch in which the cancel came still counts in full: for 25 that is 25 * 10 = 250
        // items.
        EXPECT_EQ(end->itemCount, cancelledIn * 10);
        EXPECT_TRUE(end->cancelled);
    }
}

TEST_F(SearchIndexTest, ADamagedOrForeignFileIsMovedAsideAndRebuilt)
{
    const struct {
        const char* what;
        std::function<void(const QString& path)> make;
    } cases[] = {
        { "not a database",
            [](const QString& path) {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                // These bytes do not begin with the header that marks a SQLite file.
                f.write(QByteArray(8192, 'x'));
            } },
        { "another program's database",
            [](const QString& path) {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
                // The file is valid SQLite, but its table is not one of the index's.
                sqlite3_exec(
                    db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('keep me')", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            } },
        { "a damaged page",
            [](const QString& path) {
                {
                    sqlite3* db = nullptr;
                    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
                    sqlite3_close(db);
                }
                // Make a real index (closed, so that its log is in the file), then overwrite everything
                // after its first page.
                {
                    // The filler holds the database it was opened with, so the end of this block
                    // closes it. A copy taken before that could lack pages that are still in the
                    // log.
                    SearchableIndex filler(QStringLiteral("test"), IndexDatabase::open(path + ".tmp"));
                    Waiter<bool> written;
                    QList<SearchableItem> items;
                    for (int i = 0; i < 200; ++i)
                        items << item(QString::number(i), QStringLiteral("Filler %1").arg(i));
                    filler.indexSearchableItems(items, [&](const std::optional<IndexError>&) { written.set(true); });
                    ASSERT_TRUE(written.wait());
                }
                QFile::remove(path);
                ASSERT_TRUE(QFile::copy(path + ".tmp", path));
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                // The first page stays as it was, so the file still begins like a proper index and
                // the damage shows only when later pages are read. The overwritten bytes run from
                // 4096 to 36864.
                f.seek(4096);
                f.write(QByteArray(32768, '\x5a'));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture lets go of the file before its folder is deleted and another file is put in
        // its place.
        index.reset();
        database.reset();
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/data"));
        c.make(path());
        // The capture begins before open(), so that it also catches what is logged while the file
        // is being opened.
        lodrin::log::LogCapture log;
        open();
        // "fil" would find the "Filler" items of the damaged index, so an empty result shows that
        // none of them came through.
        EXPECT_EQ(ids("fil"), QStringList());
        ASSERT_EQ(add({ item("fresh", "Fresh start") }), std::nullopt);
        EXPECT_EQ(ids("fresh"), QStringList { "fresh" });
        EXPECT_EQ(ids("fil"), QStringList());
        // The unusable file is not deleted but kept beside the new one, under a name that begins
        // with "index.sqlite.corrupt-".
        const QStringList aside = QDir(dir.path() + "/data").entryList({ "index.sqlite.corrupt-*" }, QDir::Files);
        EXPECT_FALSE(aside.isEmpty());
        EXPECT_TRUE(log.contains("was unusable and is rebuilt"));
    }
}

TEST_F(SearchIndexTest, AnUnusableOrLockedDatabaseFailsEachOperationAndRecovers)
{
    // A folder that cannot be made: every write and query ends with an error.
    {
        // An ordinary file stands where the path needs a folder. Making the folder then fails for
        // root as well, which a folder without write permission would not ensure.
        QFile blocker(dir.path() + "/blocker");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto unusable = IndexDatabase::open(dir.path() + "/blocker/index.sqlite");
        SearchableIndex nowhere(QStringLiteral("test"), unusable);
        IndexChanges changes;
        changes.add = { item("x", "Anything") };
        const auto error = apply(changes, &nowhere);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, IndexError::Code::unavailable);
        const Found found = query("any", { "title" }, 256, &nowhere);
        EXPECT_TRUE(found.end.error);
        EXPECT_TRUE(found.identifiers.isEmpty());
    }

    // Locked by another connection: the write waits for the limit, fails, and the next one succeeds.
    open(IndexDatabase::Options { 300ms });
    ASSERT_EQ(add({ item("first", "First") }), std::nullopt);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &other), SQLITE_OK);
    // This holds the write lock from a second connection. With a write-ahead log readers are not
    // shut out, so the query below still gets its answer.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer timer;
    timer.start();
    const auto locked = add({ item("second", "Second") });
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->code, IndexError::Code::locked);
    // The limit is 300 ms. Asking for 250 leaves room for inexact timing and still shows that the
    // write waited and did not fail at once.
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_EQ(ids("first"), QStringList { "first" }); // reading goes on meanwhile
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same database object is used again: once the lock is gone, the write succeeds without
    // reopening.
    ASSERT_EQ(add({ item("second", "Second") }), std::nullopt);
    EXPECT_EQ(ids("sec"), QStringList { "second" });
}

TEST(SearchIndexLocation, UsesThePrivateDataFolderOfTheUser)
{
    QTemporaryDir home;
    ScopedEnv dataHome("XDG_DATA_HOME", home.path() + "/data");
    const QString path = IndexDatabase::defaultPath();
    EXPECT_EQ(path, home.path() + "/data/lodrin/search/index.sqlite");
    // No database is passed, so the index uses the default path. The environment has to be set
    // before this line.
    SearchableIndex index(QStringLiteral("test"));
    Waiter<bool> done;
    index.indexSearchableItems({ item("x", "X") }, [&](const std::optional<IndexError>& e) { done.set(!e); });
    // This fails both when the write reports an error and when no completion comes.
    ASSERT_EQ(done.wait(), true);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &info), 0);
    // The mask drops the file type bits. The folder must be open to its owner alone, and so must
    // the file below.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The XDG rules have a relative path ignored, so the location falls back to .local/share in
    // the home folder, which LODRIN_HOME sets here.
    ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    ScopedEnv lodrinHome("LODRIN_HOME", home.path() + "/home");
    EXPECT_EQ(IndexDatabase::defaultPath(), home.path() + "/home/.local/share/lodrin/search/index.sqlite");
}
