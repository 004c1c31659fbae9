#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Trust.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/files/PrivateFiles.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QSysInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lodrin::prefs {

namespace {

const log::Logger& logger()
{
    static const log::Logger l("com.lodrin.core", "prefs");
    return l;
}

void logError(std::string_view format, std::vector<log::Arg> args)
{
    logger().write(log::Level::Error, format, std::move(args));
}

std::string str(const QString& s)
{
    return s.toStdString();
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Opens a preference file for reading without blocking and only when it is a regular file: a FIFO or
// a device in its place must not hang the reader, and with it every user of the domain. On failure
// the file stays closed, *why says what went wrong and *openErrno is the errno of a failed open (0
// when the file opened but is no regular file).
bool openForReading(const QString& path, int extraFlags, QFile& file, struct stat& st, QString* why, int* openErrno)
{
    *openErrno = 0;
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags);
    if (fd < 0) {
        *openErrno = errno;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = file.errorString();
        return false;
    }
    return true;
}

// What identifies one version of a file on disk; atomic replacement changes the inode.
struct Signature {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    bool operator==(const Signature&) const = default;
};

Signature signatureOf(const QString& path)
{
    struct stat st { };
    Signature s;
    if (::stat(native(path).constData(), &st) != 0) {
        return s;
    }
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// An exclusive advisory lock on "<file>.lock" for as long as it lives.
class FileLock {
public:
    explicit FileLock(const QString& file)
    {
        // A private file of the user's, like the preference file itself: never through a link, never
        // waited on when it opens.
        const auto fd = files::openPrivateFile(file + QStringLiteral(".lock"), O_RDWR | O_CREAT | O_NOCTTY);
        if (!fd) {
            m_errno = fd.error().code();
            return;
        }
        m_fd = fd.value();
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_errno = errno;
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return m_fd >= 0; }
    QString errorString() const { return QString::fromLocal8Bit(std::strerror(m_errno)); }

private:
    int m_fd = -1;
    int m_errno = 0;
};

QStringList differences(const QVariantMap& a, const QVariantMap& b)
{
    QSet<QString> keys;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (b.value(it.key()) != it.value()) {
            keys.insert(it.key());
        }
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!a.contains(it.key())) {
            keys.insert(it.key());
        }
    }
    QStringList out(keys.begin(), keys.end());
    out.sort();
    return out;
}

struct Settings {
    QMutex mutex;
    QString managedFolder;
};

Settings& settings()
{
    static Settings* s = new Settings;
    return *s;
}

// Whether a managed file or folder may be believed: owned by the trusted owner, not writable by
// group or others. Logs why not.
bool trustworthy(const struct stat& st, const QString& path)
{
    const uid_t owner = lodrin::system::trustedOwnerUid();
    if (st.st_uid != owner) {
        logError("Managed preferences: ignoring %{public}s: owned by uid %ld, not %ld",
            { str(path), std::int64_t(st.st_uid), std::int64_t(owner) });
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        logError("Managed preferences: ignoring %{public}s: writable by group or others", { str(path) });
        return false;
    }
    return true;
}

} // namespace

// One preference file, shared by every domain that uses it.
class Store {
public:
    // A user layer's file lives in private folders (outermost first), made before it is written.
    Store(QString path, bool managed, QString managedRoot, QStringList folders)
        : m_path(std::move(path))
        , m_managed(managed)
        , m_managedRoot(std::move(managedRoot))
        , m_folders(std::move(folders))
    {
    }

    const QString& path() const { return m_path; }
    bool managed() const { return m_managed; }

    QVariant value(const QString& key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_values.value(key);
    }
    QStringList keys() const
    {
        QMutexLocker lock(&m_mutex);
        return m_values.keys();
    }

