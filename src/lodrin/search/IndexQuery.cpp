// The search index's queries: the reader connection, the prefix lookup and the delivery in batches.
#include "lodrin/search/IndexStore.h"
#include "lodrin/search/LanguagePreference.h"
#include "lodrin/search/SearchTerms.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace lodrin::search {

namespace {

// Anything that is not a CBOR map yields an empty result, because toMap() falls back to an empty
// map. Pairs whose key or value is not a string are skipped one by one, so one bad entry does not
// cost the others.
LocalizedString localizedFromCbor(const QCborValue& value)
{
    LocalizedString out;
    const QCborMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.key().isString() && it.value().isString()) out.insert(it.key().toString(), it.value().toString());
    }
    return out;
}

// The texts of the named attributes in a blob of encodeSearchableTexts().
QStringList searchableTexts(const QByteArray& blob, const QStringList& names)
{
    QStringList out;
    const QCborMap map = QCborValue::fromCbor(blob).toMap();
    for (const QString& name : names) {
        const QCborValue value = map.value(name);
        // Keywords are stored as a list of localized strings, other attributes as a single one;
        // wrapping the single value lets one loop read both. A name the blob lacks gives an
        // undefined value, which contributes no text.
        const QCborArray list = value.isArray() ? value.toArray() : QCborArray { value };
        for (const QCborValue& entry : list) {
            for (const QString& text : localizedFromCbor(entry))
                out << text;
        }
    }
    return out;
}

