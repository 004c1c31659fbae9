// The search index's database: opening and setting up the file, moving a bad one aside, and every
// write (IndexStore.h describes the schema).
#include "lodrin/search/IndexDatabase.h"

#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/search/IndexStore.h"
#include "lodrin/search/SearchTerms.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace lodrin::search {

// The logger is allocated once and never destroyed, so a worker thread that still logs while the
// process exits finds a live object.
const log::Logger& searchLog()
{
    static const auto* logger = new log::Logger("org.lodrin.search", "index");
    return *logger;
}

namespace {

// Counted in UTF-16 code units, as QString::size() gives them: an identifier of 4096 units passes
// the check in apply(), one of 4097 fails it.
constexpr int kMaxIdentifierLength = 4096;

// A localized string as a blob: a count, then per entry the key and the text, each as a length and
// UTF-16 code units (native byte order: the file never leaves this machine's user).
QByteArray encodeLocalized(const LocalizedString& text)
{
    // Lengths count code units while the text takes twice as many bytes, so a decoder has to
    // double them. One entry "en" to "Cat" takes 22 bytes: 4 for the count, 4 + 4 for the key and
    // 4 + 6 for the text. An empty map is just the four zero bytes of its count.
    QByteArray out;
    auto put32 = [&out](quint32 v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto putString = [&](const QString& s) {
        put32(static_cast<quint32>(s.size()));
        out.append(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    put32(static_cast<quint32>(text.size()));
    for (auto it = text.constBegin(); it != text.constEnd(); ++it) {
        putString(it.key());
        putString(it.value());
    }
    return out;
}

// Keeps an absent text apart from an empty one: absent is stored as NULL, while a present but
// empty map becomes a four-byte blob.
void bindOptionalLocalized(sqlite3_stmt* statement, int index, const std::optional<LocalizedString>& text)
{
    if (text)
        bindBlob(statement, index, encodeLocalized(*text));
    else
        sqlite3_bind_null(statement, index);
}

QCborMap cborLocalized(const LocalizedString& text)
{
    QCborMap map;
    for (auto it = text.constBegin(); it != text.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// The searchable texts of an attribute set, kept whole for the checks of long queries.
QByteArray encodeSearchableTexts(const AttributeSet& attributes)
{
    // Absent texts and an empty keyword list are left out of the map. The result is still never an
    // empty blob, since an empty CBOR map encodes as one byte, which also meets the NOT NULL of
    // the searchable column.
    QCborMap map;
    if (attributes.title) map.insert(QLatin1String(attribute::title), cborLocalized(*attributes.title));
    if (attributes.displayName)
        map.insert(QLatin1String(attribute::displayName), cborLocalized(*attributes.displayName));
    QCborArray keywords;
    for (const LocalizedString& keyword : attributes.keywords)
        keywords.append(cborLocalized(keyword));
    if (!keywords.isEmpty()) map.insert(QLatin1String(attribute::keywords), keywords);
    for (const CustomAttribute& custom : attributes.customAttributes) {
        // Attributes that are not searchable are left out here; addItem() stores them in the
        // attributes column only.
        if (custom.key.isSearchable()) map.insert(custom.key.name(), cborLocalized(custom.value));
    }
    return map.toCborValue().toCbor();
}

// The ids given to the first three fields must match kTitleField, kDisplayNameField and
// kKeywordsField, because addItem() writes those constants without looking them up. No foreign key
// ties terms to items, so every delete has to clear both tables. terms is clustered by term for
// lookups, and terms_by_item serves the deletes. Change kSchemaVersion with any change here: a
// file that has the current version is taken as it is, and one with another version is moved
// aside, which leaves an empty index.
const char* const kSchema = R"sql(
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  index_name TEXT NOT NULL,
  unique_id TEXT NOT NULL,
  domain TEXT NOT NULL,
  expires INTEGER,
  title BLOB,
  display_name BLOB,
  content_description BLOB,
  url TEXT,
  thumbnail_bundle_id TEXT,
  thumbnail_content_type TEXT,
  searchable BLOB NOT NULL,
  attributes BLOB NOT NULL,
  UNIQUE(index_name, unique_id));
CREATE INDEX items_by_domain ON items(index_name, domain);
CREATE TABLE fields(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
INSERT INTO fields(id, name) VALUES (1, 'title'), (2, 'displayName'), (3, 'keywords');
CREATE TABLE terms(
  term BLOB NOT NULL,
  item INTEGER NOT NULL,
  field INTEGER NOT NULL,
  PRIMARY KEY(term, item, field)) WITHOUT ROWID;
CREATE INDEX terms_by_item ON terms(item);
CREATE TABLE client_values(
  index_name TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(index_name, key)) WITHOUT ROWID;
)sql";

// The state of the database file: prepared by the writer, followed by the reader.
struct Registry {
    std::mutex mutex;
    // Weak pointers, so that the registry does not keep a database open. An entry can outlive its
    // object for a moment, so a lookup has to lock() it and check the result.
    std::map<QString, std::weak_ptr<IndexDatabase>> open;
};

Registry& registry()
{
    static auto* instance = new Registry; // lives for the process: workers may still look it up
    return *instance;
}

} // namespace

// Does nothing once a writer is open, so each operation can call it first. The first attempt may
// find an unusable file and move it aside; the second then starts on a new one. A second failure
// is returned, which keeps a file that cannot be set up from being renamed over and over.
Status IndexDatabase::Impl::openWriter()
{
    if (writer) return Status::ok();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The folder and the file are private; the database library opens the file after these checks.
        if (const auto made = files::makePrivateFolder(QFileInfo(path).path()); !made)
            return { Failure::unavailable,
                QStringLiteral("cannot create the index folder: ") + made.error().message() };
        // This call creates the file when there is none, since the SQLite flags below do not
        // include creation. SQLite takes a file of zero bytes as an empty database, which
        // prepareSchema() then fills.
        const auto fd = files::openPrivateFile(path, O_RDWR | O_CREAT);
        if (!fd) return { Failure::unavailable, QStringLiteral("cannot open the index file: ") + fd.error().message() };
        ::close(fd.value());
        const QByteArray file = QFile::encodeName(path);

        auto connection = std::make_unique<Connection>();
        // NOMUTEX turns off SQLite's own locking of the connection, so only one thread at a time
        // may use it; the write queue provides that. NOFOLLOW makes the open fail if the path is a
        // symbolic link.
        const int rc = sqlite3_open_v2(file.constData(), &connection->db,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (rc != SQLITE_OK) return connection->status(rc);
        // Set before the first statement, so that the setup in prepareSchema() also waits for
        // another process's lock instead of failing at once.
        sqlite3_busy_timeout(connection->db, static_cast<int>(options.lockTimeLimit.count()));
        bool corrupt = false;
        const Status prepared = prepareSchema(*connection, corrupt);
        if (prepared) {
            writer = std::move(connection);
            // Both values belong to the file just opened. Field ids remembered from an earlier
            // file could name other attributes in this one, and a new connection has its purge of
            // expired items still to do.
            purgedExpired = false;
            fieldIDs.clear();
            return prepared;
        }
        // Only corruption leads to a rebuild. Other errors, such as a lock held too long, say
        // nothing about the contents, so the file stays in place for the next operation to try
        // again.
        if (!corrupt || attempt > 0) return prepared;
        // The connection has to be closed before the file is renamed, or it would go on using the
        // old file under its new name.
        connection.reset();
        moveAside(prepared.message);
    }
    return { Failure::failed, QStringLiteral("cannot rebuild the index file") };
}

// Checks that the file is ours and creates the tables when it is empty. corrupt is set only when
// moving the file aside could help; the caller decides on that by the flag, not by the status.
Status IndexDatabase::Impl::prepareSchema(Connection& c, bool& corrupt)
{
    auto fail = [&](const Status& s) {
        corrupt = s.failure == Failure::corrupt;
        return s;
    };
    Status error;
    // Runs a query that yields one number. It leaves the outcome in error and gives false when
    // there is no row, so the chain of calls below stops at the first failure.
    auto readInt = [&](const char* sql, int& out) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(c.db, sql, -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                out = sqlite3_column_int(statement, 0);
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(statement);
        error = c.status(rc);
        return rc == SQLITE_OK;
    };
    int applicationID = 0;
    int version = 0;
    int objects = 0;
    if (!readInt("PRAGMA application_id", applicationID) || !readInt("PRAGMA user_version", version)
        || !readInt("SELECT count(*) FROM sqlite_master", objects))
        return fail(error);
    // A new file has both identifiers at 0, which would fail this comparison, so it is made only
    // when the file already holds tables or other objects.
    if (objects > 0 && (applicationID != kApplicationID || version != kSchemaVersion)) {
        corrupt = true;
        return {
            Failure::corrupt,
            QStringLiteral("not an index of this version (application %1, version %2)").arg(applicationID).arg(version)
        };
    }
    // With a write-ahead log, the reader's connection can go on reading while a write is under
    // way. The mode cannot be changed inside a transaction, so it is set before BEGIN.
    if (Status s = c.exec("PRAGMA journal_mode=WAL"); !s) return fail(s);
    // Unlike the journal mode, this is not stored in the file and has to be set on each
    // connection. In WAL mode, NORMAL may lose the latest commits at a power failure but keeps the
    // database consistent.
    if (Status s = c.exec("PRAGMA synchronous=NORMAL"); !s) return fail(s);
    if (objects == 0) {
        if (Status s = c.exec("BEGIN IMMEDIATE"); !s) return fail(s);
        Status s = c.exec(kSchema);
        if (s) {
            const QByteArray pragmas = QByteArray("PRAGMA application_id=") + QByteArray::number(kApplicationID)
                + "; PRAGMA user_version=" + QByteArray::number(kSchemaVersion) + ";";
            s = c.exec(pragmas.constData());
        }
        if (s) s = c.exec("COMMIT");
        if (!s) {
            c.exec("ROLLBACK");
            return fail(s);
        }
    }
    return Status::ok();
}

// Call it with the writer closed. Afterwards the path is meant to be free for openWriter() to
// create a new file.
void IndexDatabase::Impl::moveAside(const QString& reason)
{
    const QString aside = path + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmsszzz"));
    // The milliseconds in the name keep two files moved aside in quick succession apart;
    // QFile::rename() does not replace an existing file.
    const bool moved = QFile::rename(path, aside);
    // The log can hold committed pages that are not yet in the main file, so it has to keep the
    // matching name to stay usable with it. The -shm file is only an index of the log, which
    // SQLite can build again.
    QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    // If the old file stayed at the path, the next attempt would open it and fail in the same way.
    if (!moved) QFile::remove(path);
    ++generation;
    searchLog().write(log::Level::Error, "%{public}s%{private}s%{public}s%{public}s",
        { std::string("search index: the database "), path.toStdString(),
            std::string(" was unusable and is rebuilt; the old file is kept beside it: "), reason.toStdString() });
}

// Applies one batch as a whole or not at all. When the file turns out corrupt, the same batch is
// applied again to a new file, which then holds this batch alone: the earlier contents of every
// named index in the file are gone.
Status IndexDatabase::Impl::write(const QString& index, const IndexChanges& changes)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Status s = openWriter(); !s) return s;
        const Status s = applyChanges(index, changes);
        if (s.failure != Failure::corrupt || attempt > 0) return s;
        // Found corrupt while in use: start over on a new file.
        writer.reset();
        moveAside(s.message);
    }
    return Status::ok();
}

// The order of the steps matters: removals come before additions, so a batch with removeAll and
// new items replaces the contents of the index, and client values come last, so removeAll does not
// delete the ones set in the same batch.
Status IndexDatabase::Impl::applyChanges(const QString& index, const IndexChanges& changes)
{
    Connection& c = *writer;
    // IMMEDIATE takes the write lock at the start, so the wait for another process happens here
    // and not halfway through the batch.
    if (Status s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    // The steps are in a lambda so that each early return, a failed COMMIT included, ends at the
    // one ROLLBACK below.
    auto body = [&]() -> Status {
        Status error;
        // Runs in the first successful batch after an open and covers every index in the file. The
        // terms go first, because their items are found through the rows that the second statement
        // deletes. Times are in milliseconds but the clock is read in whole seconds: at 1000.9 s
        // the limit is 1000000, so an item that expired at 1000500 stays.
        if (!purgedExpired) {
            if (Status s = c.exec("DELETE FROM terms WHERE item IN (SELECT id FROM items WHERE expires IS NOT NULL "
                                  "AND expires <= CAST(strftime('%s','now') AS INTEGER) * 1000);"
                                  "DELETE FROM items WHERE expires IS NOT NULL "
                                  "AND expires <= CAST(strftime('%s','now') AS INTEGER) * 1000;");
                !s)
                return s;
        }
        // The client values go too. They describe what the client has already submitted only as
        // long as those items are kept, and both deletes are part of one transaction.
        if (changes.removeAll) {
            if (Status s
                = removeItems(index, "DELETE FROM terms WHERE item IN (SELECT id FROM items WHERE index_name = ?1)",
                    "DELETE FROM items WHERE index_name = ?1", QString());
                !s)
                return s;
            sqlite3_stmt* clear = c.statement("DELETE FROM client_values WHERE index_name = ?1", error);
            if (!clear) return error;
            bindText(clear, 1, index);
            if (Status s = c.run(clear); !s) return s;
        }
        for (const QString& domain : changes.removeDomains) {
            if (Status s = removeItems(index,
                    "DELETE FROM terms WHERE item IN (SELECT id FROM items WHERE index_name = ?1 AND domain = ?2)",
                    "DELETE FROM items WHERE index_name = ?1 AND domain = ?2", domain);
                !s)
                return s;
        }
        for (const QString& identifier : changes.removeIdentifiers) {
            if (Status s = removeIdentifier(index, identifier); !s) return s;
        }
        // Items are added in list order and each replaces an earlier one with the same identifier,
        // so of two duplicates in a batch the later one stays.
        for (const SearchableItem& item : changes.add) {
            if (Status s = addItem(index, item); !s) return s;
        }
        for (auto it = changes.clientValues.constBegin(); it != changes.clientValues.constEnd(); ++it) {
            // A key without a value deletes the stored entry; deleting a key that is not there is
            // no error. The third parameter exists only in the INSERT, so it is bound only for
            // that one.
            sqlite3_stmt* statement = it.value()
                ? c.statement("INSERT OR REPLACE INTO client_values(index_name, key, value) VALUES (?1, ?2, ?3)", error)
                : c.statement("DELETE FROM client_values WHERE index_name = ?1 AND key = ?2", error);
            if (!statement) return error;
            bindText(statement, 1, index);
            bindText(statement, 2, it.key());
            if (it.value()) bindText(statement, 3, *it.value());
            if (Status s = c.run(statement); !s) return s;
        }
        return c.exec("COMMIT");
    };
    const Status s = body();
    if (!s) {
        c.exec("ROLLBACK");
        return s;
    }
    // Set only after the commit: a rollback also undoes the purge, and the next batch has to
    // repeat it.
    purgedExpired = true;
    return s;
}

// The terms statement has to run first, since its subquery finds the ids through items. Both
// statements take the index name as ?1; a null key means that they have no ?2, as with removeAll.
Status IndexDatabase::Impl::removeItems(
    const QString& index, const char* termsSQL, const char* itemsSQL, const QString& key)
{
    Connection& c = *writer;
    for (const char* sql : { termsSQL, itemsSQL }) {
        Status error;
        sqlite3_stmt* statement = c.statement(sql, error);
        if (!statement) return error;
        bindText(statement, 1, index);
        if (!key.isNull()) bindText(statement, 2, key);
        if (Status s = c.run(statement); !s) return s;
    }
    return Status::ok();
}

Status IndexDatabase::Impl::removeIdentifier(const QString& index, const QString& identifier)
{
    Connection& c = *writer;
    Status error;
    sqlite3_stmt* find = c.statement("SELECT id FROM items WHERE index_name = ?1 AND unique_id = ?2", error);
    if (!find) return error;
    bindText(find, 1, index);
    bindText(find, 2, identifier);
    // One step is enough, because index name and identifier are unique together. The id and the
    // status are taken before the reset, after which the row can no longer be read.
    const int rc = sqlite3_step(find);
    const sqlite3_int64 row = rc == SQLITE_ROW ? sqlite3_column_int64(find, 0) : 0;
    const Status found = rc == SQLITE_ROW ? Status::ok() : c.status(rc);
    sqlite3_reset(find);
    if (!found || rc != SQLITE_ROW) return found; // an error, or nothing to remove
    // Terms left behind would be matched to the wrong item later, because SQLite gives a new row
    // the largest id plus one: after item 57, the last one, is deleted, the next item is 57 again.
    for (const char* sql : { "DELETE FROM terms WHERE item = ?1", "DELETE FROM items WHERE id = ?1" }) {
        sqlite3_stmt* remove = c.statement(sql, error);
        if (!remove) return error;
        sqlite3_bind_int64(remove, 1, row);
        if (Status s = c.run(remove); !s) return s;
    }
    return Status::ok();
}

// Gives the id of an attribute name and adds the name when it is new. A negative result means
// failure, with the reason in error. Ids belong to the file and are shared by all named indexes in
// it.
int IndexDatabase::Impl::fieldID(const QString& name, Status& error)
{
    if (auto it = fieldIDs.constFind(name); it != fieldIDs.constEnd()) return *it;
    Connection& c = *writer;
    // IGNORE covers a name already in the table, for which the insert gives no usable row id; the
    // SELECT below finds the id in both cases.
    sqlite3_stmt* insert = c.statement("INSERT OR IGNORE INTO fields(name) VALUES (?1)", error);
    if (!insert) return -1;
    bindText(insert, 1, name);
    if (Status s = c.run(insert); !s) {
        error = s;
        return -1;
    }
    sqlite3_stmt* select = c.statement("SELECT id FROM fields WHERE name = ?1", error);
    if (!select) return -1;
    bindText(select, 1, name);
    int id = -1;
    if (sqlite3_step(select) == SQLITE_ROW) id = sqlite3_column_int(select, 0);
    sqlite3_reset(select);
    fieldIDs.insert(name, id);
    return id;
}

Status IndexDatabase::Impl::addItem(const QString& index, const SearchableItem& item)
{
    // Replacing is done as remove and insert, so that no term of the old texts remains. The item
    // gets a new row, and nothing outside this transaction should hold on to its id.
    if (Status s = removeIdentifier(index, item.uniqueIdentifier); !s) return s;
    Connection& c = *writer;
    Status error;
    sqlite3_stmt* insert = c.statement(
        "INSERT INTO items(index_name, unique_id, domain, expires, title, display_name, content_description, url, "
        "thumbnail_bundle_id, thumbnail_content_type, searchable, attributes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        error);
    if (!insert) return error;
    const AttributeSet& a = item.attributes;
    bindText(insert, 1, index);
    bindText(insert, 2, item.uniqueIdentifier);
    // An item without a domain becomes its own domain: one with the identifier "note-1" is also
    // removed by deleting the domain "note-1".
    bindText(insert, 3, item.domainIdentifier.isEmpty() ? item.uniqueIdentifier : item.domainIdentifier);
    // An invalid date counts as no date. NULL means that the item does not expire, since the purge
    // skips such rows.
    if (item.expirationDate && item.expirationDate->isValid())
        sqlite3_bind_int64(insert, 4, item.expirationDate->toMSecsSinceEpoch());
    else
        sqlite3_bind_null(insert, 4);
    bindOptionalLocalized(insert, 5, a.title);
    bindOptionalLocalized(insert, 6, a.displayName);
    bindOptionalLocalized(insert, 7, a.contentDescription);
    bindOptionalText(insert, 8, a.url ? std::optional<QString>(a.url->toString(QUrl::FullyEncoded)) : std::nullopt);
    bindOptionalText(insert, 9, a.thumbnailBundleIdentifier);
    bindOptionalText(insert, 10, a.thumbnailContentType);
    bindBlob(insert, 11, encodeSearchableTexts(a));
    // Everything without a column of its own goes into this blob, including the custom attributes
    // that are not searchable.
    QCborMap all;
    all.insert(QStringLiteral("contentType"), a.contentType);
    all.insert(QStringLiteral("contentTypeTree"), QCborArray::fromStringList(a.contentTypeTree));
    QCborMap custom;
    for (const CustomAttribute& attribute : a.customAttributes)
        custom.insert(attribute.key.name(), cborLocalized(attribute.value));
    all.insert(QStringLiteral("custom"), custom);
    bindBlob(insert, 12, all.toCborValue().toCbor());
    if (Status s = c.run(insert); !s) return s;
    // Read right after the insert: fieldID() below may add a row to fields on the same connection,
    // which changes this value.
    const sqlite3_int64 row = sqlite3_last_insert_rowid(c.db);

    // The terms of every searchable text, once per field.
    struct FieldTexts {
        int field;
        QStringList texts;
    };
    std::vector<FieldTexts> fields;
    auto texts = [](const LocalizedString& text) { return text.values(); };
    if (a.title) fields.push_back({ kTitleField, texts(*a.title) });
    if (a.displayName) fields.push_back({ kDisplayNameField, texts(*a.displayName) });
    QStringList keywordTexts;
    for (const LocalizedString& keyword : a.keywords)
        keywordTexts << texts(keyword);
    if (!keywordTexts.isEmpty()) fields.push_back({ kKeywordsField, keywordTexts });
    for (const CustomAttribute& attribute : a.customAttributes) {
        if (!attribute.key.isSearchable()) continue;
        const int id = fieldID(attribute.key.name(), error);
        if (id < 0) return error;
        // The id counts names from all indexes in the file, not just this item's. The item is
        // still added and keeps the text in both blobs; only the terms of this attribute are left
        // out.
        if (id > kMaxField) {
            searchLog().error("search index: too many searchable attributes; one is not searchable");
            continue;
        }
        fields.push_back({ id, texts(attribute.value) });
    }
    // IGNORE is for two entries with the same field id, such as two custom attributes of one name,
    // whose terms may coincide. Repeats within one entry are already removed below.
    sqlite3_stmt* term = c.statement("INSERT OR IGNORE INTO terms(term, item, field) VALUES (?1, ?2, ?3)", error);
    if (!term) return error;
    std::vector<QByteArray> keys;
    for (const FieldTexts& field : fields) {
        keys.clear();
        for (const QString& text : field.texts)
            terms::appendTerms(text, keys);
        // unique() drops only neighbours that are equal, so the keys have to be sorted first. It
        // also makes the inserts follow the order of the table's primary key.
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const QByteArray& key : keys) {
            // A statement that has been stepped has to be reset before it can be bound again.
            sqlite3_reset(term);
            // SQLITE_STATIC makes no copy, so the bytes have to stay in place until the step is
            // done; keys does not change inside this loop.
            sqlite3_bind_blob(term, 1, key.constData(), static_cast<int>(key.size()), SQLITE_STATIC);
            sqlite3_bind_int64(term, 2, row);
            sqlite3_bind_int(term, 3, field.field);
            const int rc = sqlite3_step(term);
            if (rc != SQLITE_DONE) {
                const Status s = c.status(rc);
                sqlite3_reset(term);
                return s;
            }
        }
    }
    sqlite3_reset(term);
    return Status::ok();
}

// Runs on the writer's connection and so makes the file when there is none. Corruption found while
// reading is handled as in write(): the second attempt reads the new file and gives an empty map,
// not an error.
Status IndexDatabase::Impl::readClientValues(const QString& index, QMap<QString, QString>& values)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Status s = openWriter(); !s) return s;
        Status error;
        sqlite3_stmt* select = writer->statement("SELECT key, value FROM client_values WHERE index_name = ?1", error);
        if (!select) return error;
        bindText(select, 1, index);
        // Drops what a failed first attempt had already read, which would otherwise be mixed with
        // the second.
        values.clear();
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW)
            values.insert(columnText(select, 0), columnText(select, 1));
        const Status s = writer->status(rc);
        sqlite3_reset(select);
        if (s.failure != Failure::corrupt || attempt > 0) return s;
        // The statement belongs to this connection, so it is reset before the connection goes.
        writer.reset();
        moveAside(s.message);
    }
    return Status::ok();
}

