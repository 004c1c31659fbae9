#pragma once
// The database file behind the named search indexes (SearchIndex.h): one SQLite file per user with a
// writer thread (one connection, every write in order) and a reader thread (one connection, one
// query at a time).
//
// Where: "<data home>/lodrin/search/index.sqlite", the data home being $XDG_DATA_HOME when it is an
// absolute path, else "<home>/.local/share" (the home follows LODRIN_HOME). The file's folder is a
// private one and the file a private file (lodrin/core/files/PrivateFiles.h): the data home may be a
// link, the folder and the file never are; folders made are 0700, the file is 0600.
//
// The file is opened at the first operation that needs it and stays open. A file that is not a
// database, not ours (another application identifier or schema version) or found corrupt is renamed
// to "<file>.corrupt-<date and time>" (with its write-ahead log) and a new one is made. A file that
// another process keeps locked is waited for up to the lock time limit; the operation then fails and
// the next one tries again.
//
// One object per path: open() and userDatabase() give the object already open for the path while
// one lives. Destroying the last reference waits for the writes and queries already submitted.
#include "lodrin/search/SearchIndex.h"

#include <QString>

#include <chrono>
#include <memory>

namespace lodrin::search {

class IndexDatabase {
public:
    struct Options {
        // How long a write waits for a lock that another connection holds.
        std::chrono::milliseconds lockTimeLimit { 5000 };
    };

    static QString defaultPath();
    // The database at defaultPath() (evaluated at each call).
    static std::shared_ptr<IndexDatabase> userDatabase();
    // The database at a path; the options count only when no object is open for the path yet.
    static std::shared_ptr<IndexDatabase> open(const QString& path);
    static std::shared_ptr<IndexDatabase> open(const QString& path, Options options);

    ~IndexDatabase();
    IndexDatabase(const IndexDatabase&) = delete;
    IndexDatabase& operator=(const IndexDatabase&) = delete;

    const QString& path() const;

    struct Impl;

private:
    friend class SearchableIndex;
    IndexDatabase(QString path, Options options);

    std::unique_ptr<Impl> d;
};

} // namespace lodrin::search
