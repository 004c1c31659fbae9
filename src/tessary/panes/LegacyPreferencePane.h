#pragma once
// LegacyPreferencePane: the pane object of a legacy pane. It adapts the object that a legacy pane
// plug-in made (LDPreferencePane) to the PreferencePane interface and runs the two handshakes:
//
// - select: the pane is asked willSelectWithReply:errorHandler:; its reply means "ready", its error
//   handler (or no answer within selectTimeLimit) means the select failed.
// - unselect: the pane answers shouldUnselect with cancel (0), now (1) or later (2). After "later" the
//   pane decides by posting LDPreferencePaneDoUnselectNotification or
//   LDPreferencePaneCancelUnselectNotification with itself as the sender. Only the notifications of
//   this object's own pane count; the kept reply is used once and then dropped.
//
// Every callback handed to this object is called exactly once: an error, an unknown answer, a pane
// that never answers (after the time limit) and the end of this object all resolve it, as a failure
// (false, or an error text). Callbacks run on the thread of the pane's answer (the main thread for a
// time limit); nothing changes threads on the way.
#include "PreferencePane.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/notify/Notify.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class LDPreferencePane;

namespace tessary {

class LegacyPreferencePane final : public PreferencePane {
public:
    // How long a pane may take to answer, measured on the dispatch clock.
    static constexpr lodrin::dispatch::Duration selectTimeLimit = std::chrono::seconds(10);
    static constexpr lodrin::dispatch::Duration reloadTimeLimit = std::chrono::seconds(10);
    // After a "later" answer the pane usually asks the user; an unanswered question keeps the pane.
    static constexpr lodrin::dispatch::Duration unselectDecisionTimeLimit = std::chrono::minutes(5);

    // `pane` must outlive this object; `owner` (the loader's bundle, which owns the pane object) is
    // kept alive for as long as this object lives.
    explicit LegacyPreferencePane(LDPreferencePane* pane, std::shared_ptr<const void> owner = {});
    ~LegacyPreferencePane() override;
    LegacyPreferencePane(const LegacyPreferencePane&) = delete;
    LegacyPreferencePane& operator=(const LegacyPreferencePane&) = delete;

    // The pane object all messages go to.
    LDPreferencePane* pane() const { return m_pane; }

    void willResignActive() override;
    void willUnselect() override;
    void didUnselect() override;
    // The error text is the pane's, or a note that it did not answer in time.
    void reloadMainView(std::function<void(std::optional<QString> error)> completion) override;
    void popNavigationStack() override { }
    // On failure the completion gets false (and the failure is logged).
    void willSelect(std::function<void(bool)> completion) override;
    // The select handshake with its outcome apart: exactly one of `ready` (with the pane's boolean)
    // and `failed` (with the logged error text) is called, once.
    void willSelect(std::function<void(bool)> ready, std::function<void(const QString&)> failed);
    // An unknown answer, a replaced or unanswered "later" and the end of this object answer false.
    void shouldUnselect(std::function<void(bool)> reply) override;
    void revealElement(const QString& key) override;
    // The pane gets the raw descriptor as a map: "descriptorType" (integer) and "data" (bytes).
    void handleOpenParameter(const lodrin::extensions::KEDescCodable& parameter) override;
    // Sends the URL's path; nothing for a URL without one.
    void openDocument(const QUrl& url) override;
    void setNavigation(const lodrin::extensions::SettingsNavigationPath&) override { }
    void undoLast() override { }

    // Handlers of the pane's decision after a "later" answer.
    void finishPaneSwitchWithNotification(const lodrin::notify::Notification& notification);
    void cancelPaneSwitchWithNotification(const lodrin::notify::Notification& notification);

    // Whether a "later" answer is waiting for the pane's decision.
    bool hasPendingUnselectReply() const;

    struct ReplyState;

private:
    void decide(const lodrin::notify::Notification& notification, bool shouldUnselect);

    LDPreferencePane* m_pane;
    std::shared_ptr<const void> m_owner;
    std::shared_ptr<ReplyState> m_shouldUnselectReply;
    lodrin::notify::Observation m_doUnselect;
    lodrin::notify::Observation m_cancelUnselect;
};

} // namespace tessary