    void ensureLoaded()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_loaded) {
            refreshLocked(true);
        }
    }

    // Applies one change in memory; it is written by flush(). Answers the keys whose value changed.
    QStringList set(const QString& key, const std::optional<QVariant>& value)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_loaded) {
            refreshLocked(true);
        }
        m_pending.insert(key, value);
        const QVariant before = m_values.value(key);
        if (value) {
            m_values.insert(key, *value);
        } else {
            m_values.remove(key);
        }
        return before == m_values.value(key) ? QStringList() : QStringList { key };
    }

    bool hasPending() const
    {
        QMutexLocker lock(&m_mutex);
        return !m_pending.isEmpty();
    }

    bool lastWriteFailed() const
    {
        QMutexLocker lock(&m_mutex);
        return m_writeFailed;
    }

    // Re-reads the file when it changed on disk (a managed file always); pending changes stay on
    // top. Answers the keys whose value changed.
    QStringList refresh()
    {
        QMutexLocker lock(&m_mutex);
        return refreshLocked(m_managed || !m_loaded);
    }

    // Writes the pending changes through. Fills *changed with the keys whose value changed by other
    // processes' writes found on the way. The file is written without the lock that readers take, so
    // value() never waits for the disk; one flush runs at a time.
    bool flush(QStringList* changed)
    {
        QMutexLocker writing(&m_writeMutex);
        QHash<QString, std::optional<QVariant>> pending;
        QVariantMap merged;
        {
            QMutexLocker lock(&m_mutex);
            pending = m_pending;
            merged = m_values;
        }
        if (pending.isEmpty()) {
            return true;
        }
        bool written = false;
        if (const auto made = makeFolders(); !made) {
            logError("Preferences: no private folder for %{public}s: %{public}s",
                { str(m_path), str(made.error().message()) });
        } else {
            FileLock fileLock(m_path);
            if (!fileLock.locked()) {
                logError(
                    "Preferences: cannot lock %{public}s: %{public}s", { str(m_path), str(fileLock.errorString()) });
            } else {
                merged = readUserFile(signatureOf(m_path), true);
                applyPending(merged, pending);
                // A file that is not the user's is kept, not overwritten.
                const auto aside = files::setAsideRefused(m_path, plist::maxInputSize);
                if (aside && aside.value()) {
                    logError("Preferences: not taken: %{public}s", { str(aside.value()->message()) });
                }
                const auto saved = aside ? files::writeFileAtomically(m_path, plist::writeBinary(merged))
                                         : Result<void>(aside.error());
                written = saved.ok();
                if (!written) {
                    logError("Preferences: cannot write %{public}s", { str(saved.error().message()) });
                }
            }
        }
        const Signature signature = written ? signatureOf(m_path) : Signature();
        QMutexLocker lock(&m_mutex);
        m_writeFailed = !written;
        if (!written) {
            *changed = {};
            return false;
        }
        // Changes made while the file was written stay pending, on top of what is on disk now.
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            const auto now = m_pending.constFind(it.key());
            if (now != m_pending.cend() && now.value() == it.value()) {
                m_pending.remove(it.key());
            }
        }
        applyPending(merged, m_pending);
        *changed = differences(m_values, merged);
        m_values = std::move(merged);
        m_loaded = true;
        m_signature = signature;
        return true;
    }

    // Immediate writes: applies one change and writes it through. Fills *changed with the keys whose
    // value changed, including changes by other processes found on the way.
    bool write(const QString& key, const std::optional<QVariant>& value, QStringList* changed)
    {
        *changed = set(key, value);
        QStringList found;
        const bool written = flush(&found);
        for (const QString& k : std::as_const(found)) {
            if (!changed->contains(k)) {
                changed->append(k);
            }
        }
        return written;
    }

    bool synchronize(QStringList* changed)
    {
        if (hasPending()) {
            return flush(changed);
        }
        *changed = refresh();
        return true;
    }

    std::vector<class DomainState*> watchers; // guarded by the registry's mutex