// The text for the preferred languages of a column of encodeLocalized(), read in place.
std::optional<QString> columnLocalized(sqlite3_stmt* statement, int column, const LanguagePreference& languages)
{
    // The blob is walked once and only the winning text is copied into a QString. The spans point
    // into SQLite's own memory, so the statement must not be stepped or reset before the copy at
    // the end. One entry "de" -> "Haus" takes 24 bytes: the count 4, then 4+4 for the key and 4+8
    // for the text.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const char* p = static_cast<const char*>(sqlite3_column_blob(statement, column));
    const char* end = p + sqlite3_column_bytes(statement, column);
    auto get32 = [&](quint32& v) {
        if (end - p < 4) return false;
        std::memcpy(&v, p, 4);
        p += 4;
        return true;
    };
    // A string of the blob: its characters (possibly unaligned) and length.
    struct Span {
        const char* data = nullptr;
        qsizetype length = 0;
    };
    auto getSpan = [&](Span& span) {
        quint32 length = 0;
        // The length is doubled in 64 bits: 0x80000000 code units would wrap to 0 bytes in 32 bits
        // and pass the check.
        if (!get32(length) || static_cast<quint64>(end - p) < quint64(length) * 2) return false;
        span = { p, qsizetype(length) };
        p += qsizetype(length) * 2;
        return true;
    };
    quint32 count = 0;
    if (!get32(count)) return std::nullopt;
    int bestRank = INT_MAX;
    Span best;
    bool found = false;
    char16_t key[32];
    for (quint32 i = 0; i < count; ++i) {
        Span keySpan, text;
        // A blob that breaks off gives no text at all, even if an earlier entry was read in full.
        if (!getSpan(keySpan) || !getSpan(text)) return std::nullopt;
        // QStringView needs aligned code units, so the key is copied out first. The buffer holds
        // 32 of them; a longer localization is ranked by its first 32.
        const qsizetype keyLength = std::min<qsizetype>(keySpan.length, std::size(key));
        std::memcpy(key, keySpan.data, keyLength * 2);
        const int rank = languages.rank(QStringView(key, keyLength));
        // Only a strictly lower rank replaces the best, so the entry stored first wins a tie.
        if (!found || rank < bestRank) {
            bestRank = rank;
            best = text;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    QString out(best.length, Qt::Uninitialized);
    std::memcpy(out.data(), best.data, best.length * 2);
    return out;
}

// The IN subquery yields an item once, however many of its terms or fields match. The unary plus
// on index_name keeps SQLite from choosing an index on that column, leaving the term range to
// drive the lookup. ?1 and ?2 bound the terms with the upper end excluded, ?3 is the field mask,
// ?4 the index name and ?5 the current time in milliseconds.
const char* const kQuerySQL = R"sql(
SELECT i.unique_id, i.domain, i.title, i.display_name, i.content_description, i.url,
       i.thumbnail_bundle_id, i.thumbnail_content_type
FROM items AS i
WHERE i.id IN (SELECT t.item FROM terms AS t WHERE t.term >= ?1 AND t.term < ?2 AND ((1 << t.field) & ?3) != 0)
  AND +i.index_name = ?4 AND (i.expires IS NULL OR i.expires > ?5)
ORDER BY i.id)sql";

// The same, with the searchable texts for checking queries longer than a term.
const char* const kCheckedQuerySQL = R"sql(
SELECT i.unique_id, i.domain, i.title, i.display_name, i.content_description, i.url,
       i.thumbnail_bundle_id, i.thumbnail_content_type, i.searchable
FROM items AS i
WHERE i.id IN (SELECT t.item FROM terms AS t WHERE t.term >= ?1 AND t.term < ?2 AND ((1 << t.field) & ?3) != 0)
  AND +i.index_name = ?4 AND (i.expires IS NULL OR i.expires > ?5)
ORDER BY i.id)sql";

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Makes `reader` usable for the current file, or sets `empty` when there is nothing to search yet,
// which counts as success. `reader` is null after an error or an empty result, so callers must
// test both before using it.
Status IndexDatabase::Impl::openReader(bool& empty)
{
    empty = false;
    // Read before the file is opened: if the writer replaces the file meanwhile, the stored
    // generation is already out of date and the next query reopens.
    const quint64 current = generation.load();
    if (reader && readerGeneration == current) return Status::ok();
    reader.reset();
    const QByteArray file = QFile::encodeName(path);
    struct stat info { };
    // Only a missing file means empty. Other stat failures fall through to the open, which reports
    // them.
    if (::stat(file.constData(), &info) != 0 && errno == ENOENT) {
        // Nothing was ever filed here.
        empty = true;
        return Status::ok();
    }
    auto connection = std::make_unique<Connection>();
    // Without SQLITE_OPEN_CREATE a file that vanished since the stat is an error, not a new
    // database. NOMUTEX is enough because this connection stays on the reader thread.
    const int rc = sqlite3_open_v2(
        file.constData(), &connection->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) return connection->status(rc);
    sqlite3_busy_timeout(connection->db, static_cast<int>(options.lockTimeLimit.count()));
    sqlite3_stmt* statement = nullptr;
    int step = sqlite3_prepare_v2(connection->db, "PRAGMA application_id", -1, &statement, nullptr);
    int applicationID = 0;
    if (step == SQLITE_OK && (step = sqlite3_step(statement)) == SQLITE_ROW) {
        applicationID = sqlite3_column_int(statement, 0);
        step = SQLITE_OK;
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_OK) return connection->status(step);
    // Zero is SQLite's default application_id. The connection is dropped here rather than kept, so
    // the next query looks at the file afresh.
    if (applicationID == 0) {
        // A file the writer has not set up yet.
        empty = true;
        return Status::ok();
    }
    if (applicationID != kApplicationID) return { Failure::corrupt, QStringLiteral("not an index database") };
    // Queries read many pages while the user types: map the file rather than copy each page in.
    connection->exec("PRAGMA mmap_size=268435456");
    // Stored only once the checks have passed, so a failed attempt leaves no half-checked
    // connection behind.
    reader = std::move(connection);
    readerGeneration = current;
    return Status::ok();
}

