/*
 * Passes requests on to a legacy pane object and turns its replies, which may come late or not at
 * all, into one callback per request. Selecting and reloading race the pane's reply against a
 * timer, and whichever claims the shared Once first decides the outcome. Unselecting may be put
 * off by the pane: the reply is then kept in ReplyState until a notification, the time limit, a
 * newer question or the destructor takes it out. Taking it out under the lock is what keeps it
 * from being called twice. Timers and reply blocks hold shared or weak state instead of this
 * object, so they may run after it is gone.
 */
#include "LegacyPreferencePane.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <mutex>

namespace tessary {

namespace dispatch = lodrin::dispatch;

namespace {

// Lets exactly one of several racing callers through.
class Once {
public:
    // exchange() returns the old value in one atomic step: the first caller sees false and gets
    // true back, later callers get false.
    bool claim() { return !m_done.exchange(true); }

private:
    std::atomic<bool> m_done { false };
};

} // namespace

// The reply kept after a "later" answer, with the time limit that ends the wait. Shared with the
// timer, which may fire after the pane object is gone.
struct LegacyPreferencePane::ReplyState {
    // Guards the three members below, which the timer and the pane's side may touch from different
    // threads.
    std::mutex mutex;
    std::function<void(bool)> reply;
    dispatch::TimerHandle timeLimit;
    // Numbers the "later" answers, so that a timer can tell whether the kept reply is still the
    // one it was started for.
    quint64 generation = 0;

    // Takes the kept reply (and stops its time limit); the caller calls it outside the lock.
    std::function<void(bool)> take()
    {
        // The result is empty when nothing is waiting. It is called after unlocking because a
        // reply may ask shouldUnselect again, which locks this same non-recursive mutex.
        std::lock_guard lock(mutex);
        timeLimit.cancel();
        return std::exchange(reply, nullptr);
    }
};

// The owner is held so that the pane object it owns stays valid for the raw pointer. The reply
// state is made before the observers are added, since their handlers use it.
LegacyPreferencePane::LegacyPreferencePane(LDPreferencePane* pane, std::shared_ptr<const void> owner)
    : m_pane(pane)
    , m_owner(std::move(owner))
    , m_shouldUnselectReply(std::make_shared<ReplyState>())
{
    auto& center = lodrin::notify::Center::defaultCenter();
    // The sender filter keeps other panes' decisions away; the handlers check the sender again.
    m_doUnselect = center.addObserver(LDPreferencePaneDoUnselectNotification, m_pane,
        [this](const lodrin::notify::Notification& n) { finishPaneSwitchWithNotification(n); });
    m_cancelUnselect = center.addObserver(LDPreferencePaneCancelUnselectNotification, m_pane,
        [this](const lodrin::notify::Notification& n) { cancelPaneSwitchWithNotification(n); });
}

LegacyPreferencePane::~LegacyPreferencePane()
{
    // Off the notification center first: the handlers use this object.
    m_doUnselect.cancel();
    m_cancelUnselect.cancel();
    // With a question still open, the answer is false: the switch does not happen.
    if (auto reply = m_shouldUnselectReply->take()) {
        // Whoever waits for the answer is told in a later turn, never from inside a destructor.
        dispatch::mainAsync([reply = std::move(reply)] { reply(false); });
    }
}

void LegacyPreferencePane::willResignActive()
{
    m_pane->willResignActive();
}

void LegacyPreferencePane::willUnselect()
{
    m_pane->willUnselect();
}

void LegacyPreferencePane::didUnselect()
{
    m_pane->didUnselect();
}

void LegacyPreferencePane::reloadMainView(std::function<void(std::optional<QString>)> completion)
{
    // The completion is needed by both the timer and the pane's block, so it sits behind a shared
    // pointer.
    auto once = std::make_shared<Once>();
    auto shared = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(completion));
    // The timer starts before the pane is asked, so that a pane that answers within the call can
    // already cancel it.
    const auto timer = dispatch::after(reloadTimeLimit, [once, shared] {
        if (once->claim() && *shared) (*shared)(QStringLiteral("the pane did not reload its view in time"));
    });
    m_pane->reloadMainViewWithCompletionBlock([once, shared, timer](std::optional<LDPrefPaneError> error) {
        // A reply that arrives after the time limit is dropped here. Otherwise a missing error
        // means success and is passed on as no text.
        if (!once->claim()) return;
        timer.cancel();
        if (*shared) (*shared)(error ? std::optional<QString>(error->localizedDescription) : std::nullopt);
    });
}

void LegacyPreferencePane::willSelect(std::function<void(bool)> completion)
{
    // Folds both outcomes into one boolean, so the caller cannot tell a pane that answered false
    // from one that failed.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    willSelect(
        [shared](bool ready) {
            if (*shared) (*shared)(ready);
        },
        [shared](const QString&) {
            if (*shared) (*shared)(false);
        });
}