private:
    QStringList refreshLocked(bool force)
    {
        const Signature now = signatureOf(m_path);
        if (m_loaded && !force && now == m_signature) {
            return {};
        }
        QVariantMap values = m_managed ? readManaged() : readUserFile(now, false);
        applyPending(values, m_pending);
        const QStringList changed = differences(m_values, values);
        m_values = std::move(values);
        m_signature = m_managed ? now : signatureOf(m_path);
        m_loaded = true;
        return changed;
    }

    static void applyPending(QVariantMap& values, const QHash<QString, std::optional<QVariant>>& pending)
    {
        for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
            if (it.value()) {
                values.insert(it.key(), *it.value());
            } else {
                values.remove(it.key());
            }
        }
    }

    // Reads a user file. A file that cannot be parsed is moved aside under the file's lock, after
    // a second look (another process may just have replaced it).
    QVariantMap readUserFile(const Signature& signature, bool alreadyLocked)
    {
        if (!signature.exists) {
            return {};
        }
        QString error;
        bool unreadable = false;
        if (auto values = parse(&error, &unreadable)) {
            return *values;
        }
        if (unreadable) {
            if (!error.isEmpty()) {
                logError("Preferences: not read: %{public}s", { str(error) });
            }
            return {};
        }
        std::optional<FileLock> fileLock;
        if (!alreadyLocked) {
            fileLock.emplace(m_path);
            if (auto values = parse(&error, &unreadable)) {
                return *values;
            }
            if (unreadable) {
                return {};
            }
        }
        moveAside(error);
        return {};
    }

    // The values of the file when it is the user's (lodrin/core/files/PrivateFiles.h) and a property list
    // whose top level is a dictionary. Otherwise none, with *unreadable when the file was not read
    // (and *error empty when it is missing).
    std::optional<QVariantMap> parse(QString* error, bool* unreadable) const
    {
        const auto data = files::readFile(m_path, plist::maxInputSize);
        *unreadable = !data;
        if (!data) {
            *error = data.error().code() == ENOENT ? QString() : data.error().message();
            return std::nullopt;
        }
        auto value = plist::read(data.value(), error);
        if (!value) {
            return std::nullopt;
        }
        if (value->metaType().id() != QMetaType::QVariantMap) {
            *error = QStringLiteral("the top level is not a dictionary");
            return std::nullopt;
        }
        return value->toMap();
    }

    void moveAside(const QString& why)
    {
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        QString aside = m_path + QStringLiteral(".corrupt-") + stamp;
        for (int n = 1; QFileInfo::exists(aside); ++n) {
            aside = m_path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
        }
        if (::rename(native(m_path).constData(), native(aside).constData()) != 0) {
            logError("Preferences: %{public}s cannot be parsed (%{public}s) nor moved aside: %{public}s",
                { str(m_path), str(why), std::string(std::strerror(errno)) });
            return;
        }
        logError("Preferences: %{public}s cannot be parsed (%{public}s); moved aside to %{public}s",
            { str(m_path), str(why), str(aside) });
    }

    // Reads a managed file if it and the folders on its way up to the managed folder (and the system
    // root) are trustworthy.
    QVariantMap readManaged() const
    {
        QFile file;
        struct stat st { };
        QString openError;
        int openErrno = 0;
        if (!openForReading(m_path, O_NOFOLLOW, file, st, &openError, &openErrno)) {
            if (openErrno == ELOOP) {
                logError("Managed preferences: ignoring %{public}s: a symbolic link", { str(m_path) });
            } else if (openErrno == 0) {
                logError("Managed preferences: ignoring %{public}s: %{public}s", { str(m_path), str(openError) });
            } else if (openErrno != ENOENT && openErrno != ENOTDIR) {
                logError("Managed preferences: cannot open %{public}s: %{public}s", { str(m_path), str(openError) });
            }
            return {};
        }
        const int fd = file.handle();
        if (!trustworthy(st, m_path)) {
            return {};
        }
        // The folders on the way: from the file's own up to the managed folder nobody but the trusted
        // owner may write (not even its group), and above it, up to the system root when the managed
        // folder lies inside it, nobody but the trusted owner and its group.
        const QString managedFolder = paths::canonicalize(m_managedRoot);
        const QString systemRoot = paths::canonicalSystemRoot();
        QString real = lodrin::system::realPathOfOpenFile(fd);
        if (real.isEmpty()) {
            real = paths::canonicalize(m_path);
        }
        if (!paths::isInside(real, managedFolder)) {
            logError("Managed preferences: ignoring %{public}s: it lies outside %{public}s",
                { str(m_path), str(managedFolder) });
            return {};
        }
        auto why = lodrin::system::untrustedFolderOnTheWay(QFileInfo(real).path(), managedFolder, false);
        if (!why && managedFolder != systemRoot && paths::isInside(managedFolder, systemRoot)) {
            why = lodrin::system::untrustedFolderOnTheWay(QFileInfo(managedFolder).path(), systemRoot, true);
        }
        if (why) {
            logError("Managed preferences: ignoring %{public}s: its folder is not trustworthy: %{public}s",
                { str(m_path), str(*why) });
            return {};
        }
        QString error;
        const auto data = plist::readContents(fd, &error);
        const auto value = data ? plist::read(*data, &error) : std::nullopt;
        if (!value || value->metaType().id() != QMetaType::QVariantMap) {
            logError("Managed preferences: ignoring %{public}s: %{public}s",
                { str(m_path), str(value ? QStringLiteral("the top level is not a dictionary") : error) });
            return {};
        }
        return value->toMap();
    }

    Result<void> makeFolders() const
    {
        for (const QString& folder : m_folders) {
            if (auto made = files::makePrivateFolder(folder); !made) {
                return made;
            }
        }
        return {};
    }

    const QString m_path;
    const bool m_managed;
    const QString m_managedRoot;
    const QStringList m_folders;
    mutable QMutex m_mutex; // guards the fields below; never held while the file is written
    QMutex m_writeMutex; // held by the one flush that runs
    QVariantMap m_values;
    QHash<QString, std::optional<QVariant>> m_pending; // changes not on disk yet; nullopt removes
    Signature m_signature;
    bool m_loaded = false;
    bool m_writeFailed = false;
};