// -------------------------------------------------------------------------------------------------
// IndexDatabase

IndexDatabase::IndexDatabase(QString path, Options options)
    : d(std::make_unique<Impl>(std::move(path), options))
{
}

IndexDatabase::~IndexDatabase()
{
    d->closing = true;
    // The queues drain as d goes: first the reader's, then the writer's; the connections close after.
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().open.find(d->path);
        // The entry is erased only if it is expired: open() may meanwhile have put a new object
        // for the same path into the slot, and that one has to stay registered.
        if (it != registry().open.end() && it->second.expired()) registry().open.erase(it);
    }
}

const QString& IndexDatabase::path() const
{
    return d->path;
}

QString IndexDatabase::defaultPath()
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QString base;
    // A relative value is ignored. With "/data/" the result is "/data/lodrin/search/index.sqlite",
    // as cleanPath() folds the double slash.
    if (!dataHome.isEmpty() && dataHome.startsWith('/'))
        base = QFile::decodeName(dataHome);
    else
        base = paths::home() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/lodrin/search/index.sqlite"));
}

std::shared_ptr<IndexDatabase> IndexDatabase::userDatabase()
{
    return open(defaultPath());
}

std::shared_ptr<IndexDatabase> IndexDatabase::open(const QString& path)
{
    return open(path, Options());
}

