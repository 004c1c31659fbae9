// PPExtensionBundle: the accessory view and the subpanes of an extension pane.
#include "HostDelegate.h"
#include "PPExtensionBundle.h"
#include "tessary/services/Services.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/InitializationParameters.h"
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

namespace tessary {

using lodrin::extensions::SettingsExtensionAccessoryView;
using lodrin::extensions::SettingsExtensionHostView;
using lodrin::extensions::SettingsExtensionHostViewController;

namespace {

// A Boolean answer that is given exactly once: false when its holder is dropped unanswered.
class ReplyOnce {
public:
    explicit ReplyOnce(std::function<void(bool)> reply)
        : m_reply(std::move(reply))
    {
    }
    // Covers the paths where nobody answers: when the last shared copy goes, for instance with a
    // queued task whose pane no longer exists, the caller still hears false. After an earlier
    // answer this does nothing.
    ~ReplyOnce() { answer(false); }
    void answer(bool value)
    {
        if (!m_reply) return;
        // The reply is taken out and the member emptied before the call, so a reply that leads
        // back here finds nothing left to give. The explicit null is needed because a moved-from
        // std::function has an unspecified value.
        auto reply = std::move(m_reply);
        m_reply = nullptr;
        reply(value);
    }

private:
    std::function<void(bool)> m_reply;
};

// A token that names no path counts as the root page; an absent token yields false, so callers
// test for that case themselves.
bool isRootToken(const std::optional<lodrin::extensions::NavigationToken>& token)
{
    return token && (!token->navigationPath || token->navigationPath->isRoot());
}

// Equal history entries: the same pane, and both without a token, one without and the other at the
// root page, or both at the same navigation path.
bool sameHistoryEntry(const HistoryEntry& a, const HistoryEntry& b)
{
    if (a.bundleID != b.bundleID) return false;
    if (!a.token && !b.token) return true;
    // One-sided tokens: an entry without a token equals one at the root page of the same pane, but
    // not one whose token leads to a deeper page.
    if (!a.token) return isRootToken(b.token);
    if (!b.token) return isRootToken(a.token);
    return a.token->navigationPath == b.token->navigationPath;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Accessory view

void PPExtensionBundle::updateAccessoryView(
    const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data)
{
    AppLog::shared().info(extensionIdentifier + QLatin1Char(' ') + sceneName);
    // Captures copies, since the caller's references may be gone by the later turn, and only a
    // weak pointer, so a queued request does not keep the pane alive.
    lodrin::dispatch::mainAsync([weak = weakSelf(), extensionIdentifier, sceneName, data] {
        if (auto self = weak.lock()) self->accessoryRequest(extensionIdentifier, sceneName, data);
    });
}

void PPExtensionBundle::accessoryRequest(
    const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data)
{
    // Data bypasses the queue only once accessoryReady() has set the flag, and that method empties
    // the queue in the same turn, so later data cannot overtake earlier data.
    if (m_accessory && m_accessoryReady) {
        doUpdateAccessoryView(data);
        return;
    }
    // Waits for the scene of the view being created (one view, never two).
    m_pendingAccessoryData.append(data);
    // Both tests are needed: the flag covers the time until the view arrives, the pointer the time
    // from then until its scene is ready. Requests A (starts the creation), B (before the view)
    // and C (view there, not ready) all queue and are delivered as A, B, C.
    if (m_accessory || m_accessoryCreating) return;

    AppLog::shared().info(QStringLiteral("Creating Accessory…"));
    m_accessoryCreating = true;
    // Both callbacks carry this number, so answers that arrive after dropAccessory() are
    // recognized as belonging to a dropped view.
    const quint64 generation = m_accessoryGeneration;
    const std::weak_ptr<PPExtensionBundle> weak = weakSelf();
    SettingsExtensionAccessoryView::create(
        extensionIdentifier, sceneName,
        [weak, generation](bool ready) {
            // Deferred because accessoryReady() ignores a report that comes before the view is
            // stored, and because a failure there releases the view, which should not happen
            // inside its own callback.
            lodrin::dispatch::mainAsync([weak, generation, ready] {
                if (auto self = weak.lock()) self->accessoryReady(generation, ready);
            });
        },
        [weak, generation](std::shared_ptr<SettingsExtensionAccessoryView> view) {
            if (auto self = weak.lock()) self->accessoryCreated(generation, std::move(view));
        });
}

void PPExtensionBundle::accessoryCreated(quint64 generation, std::shared_ptr<SettingsExtensionAccessoryView> view)
{
    if (generation != m_accessoryGeneration) return; // dropped meanwhile; the view goes with `view`
    m_accessoryCreating = false;
    m_accessory = std::move(view);
    m_accessoryView = QPointer<QWidget>(m_accessory.get());
    // The creating flag is already cleared, so after this failure the next request starts a new
    // creation; the data queued for this one is discarded.
    if (!m_accessory) {
        AppLog::shared().error(QStringLiteral("Accessory view could not be created for ") + identifier);
        m_pendingAccessoryData.clear();
    }
}

void PPExtensionBundle::accessoryReady(quint64 generation, bool ready)
{
    if (generation != m_accessoryGeneration || !m_accessory) return;
    if (!ready) {
        AppLog::shared().error(QStringLiteral("Accessory view of ") + identifier + QStringLiteral(" did not start"));
        dropAccessory();
        return;
    }
    m_accessoryReady = true;
    // The queue is moved out first, so the loop stays valid even if a delivery leads to
    // dropAccessory(), which clears the member.
    const QList<std::optional<QByteArray>> pending = std::exchange(m_pendingAccessoryData, {});
    for (const auto& data : pending)
        doUpdateAccessoryView(data);
}

void PPExtensionBundle::dropAccessory()
{
    // Voids the answers still under way: a creation begun at generation 4 reports with 4, finds 5
    // and is ignored.
    ++m_accessoryGeneration;
    m_accessoryCreating = false;
    m_accessoryReady = false;
    m_pendingAccessoryData.clear();
    m_accessoryView = QPointer<QWidget>();
    m_accessory.reset();
}

void PPExtensionBundle::doUpdateAccessoryView(const std::optional<QByteArray>& data)
{
    if (!m_accessory) {
        AppLog::shared().error(QStringLiteral("Accessory view is nil, this should never happen!"));
        return;
    }
    const auto object = m_accessory->accessoryObject();
    const bool answers = object && object->respondsToUpdateWith();
    AppLog::shared().info(QStringLiteral("Updating accessory view ")
        + (object ? object->description() : QStringLiteral("nil")) + QLatin1Char(' ')
        + (answers ? QStringLiteral("true") : QStringLiteral("false")));
    // Without an object that accepts updates the data is discarded after the log entry, not queued
    // again.
    if (answers) object->updateWith(data);
}

// -------------------------------------------------------------------------------------------------
// Subpanes

void PPExtensionBundle::loadSubpaneView(const QString& extensionIdentifier, const QString& scene,
    const std::optional<QString>& title, std::function<void(bool)> completion)
{
    AppLog::shared().log(QStringLiteral("identifier: ") + identifier + QStringLiteral(" scene: ") + scene);
    // Shared because the queued task and the completion passed on both hold it; the last one to go
    // triggers the false answer if none was given.
    auto reply = std::make_shared<ReplyOnce>(std::move(completion));
    // The controller is set as soon as an opening begins and the view only once it succeeds, so
    // together they cover both "opening" and "open".
    if (m_subpaneView.get() || m_subpaneExtensionViewController) {
        AppLog::shared().log(QStringLiteral("Subpane is already open"));
        lodrin::dispatch::mainAsync([reply] { reply->answer(false); });
        return;
    }
    lodrin::dispatch::mainAsync([weak = weakSelf(), extensionIdentifier, scene, title, reply] {
        auto self = weak.lock();
        if (!self) return; // the reply answers false as it goes
        self->openSubpane(extensionIdentifier, scene, title, [reply](bool opened) { reply->answer(opened); });
    });
}

void PPExtensionBundle::openSubpane(const QString& extensionIdentifier, const QString& scene,
    const std::optional<QString>& title, std::function<void(bool)> completion)
{
    // A second request may have passed the first check before this one ran.
    if (m_subpaneView.get() || m_subpaneExtensionViewController) {
        AppLog::shared().log(QStringLiteral("Subpane is already open"));
        completion(false);
        return;
    }
    AppLog::shared().info(QStringLiteral("Loading scene…"));
    // Null both for an unregistered identifier and for a registered pane that is not an extension
    // pane.
    const auto supplier = std::dynamic_pointer_cast<PPExtensionBundle>(paneCenter().bundle(extensionIdentifier, true));
    if (!supplier) {
        AppLog::shared().error(QStringLiteral("Failed to locate target extension ") + extensionIdentifier);
        completion(false);
        return;
    }

    lodrin::extensions::InitializationParameters parameters;
    parameters.role = scene;
    auto controller = std::make_shared<SettingsExtensionHostViewController>();
    // Stored before hosting begins: it makes further requests fail as already open, and the answer
    // below is accepted only while this same controller is still in place.
    m_subpaneExtensionViewController = controller;
    auto delegate = std::make_shared<HostDelegate>(strongSelf(), controller);
    // Weak, so that the callback does not keep alive the controller it is handed to.
    const std::weak_ptr<SettingsExtensionHostViewController> weakController = controller;

    controller->beginHosting(supplier->m_extension, std::move(delegate), parameters,
        [weak = weakSelf(), weakController, extensionIdentifier, scene, title, completion](
            std::shared_ptr<lodrin::extensions::SettingsPrivateProtocol> settingsObject) {
            const auto self = weak.lock();
            const auto controller = weakController.lock();
            // Closed, or replaced by another subpane, before it opened.
            if (!self || !controller || self->m_subpaneExtensionViewController != controller) {
                // The member is left alone here, as it may already hold the controller of a newer
                // subpane.
                completion(false);
                return;
            }
            if (!settingsObject) {
                AppLog::shared().error(
                    QStringLiteral("Failed to host scene ") + scene + QStringLiteral(" of ") + extensionIdentifier);
                // Without this reset every later request would be refused as already open.
                self->m_subpaneExtensionViewController.reset();
                completion(false);
                return;
            }

            // A given title wins even when empty; otherwise the supplying pane is looked up again,
            // and the title stays empty if it is no longer registered.
            QString shownTitle;
            if (title) {
                shownTitle = *title;
            } else if (const auto supplying = paneCenter().bundle(extensionIdentifier, true)) {
                shownTitle = supplying->navigationTitle().get();
            }
            auto* view = new SettingsExtensionHostView(controller);
            self->m_subpaneHostView = view;
            self->m_subpaneView = QPointer<QWidget>(view);
            self->m_subpaneViewTitle = shownTitle;
            self->m_hasPushedContent = true;
            // Called after the view, title and pushed-content flag are set, so the pane center
            // finds the new state complete.
            paneCenter().navigationStackDidChange(self);

            HistoryEntry entry;
            entry.bundleID = extensionIdentifier;
            entry.navigationTitle = shownTitle;
            entry.bundleNavigationTitle = shownTitle;
            entry.parentIdentifier = self->identifier;
            entry.sceneID = scene;
            // Without a target the subpane is a new step and is appended. With one, nothing is
            // appended, and the target is cleared only if it matches; as no token is set on the
            // entry, that means the same pane with no token or at its root page.
            const std::optional<HistoryEntry> target = historyServices().historyTargetItem();
            if (!target) {
                historyServices().appendHistoryEntry(entry);
            } else if (sameHistoryEntry(*target, entry)) {
                // The history is moving to this entry itself.
                historyServices().clearHistoryTargetItem();
            }
            completion(true);
        });
}

void PPExtensionBundle::closeSubpane()
{
    // A guarded copy outlives the cleared member and turns null if the view is destroyed during
    // the base class's closing. Deletion waits for the event loop, so closing from within the
    // view's own event handling does not destroy it underfoot.
    const QPointer<SettingsExtensionHostView> view = m_subpaneHostView;
    m_subpaneHostView.clear();
    SettingsBundle::closeSubpane();
    if (view) view->deleteLater();
}

} // namespace tessary