void LegacyPreferencePane::willSelect(std::function<void(bool)> ready, std::function<void(const QString&)> failed)
{
    // Three callers compete for this one claim: the time limit, the pane's reply and its error
    // handler. The failure callback is shared by two of them, while `ready` belongs to the reply
    // alone and can be moved into it.
    auto once = std::make_shared<Once>();
    auto onFailure = std::make_shared<std::function<void(const QString&)>>(std::move(failed));
    const auto timer = dispatch::after(selectTimeLimit, [once, onFailure] {
        if (!once->claim()) return;
        const QString message = QStringLiteral("the pane did not answer willSelect in time");
        AppLog::shared().error(message);
        if (*onFailure) (*onFailure)(message);
    });
    m_pane->willSelectWithReply(
        [once, timer, ready = std::move(ready)](bool value) {
            if (!once->claim()) return;
            timer.cancel();
            if (ready) ready(value);
        },
        [once, timer, onFailure](std::optional<LDPrefPaneError> error) {
            if (!once->claim()) return;
            timer.cancel();
            // A pane may report failure without giving an error; the text is then "unknown".
            const QString message = error ? error->localizedDescription : QStringLiteral("unknown");
            AppLog::shared().error(message);
            if (*onFailure) (*onFailure)(message);
        });
}

void LegacyPreferencePane::shouldUnselect(std::function<void(bool)> reply)
{
    const int answer = m_pane->shouldUnselect();
    switch (answer) {
    case LDUnselectNow:
        reply(true);
        return;
    case LDUnselectCancel:
        reply(false);
        return;
    case LDUnselectLater: {
        std::function<void(bool)> replaced;
        {
            // The old timer is stopped, the old reply taken out and the new one stored under one
            // lock, so no decision can slip in between. The old asker is answered after the lock
            // is released.
            auto& state = *m_shouldUnselectReply;
            std::lock_guard lock(state.mutex);
            state.timeLimit.cancel();
            replaced = std::exchange(state.reply, std::move(reply));
            const quint64 generation = ++state.generation;
            // A weak pointer keeps a waiting timer from holding the state alive for the whole time
            // limit.
            std::weak_ptr<ReplyState> weak = m_shouldUnselectReply;
            state.timeLimit = dispatch::after(unselectDecisionTimeLimit, [weak, generation] {
                auto state = weak.lock();
                if (!state) return;
                std::function<void(bool)> expired;
                {
                    std::lock_guard lock(state->mutex);
                    // Cancelling may come too late for a timer that has already fired and waits
                    // for the lock. If it belongs to question 1 and question 2 has been stored
                    // since, it sees 2 instead of 1 and leaves the new reply alone.
                    if (state->generation != generation) return;
                    expired = std::exchange(state->reply, nullptr);
                }
                if (expired) {
                    AppLog::shared().error(QStringLiteral("no should unselect decision in time; the pane stays"));
                    expired(false);
                }
            });
        }
        // A newer question replaces the old one: the old asker is told the switch will not happen.
        if (replaced) replaced(false);
        return;
    }
    default:
        AppLog::shared().error(QStringLiteral("unknown should unselect reply"));
        reply(false);
        return;
    }
}

void LegacyPreferencePane::revealElement(const QString& key)
{
    m_pane->revealElementForKey(key);
}

void LegacyPreferencePane::handleOpenParameter(const lodrin::extensions::KEDescCodable& parameter)
{
    const auto& raw = parameter.rawDescriptor();
    m_pane->handleOpenParameter(QVariantMap {
        { QStringLiteral("descriptorType"), qint64(raw.descriptorType) },
        { QStringLiteral("data"), raw.data },
    });
}

void LegacyPreferencePane::openDocument(const QUrl& url)
{
    const QString path = url.path();
    if (path.isEmpty()) return;
    m_pane->openDocumentAtPath(path);
}

void LegacyPreferencePane::finishPaneSwitchWithNotification(const lodrin::notify::Notification& notification)
{
    decide(notification, true);
}

void LegacyPreferencePane::cancelPaneSwitchWithNotification(const lodrin::notify::Notification& notification)
{
    decide(notification, false);
}

void LegacyPreferencePane::decide(const lodrin::notify::Notification& notification, bool shouldUnselect)
{
    // Both handlers are public and can be called with a notification from elsewhere, so the sender
    // is compared here too. A decision without a waiting reply, or a second one, finds nothing to
    // take and has no effect.
    if (notification.sender != m_pane) return;
    if (auto reply = m_shouldUnselectReply->take()) reply(shouldUnselect);
}

bool LegacyPreferencePane::hasPendingUnselectReply() const
{
    // A snapshot: the reply may be taken as soon as the lock is released.
    std::lock_guard lock(m_shouldUnselectReply->mutex);
    return static_cast<bool>(m_shouldUnselectReply->reply);
}

} // namespace tessary