std::shared_ptr<IndexDatabase> IndexDatabase::open(const QString& path, Options options)
{
    // Different spellings of a path have to give one key, or two objects would write to the same
    // file: "/a/x/../index" and "/a/index" both become "/a/index". Symbolic links are not
    // resolved.
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Held from the lookup to the store, so two threads that open the same path at once get the
    // same object.
    std::lock_guard lock(registry().mutex);
    auto& slot = registry().open[key];
    if (auto existing = slot.lock()) return existing;
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<IndexDatabase> made(new IndexDatabase(key, options));
    slot = made;
    return made;
}

// -------------------------------------------------------------------------------------------------
// SearchableIndex

SearchableIndex::SearchableIndex(QString name)
    : SearchableIndex(std::move(name), IndexDatabase::userDatabase())
{
}

// Holds a reference to the database, so giving up the last index on it can wait for the work still
// queued.
SearchableIndex::SearchableIndex(QString name, std::shared_ptr<IndexDatabase> database)
    : m_name(std::move(name))
    , m_database(std::move(database))
{
}

// Adds the items or replaces those with the same identifiers. An empty list still runs a
// transaction, and so creates the file if need be.
void SearchableIndex::indexSearchableItems(const QList<SearchableItem>& items, WriteCompletion completion)
{
    IndexChanges changes;
    changes.add = items;
    apply(std::move(changes), std::move(completion));
}