// Runs on the reader thread from start to end. Each return goes through finish(), which hands over
// `end` as it stands at that moment, so the error or cancelled flag must be set before it.
void IndexDatabase::Impl::runQuery(
    const QString& index, const SearchQuery& query, const std::shared_ptr<QueryHandle::State>& state)
{
    QueryEnd end;
    auto finish = [&] { state->complete(end); };
    if (state->cancelled.load() || closing.load()) {
        end.cancelled = true;
        return finish();
    }
    const QString compact = terms::compactQuery(
        QStringView(query.text).first(std::min<qsizetype>(query.text.size(), SearchQuery::maxTextLength)));
    const QByteArray key = terms::termKey(compact);
    // An empty key would be a prefix of every term, so a text without letters or digits ends here
    // with no items and no error.
    if (key.isEmpty()) return finish();
    // A key shorter than the compact text was cut to the term length. The range scan then proves
    // only the beginning of the match, and each row needs the full check below.
    const bool checked = key.size() < compact.toUtf8().size();

    bool empty = false;
    Status s = openReader(empty);
    if (!s) {
        if (s.failure == Failure::corrupt) {
            // Let the writer look at the file: it moves an unusable one aside.
            writeQueue.async([this] {
                if (!writer) openWriter();
            });
        }
        end.error = s.error();
        return finish();
    }
    if (empty) return finish();

    // One bit per field number: title (1) and keywords (3) together give 2 + 8 = 10. The SQL tests
    // each term's field against it.
    quint64 mask = 0;
    for (const QString& name : query.matchAttributes) {
        if (name == QLatin1String(attribute::title)) {
            mask |= quint64(1) << kTitleField;
        } else if (name == QLatin1String(attribute::displayName)) {
            mask |= quint64(1) << kDisplayNameField;
        } else if (name == QLatin1String(attribute::keywords)) {
            mask |= quint64(1) << kKeywordsField;
        } else {
            Status error;
            sqlite3_stmt* field = reader->statement("SELECT id FROM fields WHERE name = ?1", error);
            if (!field) {
                end.error = error.error();
                return finish();
            }
            bindText(field, 1, name);
            if (sqlite3_step(field) == SQLITE_ROW) {
                const int id = sqlite3_column_int(field, 0);
                // The range check keeps the shift within the 64-bit mask. A name without a row in
                // fields adds no bit and so is ignored.
                if (id > 0 && id <= kMaxField) mask |= quint64(1) << id;
            }
            sqlite3_reset(field);
        }
    }
    if (mask == 0) return finish();

    bool fetchTitle = false, fetchDisplayName = false, fetchDescription = false, fetchURL = false,
         fetchThumbnailBundle = false, fetchThumbnailType = false;
    // The names are compared once here so that the row loop tests only booleans.
    for (const QString& name : query.fetchAttributes) {
        fetchTitle |= name == QLatin1String(attribute::title);
        fetchDisplayName |= name == QLatin1String(attribute::displayName);
        fetchDescription |= name == QLatin1String(attribute::contentDescription);
        fetchURL |= name == QLatin1String(attribute::url);
        fetchThumbnailBundle |= name == QLatin1String(attribute::thumbnailBundleIdentifier);
        fetchThumbnailType |= name == QLatin1String(attribute::thumbnailContentType);
    }
    const LanguagePreference languages(query.preferredLanguages);

    // The smallest byte string above all that begin with the key: its last byte plus one, so
    // "wifi" scans from "wifi" up to but not including "wifj". A trailing 0xff cannot be raised,
    // so it is dropped and the byte before it raised instead.
    QByteArray upper = key;
    while (!upper.isEmpty() && static_cast<unsigned char>(upper.back()) == 0xff)
        upper.chop(1);
    if (!upper.isEmpty()) upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);

    Status error;
    sqlite3_stmt* select = reader->statement(checked ? kCheckedQuerySQL : kQuerySQL, error);
    if (!select) {
        end.error = error.error();
        return finish();
    }
    // SQLITE_STATIC makes SQLite keep the pointers without copying, so `key` and `upper` must stay
    // unchanged while the statement is stepped. The cached statement's bindings are cleared before
    // its next use.
    sqlite3_bind_blob(select, 1, key.constData(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (upper.isEmpty())
        sqlite3_bind_blob(select, 2, "\xff\xff\xff\xff", 4, SQLITE_STATIC);
    else
        sqlite3_bind_blob(select, 2, upper.constData(), static_cast<int>(upper.size()), SQLITE_STATIC);
    sqlite3_bind_int64(select, 3, static_cast<sqlite3_int64>(mask));
    bindText(select, 4, index);
    sqlite3_bind_int64(select, 5, nowMs());

    const int batchSize = std::max(1, query.batchSize);
    QList<FoundItem> batch;
    batch.reserve(batchSize);
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        if (state->cancelled.load()) break;
        if (checked) {
            const QByteArray searchable(
                static_cast<const char*>(sqlite3_column_blob(select, 8)), sqlite3_column_bytes(select, 8));
            bool matched = false;
            // One text with a word that begins with the whole compact query is enough. Only the
            // attributes the query names are looked at, as in the term scan.
            for (const QString& text : searchableTexts(searchable, query.matchAttributes)) {
                if ((matched = terms::matchesWordPrefix(text, compact))) break;
            }
            if (!matched) continue;
        }
        FoundItem item;
        item.uniqueIdentifier = columnText(select, 0);
        if (query.fetchDomainIdentifier) item.domainIdentifier = columnText(select, 1);
        if (fetchTitle) item.title = columnLocalized(select, 2, languages);
        if (fetchDisplayName) item.displayName = columnLocalized(select, 3, languages);
        if (fetchDescription) item.contentDescription = columnLocalized(select, 4, languages);
        if (fetchURL) {
            if (const auto url = columnOptionalText(select, 5)) item.url = QUrl(*url, QUrl::StrictMode);
        }
        if (fetchThumbnailBundle) item.thumbnailBundleIdentifier = columnOptionalText(select, 6);
        if (fetchThumbnailType) item.thumbnailContentType = columnOptionalText(select, 7);
        batch.append(std::move(item));
        if (batch.size() >= batchSize) {
            // False means cancelled. The batch is then left uncleared, but the cancelled test
            // after the loop keeps it from being delivered again.
            if (!state->deliver(batch)) break;
            batch.clear();
        }
    }
    // rc is still SQLITE_ROW only when the loop was left by a break, which is no failure. The
    // status is taken before the reset so that its message belongs to the failed step.
    const Status stepped = rc == SQLITE_ROW ? Status::ok() : reader->status(rc);
    sqlite3_reset(select);
    if (!stepped) {
        end.error = stepped.error();
        if (stepped.failure == Failure::corrupt) {
            // Closes the reader, and with it `select`, so that the next query opens the file
            // again, whatever the writer decides about it.
            reader.reset();
            writeQueue.async([this] {
                // The writer finds out for itself at its next statement; make it look now.
                if (writer) {
                    Status ignored;
                    // quick_check(1) stops at the first problem and returns the single row "ok"
                    // for a sound file. In that case the writer stays open and the file stays in
                    // place.
                    if (sqlite3_stmt* check = writer->statement("PRAGMA quick_check(1)", ignored)) {
                        const int checkRc = sqlite3_step(check);
                        const bool ok = checkRc == SQLITE_ROW
                            && QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
                        sqlite3_reset(check);
                        if (ok) return;
                    }
                    // The writer's connection is closed before its file is moved, and openWriter()
                    // then starts again.
                    writer.reset();
                    moveAside(QStringLiteral("found corrupt while reading"));
                }
                openWriter();
            });
        }
    }
    // The last, partly filled batch goes out before the completion, also when the scan failed
    // midway: the rows read until then still count.
    if (!batch.isEmpty() && !state->cancelled.load()) state->deliver(batch);
    finish();
}

QueryHandle SearchableIndex::startQuery(SearchQuery query, BatchHandler onBatch, QueryCompletion onCompletion) const
{
    auto state = std::make_shared<QueryHandle::State>();
    state->onBatch = std::move(onBatch);
    state->onCompletion = std::move(onCompletion);
    // Resolved when the query is started, so a later locale change does not affect a query still
    // waiting in the queue.
    if (query.preferredLanguages.isEmpty()) query.preferredLanguages = QLocale().uiLanguages();
    IndexDatabase::Impl* d = m_database->d.get();
    // The task holds `d` as a plain pointer; that works because Impl destroys its queues before
    // the state they use. The name and query are the task's own, so this SearchableIndex may go
    // first.
    d->readQueue.async([d, index = m_name, query = std::move(query), state] { d->runQuery(index, query, state); });
    return QueryHandle(state);
}

} // namespace lodrin::search