namespace {

// Layers in lookup order; the managed layer has two files.
enum Slot { ManagedUser, ManagedGeneral, CurrentHost, User, Global, SlotCount };

struct Registry {
    QRecursiveMutex mutex;
    QHash<QString, std::shared_ptr<Store>> stores;
    QHash<QString, std::shared_ptr<DomainState>> states;
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

bool validDomainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

class DomainState {
public:
    std::array<std::shared_ptr<Store>, SlotCount> stores;
    std::vector<Domain*> domains; // guarded by the registry's mutex

    ~DomainState()
    {
        QMutexLocker lock(&registry().mutex);
        for (const auto& store : stores) {
            if (store) {
                std::erase(store->watchers, this);
            }
        }
    }

    // The distinct stores (the global domain's user file is also its global layer).
    std::vector<Store*> distinctStores() const
    {
        std::vector<Store*> out;
        for (const auto& s : stores) {
            if (s && std::find(out.begin(), out.end(), s.get()) == out.end()) {
                out.push_back(s.get());
            }
        }
        return out;
    }

    QVariant lookup(const QString& key, int from, int to) const
    {
        for (int i = from; i < to; ++i) {
            if (stores[i]) {
                QVariant v = stores[i]->value(key);
                if (v.isValid()) {
                    return v;
                }
            }
        }
        return {};
    }