// Identifiers that are not in the index are passed over without an error.
void SearchableIndex::deleteSearchableItems(const QStringList& uniqueIdentifiers, WriteCompletion completion)
{
    IndexChanges changes;
    changes.removeIdentifiers = uniqueIdentifiers;
    apply(std::move(changes), std::move(completion));
}

void SearchableIndex::deleteSearchableItemsWithDomainIdentifiers(const QStringList& domains, WriteCompletion completion)
{
    IndexChanges changes;
    changes.removeDomains = domains;
    apply(std::move(changes), std::move(completion));
}

// Clears the client values of this index as well; other indexes in the same file are not touched.
void SearchableIndex::deleteAllSearchableItems(WriteCompletion completion)
{
    IndexChanges changes;
    changes.removeAll = true;
    apply(std::move(changes), std::move(completion));
}

void SearchableIndex::apply(IndexChanges changes, WriteCompletion completion)
{
    IndexDatabase::Impl* d = m_database->d.get();
    // The job holds the plain pointer and not a shared one: the database waits for its jobs when
    // it is destroyed, and a job that dropped the last reference would wait for itself. The name
    // is copied, so the SearchableIndex may go before the job runs.
    d->writeQueue.async([d, index = m_name, changes = std::move(changes), completion = std::move(completion)] {
        Status s;
        bool invalid = false;
        // Checked before anything is written: one bad item rejects the whole batch, and the good
        // ones are not stored either. An empty domain is allowed, since addItem() fills it in.
        for (const SearchableItem& item : changes.add) {
            if (item.uniqueIdentifier.isEmpty() || item.uniqueIdentifier.size() > kMaxIdentifierLength
                || item.domainIdentifier.size() > kMaxIdentifierLength)
                invalid = true;
        }
        std::optional<IndexError> error;
        if (invalid) {
            error = IndexError { IndexError::Code::invalidItem, QStringLiteral("an item has no valid identifier") };
        } else if (!(s = d->write(index, changes))) {
            error = s.error();
            searchLog().write(log::Level::Error, "%{public}s%{public}s",
                { std::string("search index: a write failed: "), error->description().toStdString() });
        }
        // Called on the writer's thread, so a slow completion holds up the writes queued after it.
        if (completion) completion(error);
    });
}

void SearchableIndex::fetchClientValues(
    std::function<void(const QMap<QString, QString>&, const std::optional<IndexError>&)> completion) const
{
    IndexDatabase::Impl* d = m_database->d.get();
    // Goes through the write queue, not the reader's, so the values include every write submitted
    // before this call.
    d->writeQueue.async([d, index = m_name, completion = std::move(completion)] {
        QMap<QString, QString> values;
        const Status s = d->readClientValues(index, values);
        // On a failure the map may be empty or hold only part of the values, so the completion has
        // to look at the error first.
        if (completion) completion(values, s ? std::nullopt : std::optional<IndexError>(s.error()));
    });
}

} // namespace lodrin::search
