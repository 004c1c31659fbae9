#pragma once
// Notifications: an in-process center where any object posts named notifications and any other
// observes them, and a distributed center that carries them between the processes of the login
// session over the session bus, with the sender's identity checked by the bus.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <sys/types.h>

class QObject;

namespace lodrin::notify {

// Keeps an observer registered for as long as it lives. Move-only; destroying it (or calling
// cancel()) removes the observer. It may be destroyed from inside the observer's own callback.
class Observation {
public:
    Observation() = default;
    explicit Observation(std::function<void()> cancel);
    ~Observation();
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    void cancel();
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

struct Notification {
    QString name;
    const void* sender = nullptr; // the posting object, or nullptr
    QVariantMap userInfo;
};

// The in-process center.
//
// Delivery is synchronous: post() calls every matching observer on the posting thread, in the order
// they were added, before it returns. The center is thread-safe: observers may be added, removed and
// notified from any thread. Once an Observation is destroyed its callback is never called again, and
// the destructor waits for a call of it that is running on another thread to finish (so a callback
// may capture the object that owns its Observation). Do not destroy, from inside a callback, the
// Observation of a callback that is itself waiting on you from another thread.
class Center {
public:
    Center();
    ~Center();
    Center(const Center&) = delete;
    Center& operator=(const Center&) = delete;

    static Center& defaultCenter();

    using Callback = std::function<void(const Notification&)>;

    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});
    // An empty name observes every notification; a null sender filter accepts every sender.
    [[nodiscard]] Observation addObserver(const QString& name, const void* senderFilter, Callback callback);

    struct Registry;

private:
    std::shared_ptr<Registry> m_registry;
};

// A notification received from the session, with the sender as the bus daemon reports it (never
// taken from the payload). senderPid and senderUid are -1 when the bus could not tell (the sender
// had already left the bus).
struct DistributedNotification {
    QString name;
    QVariantMap userInfo;
    QString senderBusName; // the sender's unique bus name, empty for a post that stayed in process
    qint64 senderPid = -1;
    qint64 senderUid = -1;
    QString senderExecutable; // /proc/<pid>/exe, empty when it cannot be read
};

// Which senders an observer of the distributed center hears.
enum class SenderFilter {
    SameUser, // only processes of the receiving process's own user (uid verified by the bus)
    AnyUser,
};

// The distributed center. post() emits a signal on the session bus that every process of the session
// that observes the name receives, this one included. Callbacks run on the main thread, in a later
// turn of its event loop. userInfo values must be D-Bus-marshallable (bool, integers, double, string,
// byte array, lists and string-keyed maps of those); others are dropped and logged.
//
// The sender's identity is asked of the bus daemon when a notification arrives, so a sender that
// leaves the bus right after posting may be reported with pid and uid -1 (and is then not heard by
// SameUser observers). Without a session bus, notifications stay in this process: they are delivered
// to this center's observers, and a warning is logged once.
class DistributedCenter {
public:
    static DistributedCenter& shared();

    using Callback = std::function<void(const DistributedNotification&)>;

    void post(const QString& name, const QVariantMap& userInfo = {});
    // An empty name observes every notification.
    [[nodiscard]] Observation addObserver(
        const QString& name, Callback callback, SenderFilter filter = SenderFilter::SameUser);

    // Whether the center is connected to a session bus.
    bool isConnected() const;

    struct Private;

private:
    DistributedCenter();
    ~DistributedCenter();
    std::unique_ptr<Private> d;
};

// Posts a distributed notification on the session bus without listening to the session's: for a
// process without an event loop of Qt (a settings extension), where the distributed center would keep
// the notifications it hears unread. The same rules for userInfo. Answers whether it was sent; without
// a session bus nothing is (logged).
bool postToSession(const QString& name, const QVariantMap& userInfo = {});

} // namespace lodrin::notify