    static std::shared_ptr<DomainState> get(const QString& name)
    {
        if (!validDomainName(name)) {
            logError("Preferences: invalid domain name \"%{public}s\"", { str(name) });
            return std::make_shared<DomainState>();
        }
        const QString prefs = paths::toReal(QStringLiteral("~/Library/Preferences"));
        const QString managed = managedFolder();
        std::array<QString, SlotCount> files;
        const QString byHost = prefs + QStringLiteral("/ByHost");
        std::array<QStringList, SlotCount> folders {};
        folders[CurrentHost] = QStringList { prefs, byHost };
        folders[User] = folders[Global] = QStringList { prefs };
        files[ManagedUser]
            = managed + QLatin1Char('/') + userName() + QLatin1Char('/') + name + QStringLiteral(".plist");
        files[ManagedGeneral] = managed + QLatin1Char('/') + name + QStringLiteral(".plist");
        files[CurrentHost] = byHost + QLatin1Char('/') + name + QLatin1Char('.') + hostID() + QStringLiteral(".plist");
        files[User] = prefs + QLatin1Char('/') + name + QStringLiteral(".plist");
        files[Global] = prefs + QLatin1Char('/') + globalDomainName() + QStringLiteral(".plist");
        const QString key = name + QLatin1Char('\n') + files[User] + QLatin1Char('\n') + files[ManagedGeneral];

        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        if (auto it = r.states.find(key); it != r.states.end()) {
            return it.value();
        }
        auto state = std::make_shared<DomainState>();
        for (int i = 0; i < SlotCount; ++i) {
            const bool isManaged = i == ManagedUser || i == ManagedGeneral;
            const QString storeKey = (isManaged ? QStringLiteral("managed:") : QStringLiteral("user:")) + files[i];
            auto& store = r.stores[storeKey];
            if (!store) {
                store = std::make_shared<Store>(files[i], isManaged, managed, folders[i]);
            }
            state->stores[i] = store;
            if (std::find(store->watchers.begin(), store->watchers.end(), state.get()) == store->watchers.end()) {
                store->watchers.push_back(state.get());
            }
        }
        for (Store* s : state->distinctStores()) {
            s->ensureLoaded();
        }
        r.states.insert(key, state);
        return state;
    }

    // Tells every domain that uses the store about changed keys.
    static void notify(Store* store, const QStringList& keys)
    {
        if (keys.isEmpty()) {
            return;
        }
        QMutexLocker lock(&registry().mutex);
        const auto watchers = store->watchers;
        for (DomainState* state : watchers) {
            const auto domains = state->domains;
            for (Domain* d : domains) {
                emit d->changed(keys);
            }
        }
    }
};

namespace {

// The worker of deferred writes. Never destroyed: a write may still be pending while the process's
// statics go.
struct Writer {
    std::mutex mutex;
    bool deferred = false;
    dispatch::Duration delay {};
    // Stores with changes to write, in the order they changed.
    std::vector<std::shared_ptr<Store>> dirty;
    // Whether a write is scheduled on the queue; its token cuts the wait short.
    bool scheduled = false;
    dispatch::CancellationToken wait;
    dispatch::SerialQueue queue { "com.lodrin.prefs.writer" };

    static Writer& shared()
    {
        static auto* w = new Writer;
        return *w;
    }

    bool isDeferred()
    {
        std::lock_guard lock(mutex);
        return deferred;
    }

    // Notes a store's pending change; the first one since the last write schedules the next.
    void changed(const std::shared_ptr<Store>& store)
    {
        std::lock_guard lock(mutex);
        if (std::find(dirty.begin(), dirty.end(), store) == dirty.end()) {
            dirty.push_back(store);
        }
        if (scheduled) {
            return;
        }
        scheduled = true;
        wait = dispatch::CancellationToken();
        queue.async([this, token = wait, delay = delay] {
            dispatch::sleepFor(delay, token);
            writeDirty();
        });
    }

    // On the queue: writes every store noted so far. A store whose write failed stays noted for the
    // next write.
    void writeDirty()
    {
        std::vector<std::shared_ptr<Store>> stores;
        {
            std::lock_guard lock(mutex);
            stores.swap(dirty);
            scheduled = false;
        }
        std::vector<std::shared_ptr<Store>> failed;
        for (const auto& store : stores) {
            QStringList changed;
            if (!store->flush(&changed)) {
                failed.push_back(store);
            }
            DomainState::notify(store.get(), changed);
        }
        std::lock_guard lock(mutex);
        for (const auto& store : failed) {
            if (std::find(dirty.begin(), dirty.end(), store) == dirty.end()) {
                dirty.push_back(store);
            }
        }
    }

