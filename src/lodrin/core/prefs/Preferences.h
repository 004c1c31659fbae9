#pragma once
// Preference domains ("com.kelvane.pravell") with layered values.
//
// A value is looked up in these layers, first hit wins:
//   1. managed: "<managed>/<user>/<domain>.plist", then "<managed>/<domain>.plist", where <managed>
//      is managedFolder(). Read-only. A managed file is used only when it and every folder from it up
//      to <managed> are owned by root and not writable by group or others, and, when <managed> lies
//      in the system root, every folder above it up to the root is owned by root and not writable by
//      others; otherwise it is ignored with an error in the log.
//   2. current host: "~/Library/Preferences/ByHost/<domain>.<hostID()>.plist"
//   3. user: "~/Library/Preferences/<domain>.plist"
//   4. global: "~/Library/Preferences/.GlobalPreferences.plist", shared by every domain.
//
// Files are read once and cached per process: every Domain object of the same domain (and the same
// root and home) shares one state, and value() answers from memory. synchronize() re-reads the files
// that other processes changed. Thread-safe.
//
// A change is seen by value() at once. Writing it to disk: under an advisory lock (flock on
// "<file>.lock" beside the file) the file is re-read, the pending changes applied and the result
// written atomically, so processes that change different keys of the same file keep each other's
// changes. By default that happens before setValue() returns. A process that must not wait for the
// disk (the application's main thread) defers its writes instead (DeferredWrites): a worker thread
// writes each changed file a short delay after its first pending change, so that changes made in
// between go to disk in one write, and the writes still pending when the process ends are made
// before it does. A write that fails stays pending in memory and is retried by synchronize() (and,
// deferred, by the next write).
//
// A file that cannot be parsed is renamed aside to "<file>.corrupt-<UTC timestamp>" with an error
// in the log; its layer starts empty.
//
// The files of the current-host, user and global layers are the user's stores
// (lodrin/core/files/PrivateFiles.h): "~/Library/Preferences" and its "ByHost" are private folders
// (made 0700, a wider one narrowed; never a link, and in a folder of the user's own), and a layer is
// never written where they are not. A file is read only when it is the user's (not a link, not of
// another user, not one that others may write); otherwise its layer starts empty with an error in the
// log, and before the layer is written the file is moved aside to "<file>.refused-<n>" with an error
// in the log. Files are written 0600 and never through a link. The managed layer is the
// administrator's and keeps its own rules (above).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace lodrin::prefs {

enum class Layer { Managed, CurrentHost, User, Global };

// The name of the domain whose user file is the global layer.
QString globalDomainName(); // ".GlobalPreferences"

// This machine's identifier in current-host file names: /etc/machine-id, else the host name.
QString hostID();

// The name of the user running this process.
QString userName();

// The real path of the managed-preferences folder: the folder set by setManagedFolder(), else the
// environment variable LODRIN_MANAGED_PREFERENCES (a real path), else the Lodrin path
// "/Library/Managed Preferences" under the system root. Read when a Domain is created.
QString managedFolder();
// Overrides the managed-preferences folder for this process (a real path; empty to undo). Meant
// for administrators' tools and tests.
void setManagedFolder(const QString& realPath);

// Managed files and folders must belong to lodrin::system::trustedOwnerUid() (root; tests that run
// as a normal user replace it with lodrin::system::setTrustedOwnerUidForTesting).

// Defers this process's preference writes to a worker thread while it lives: each changed file is
// written `delay` after its first pending change (on the dispatch clock). Its end writes what is still
// pending and waits for it, at most `flushLimit`, and from then on writes go to disk at once again.
// Make one at the start of main(); they do not nest.
class DeferredWrites {
public:
    explicit DeferredWrites(std::chrono::milliseconds delay = std::chrono::seconds(1),
        std::chrono::milliseconds flushLimit = std::chrono::seconds(5));
    ~DeferredWrites();
    DeferredWrites(const DeferredWrites&) = delete;
    DeferredWrites& operator=(const DeferredWrites&) = delete;

private:
    std::chrono::milliseconds m_flushLimit;
};

// Writes every deferred change now, on the worker, and waits for it at most `timeout`. True when
// nothing is left to write (a write that failed stays pending). Any thread but the worker's.
bool flushPendingWrites(std::chrono::milliseconds timeout);

class DomainState;

class Domain : public QObject {
    Q_OBJECT
public:
    explicit Domain(const QString& name, QObject* parent = nullptr);
    ~Domain() override;

    QString name() const { return m_name; }

    // The layered value; invalid when no layer has the key.
    QVariant value(const QString& key) const;
    // The value without the managed layer: current host, user, global.
    QVariant userValue(const QString& key) const;
    QVariant managedValue(const QString& key) const;
    bool isManaged(const QString& key) const;
    // The value of one layer only.
    QVariant layerValue(const QString& key, Layer layer) const;
    // Every key of every layer, sorted.
    QStringList keys() const;

    // Sets a key in a writable layer (not Managed); an invalid value removes the key. The value is
    // stored as its property-list form (see plist::canonical). False when the value has no such
    // form, the layer is Managed or the file cannot be written (the change then stays pending);
    // with deferred writes the file is written later and only the first two count.
    bool setValue(const QString& key, const QVariant& value, Layer layer = Layer::User);
    bool remove(const QString& key, Layer layer = Layer::User);

    // Writes pending changes and re-reads the files that changed on disk. False when a pending
    // change still cannot be written. With deferred writes it re-reads at once and leaves the
    // writing to the worker; false when the last attempt to write one of the domain's files failed.
    bool synchronize();

    // The real path of a layer's file (for Managed, the general file).
    QString filePath(Layer layer) const;

    // Forgets the cached domains, so the next Domain reads its files afresh. Domain objects that
    // exist keep their state. For tests and benchmarks.
    static void clearCache();

signals:
    // Keys whose value changed in any layer, by this process or, seen at synchronize(), another.
    // Emitted on the thread that made or found the change.
    void changed(const QStringList& keys);

private:
    friend class DomainState;
    QString m_name;
    std::shared_ptr<DomainState> m_state;
};

} // namespace lodrin::prefs
