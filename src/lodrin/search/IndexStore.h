#pragma once
// The inside of IndexDatabase, shared by its writer (IndexDatabase.cpp) and its reader
// (IndexQuery.cpp). Not for use outside the index.
//
// Schema (application_id kApplicationID, user_version kSchemaVersion):
//   items          one row per item: its index, identifiers, expiry, the attributes that queries
//                  return as columns of their own, its searchable texts, and the content type and
//                  custom attributes as CBOR
//   fields         the searchable attributes by number: 1 title, 2 display name, 3 keywords, then
//                  custom attributes as they are first filed
//   terms          (term, item, field): for every word start of every searchable text, the compact
//                  text from there on (SearchTerms.h), as UTF-8 bytes; a query is a range scan over
//                  the terms that begin with the compact query
//   client_values  the writers' own small values, per index
//
// Localized columns (title, display_name, content_description) hold a blob: a count, then per entry
// the localization and the text, each as a 32-bit length and UTF-16 code units, in native byte order
// (the file never leaves this machine's user). The searchable column holds the searchable texts as
// CBOR (attribute name -> localized string, keywords as a list of them), for the check of queries
// longer than a term.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/search/IndexDatabase.h"
#include "lodrin/search/QueryState.h"

#include <QHash>
#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <unordered_map>

namespace lodrin::search {

inline constexpr int kApplicationID = 0x4C445358; // "LDSX"
inline constexpr int kSchemaVersion = 1;

inline constexpr int kTitleField = 1;
inline constexpr int kDisplayNameField = 2;
inline constexpr int kKeywordsField = 3;
// Field numbers are bits of a 64-bit mask in the query.
inline constexpr int kMaxField = 62;

const log::Logger& searchLog();

enum class Failure { none, locked, corrupt, unavailable, failed };

inline Failure classify(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return Failure::none;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Failure::locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Failure::corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return Failure::unavailable;
    default:
        return Failure::failed;
    }
}

struct Status {
    Failure failure = Failure::none;
    QString message;

    static Status ok() { return {}; }
    explicit operator bool() const { return failure == Failure::none; }

    IndexError error() const
    {
        switch (failure) {
        case Failure::locked:
            return { IndexError::Code::locked, message };
        case Failure::unavailable:
            return { IndexError::Code::unavailable, message };
        default:
            return { IndexError::Code::failed, message };
        }
    }
};

class Connection {
public:
    Connection() = default;
    ~Connection()
    {
        for (auto& [sql, statement] : m_statements)
            sqlite3_finalize(statement);
        if (db) sqlite3_close_v2(db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Status status(int rc) const
    {
        Status s;
        s.failure = classify(rc);
        if (s.failure != Failure::none) s.message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return s;
    }

    // A prepared statement, kept for the life of the connection and reset for reuse. The key is the
    // address of the SQL text, which is always a literal of this file.
    sqlite3_stmt* statement(const char* sql, Status& error)
    {
        auto it = m_statements.find(sql);
        if (it != m_statements.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* made = nullptr;
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &made, nullptr);
        if (rc != SQLITE_OK) {
            error = status(rc);
            return nullptr;
        }
        m_statements.emplace(sql, made);
        return made;
    }

    Status exec(const char* sql) { return status(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

    // Runs a statement to its end.
    Status run(sqlite3_stmt* statement)
    {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) { }
        const Status s = status(rc);
        sqlite3_reset(statement);
        return s;
    }

    sqlite3* db = nullptr;

private:
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

inline void bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

inline void bindBlob(sqlite3_stmt* statement, int index, const QByteArray& blob)
{
    sqlite3_bind_blob(statement, index, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
}

inline void bindOptionalText(sqlite3_stmt* statement, int index, const std::optional<QString>& text)
{
    if (text)
        bindText(statement, index, *text);
    else
        sqlite3_bind_null(statement, index);
}

inline QString columnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

inline std::optional<QString> columnOptionalText(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return columnText(statement, column);
}

struct IndexDatabase::Impl {
    Impl(QString p, Options o)
        : path(std::move(p))
        , options(o)
    {
    }

    const QString path;
    const Options options;
    // Bumped each time the file is replaced; the reader reopens when it sees a new value.
    std::atomic<quint64> generation { 0 };
    // Set while the object is being destroyed: queued queries end as cancelled.
    std::atomic<bool> closing { false };

    // Writer thread only.
    std::unique_ptr<Connection> writer;
    bool purgedExpired = false;
    QHash<QString, int> fieldIDs;

    // Reader thread only.
    std::unique_ptr<Connection> reader;
    quint64 readerGeneration = 0;

    // Declared last: destroyed first, so that the queued work ends before the state above goes. The
    // reader goes first: its queries may still hand work to the writer.
    dispatch::SerialQueue writeQueue { "search index writer" };
    dispatch::SerialQueue readQueue { "search index reader" };

    // ---------------------------------------------------------------------------------------------
    // Writer

    Status openWriter();
    Status prepareSchema(Connection& connection, bool& corrupt);
    void moveAside(const QString& reason);
    Status write(const QString& index, const IndexChanges& changes);
    Status applyChanges(const QString& index, const IndexChanges& changes);
    Status removeItems(const QString& index, const char* termsSQL, const char* itemsSQL, const QString& key);
    Status removeIdentifier(const QString& index, const QString& identifier);
    Status addItem(const QString& index, const SearchableItem& item);
    int fieldID(const QString& name, Status& error);
    Status readClientValues(const QString& index, QMap<QString, QString>& values);

    // ---------------------------------------------------------------------------------------------
    // Reader

    Status openReader(bool& empty);
    void runQuery(const QString& index, const SearchQuery& query, const std::shared_ptr<QueryHandle::State>& state);
};

} // namespace lodrin::search