    bool flush(dispatch::Duration timeout)
    {
        {
            std::lock_guard lock(mutex);
            if (dirty.empty() && !scheduled) {
                return true;
            }
            wait.cancel();
        }
        const dispatch::Task task = queue.task([this](const dispatch::CancellationToken&) { writeDirty(); });
        if (!task.wait(timeout)) {
            logError("Preferences: pending changes were not written in time", {});
            return false;
        }
        std::lock_guard lock(mutex);
        return dirty.empty();
    }
};

} // namespace

DeferredWrites::DeferredWrites(std::chrono::milliseconds delay, std::chrono::milliseconds flushLimit)
    : m_flushLimit(flushLimit)
{
    Writer& w = Writer::shared();
    std::lock_guard lock(w.mutex);
    w.deferred = true;
    w.delay = delay;
}

DeferredWrites::~DeferredWrites()
{
    Writer& w = Writer::shared();
    {
        std::lock_guard lock(w.mutex);
        w.deferred = false;
    }
    w.flush(m_flushLimit);
}

bool flushPendingWrites(std::chrono::milliseconds timeout)
{
    return Writer::shared().flush(timeout);
}

QString globalDomainName()
{
    return QStringLiteral(".GlobalPreferences");
}

QString hostID()
{
    static const QString id = [] {
        QFile f(QStringLiteral("/etc/machine-id"));
        QString value;
        if (f.open(QIODevice::ReadOnly)) {
            value = QString::fromLatin1(f.readAll()).trimmed();
        }
        if (value.isEmpty()) {
            value = QString::fromLatin1(QSysInfo::machineUniqueId()).trimmed();
        }
        if (value.isEmpty()) {
            value = QSysInfo::machineHostName();
        }
        value.replace(QLatin1Char('/'), QLatin1Char('_'));
        return value;
    }();
    return id;
}

QString userName()
{
    // Every domain asks: the answer is kept while the user and the password file stay the same.
    struct Known {
        uid_t uid = 0;
        struct stat passwd { };
        QString name;
    };
    // Never destroyed: threads may still ask while the process ends.
    static auto* mutex = new QMutex;
    static auto* known = new std::optional<Known>;
    const uid_t uid = ::geteuid();
    struct stat passwd { };
    const bool hasPasswd = ::stat("/etc/passwd", &passwd) == 0;
    const auto same = [&](const Known& k) {
        return hasPasswd && k.uid == uid && k.passwd.st_ino == passwd.st_ino && k.passwd.st_dev == passwd.st_dev
            && k.passwd.st_size == passwd.st_size && k.passwd.st_mtim.tv_sec == passwd.st_mtim.tv_sec
            && k.passwd.st_mtim.tv_nsec == passwd.st_mtim.tv_nsec;
    };
    {
        QMutexLocker lock(mutex);
        if (*known && same(**known)) {
            return (*known)->name;
        }
    }
    std::vector<char> buffer(16384);
    struct passwd pw { };
    struct passwd* result = nullptr;
    QString name = QString::number(uid);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name) {
        name = QString::fromLocal8Bit(result->pw_name);
    }
    QMutexLocker lock(mutex);
    *known = Known { uid, passwd, name };
    return name;
}

QString managedFolder()
{
    {
        QMutexLocker lock(&settings().mutex);
        if (!settings().managedFolder.isEmpty()) {
            return settings().managedFolder;
        }
    }
    const QString env = qEnvironmentVariable("LODRIN_MANAGED_PREFERENCES");
    if (!env.isEmpty()) {
        return QDir::cleanPath(env);
    }
    return paths::toReal(QStringLiteral("/Library/Managed Preferences"));
}

void setManagedFolder(const QString& realPath)
{
    QMutexLocker lock(&settings().mutex);
    settings().managedFolder = realPath.isEmpty() ? QString() : QDir::cleanPath(realPath);
}

Domain::Domain(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_state(DomainState::get(name))
{
    QMutexLocker lock(&registry().mutex);
    m_state->domains.push_back(this);
}

Domain::~Domain()
{
    QMutexLocker lock(&registry().mutex);
    std::erase(m_state->domains, this);
}

QVariant Domain::value(const QString& key) const
{
    return m_state->lookup(key, ManagedUser, SlotCount);
}

QVariant Domain::userValue(const QString& key) const
{
    return m_state->lookup(key, CurrentHost, SlotCount);
}

QVariant Domain::managedValue(const QString& key) const
{
    return m_state->lookup(key, ManagedUser, CurrentHost);
}

bool Domain::isManaged(const QString& key) const
{
    return managedValue(key).isValid();
}

QVariant Domain::layerValue(const QString& key, Layer layer) const
{
    switch (layer) {
    case Layer::Managed:
        return managedValue(key);
    case Layer::CurrentHost:
        return m_state->lookup(key, CurrentHost, CurrentHost + 1);
    case Layer::User:
        return m_state->lookup(key, User, User + 1);
    case Layer::Global:
        return m_state->lookup(key, Global, Global + 1);
    }
    return {};
}

QStringList Domain::keys() const
{
    QSet<QString> all;
    for (Store* s : m_state->distinctStores()) {
        const QStringList k = s->keys();
        all.unite(QSet<QString>(k.begin(), k.end()));
    }
    QStringList out(all.begin(), all.end());
    out.sort();
    return out;
}

bool Domain::setValue(const QString& key, const QVariant& value, Layer layer)
{
    int slot = User;
    switch (layer) {
    case Layer::Managed:
        logError("Preferences: %{public}s: the managed layer is read-only (key %{public}s)", { str(m_name), str(key) });
        return false;
    case Layer::CurrentHost:
        slot = CurrentHost;
        break;
    case Layer::User:
        slot = User;
        break;
    case Layer::Global:
        slot = Global;
        break;
    }
    Store* store = m_state->stores[slot].get();
    if (!store) {
        return false;
    }
    std::optional<QVariant> stored;
    if (value.isValid()) {
        stored = plist::canonical(value);
        if (!stored) {
            logError("Preferences: %{public}s: cannot store key %{public}s: no property-list form",
                { str(m_name), str(key) });
            return false;
        }
    }
    if (Writer::shared().isDeferred()) {
        DomainState::notify(store, store->set(key, stored));
        Writer::shared().changed(m_state->stores[slot]);
        return true;
    }
    QStringList changed;
    const bool ok = store->write(key, stored, &changed);
    DomainState::notify(store, changed);
    return ok;
}

bool Domain::remove(const QString& key, Layer layer)
{
    return setValue(key, QVariant(), layer);
}

bool Domain::synchronize()
{
    bool ok = true;
    if (Writer::shared().isDeferred()) {
        for (Store* s : m_state->distinctStores()) {
            DomainState::notify(s, s->refresh());
        }
        for (const auto& store : m_state->stores) {
            if (store && store->hasPending()) {
                Writer::shared().changed(store);
            }
            ok = !(store && store->lastWriteFailed()) && ok;
        }
        return ok;
    }
    for (Store* s : m_state->distinctStores()) {
        QStringList changed;
        ok = s->synchronize(&changed) && ok;
        DomainState::notify(s, changed);
    }
    return ok;
}

QString Domain::filePath(Layer layer) const
{
    const auto path = [&](int slot) { return m_state->stores[slot] ? m_state->stores[slot]->path() : QString(); };
    switch (layer) {
    case Layer::Managed:
        return path(ManagedGeneral);
    case Layer::CurrentHost:
        return path(CurrentHost);
    case Layer::User:
        return path(User);
    case Layer::Global:
        return path(Global);
    }
    return {};
}

void Domain::clearCache()
{
    QMutexLocker lock(&registry().mutex);
    registry().states.clear();
    registry().stores.clear();
}

} // namespace lodrin::prefs
