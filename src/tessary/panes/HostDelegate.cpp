/*
 * Receives the calls of a hosted extension and carries most of them out later, in main-queue
 * blocks that capture the pane and the needed values but not the delegate, so a block still works
 * after the delegate is gone. Which constructor ran settles the role: the pane's own hosting
 * raises the pane's hosting count and must lower it again, while a subpane's delegate leaves the
 * count alone and works under its controller's address. The count is shared by the delegates of
 * one pane and decides in didEndHosting when the pane's quit transactions may go. Titles, history
 * and undo actions pass through the same queue, so they take effect in the order they were sent.
 */
#include "HostDelegate.h"

#include "tessary/services/Services.h"

#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/SettingsObject.h"
#include "lodrin/ui/UndoManager.h"

#include <utility>

namespace tessary {

using lodrin::extensions::ExtensionError;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::SettingsMessage;
using lodrin::extensions::SettingsNavigationPath;
using lodrin::extensions::TitlebarConfiguration;

namespace {

// The one pane whose interrupted hosting didEndHosting treats as a reason to leave the pane,
// without an alert.
const QString passwordsIdentifier = QStringLiteral("com.kelvane.Passwords-Settings.extension");
// The app-extension framework's code for an extension that was interrupted on purpose.
constexpr int interruptedExtensionCode = 15;

// Used for log lines: two paths give "[first, second]", an empty list gives "[]".
QString describe(const QList<SettingsNavigationPath>& paths)
{
    QStringList parts;
    for (const SettingsNavigationPath& path : paths)
        parts << path.description();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// What the user is told of an ended hosting: a sentence that names the pane and says what happened.
// The library's own wording of the error is in the log.
QString alertText(const SettingsBundle& pane, const ExtensionError& error)
{
    using lodrin::extensions::ErrorCode;
    // This general sentence remains for an error of another domain and for a code that the switch
    // does not list. The domain is checked first because the same number can mean something else
    // in another domain.
    QString key = QStringLiteral("PANE_COULD_NOT_BE_SHOWN ");
    if (error.domain() == QLatin1String(lodrin::extensions::ErrorDomain)) {
        switch (error.code) {
        case ErrorCode::ProcessExited:
            key = QStringLiteral("PANE_QUIT_UNEXPECTEDLY ");
            break;
        case ErrorCode::TimedOut:
            key = QStringLiteral("PANE_DID_NOT_RESPOND ");
            break;
        // A missing, an invalid and an unlaunchable extension get one sentence, since for the user
        // the result is the same: the pane did not start.
        case ErrorCode::ExtensionNotFound:
        case ErrorCode::InvalidBundle:
        case ErrorCode::LaunchFailed:
            key = QStringLiteral("PANE_COULD_NOT_START ");
            break;
        default:
            break;
        }
    }
    return localizedString(key, { pane.iconLabel().get() });
}

} // namespace

PPExtensionBundle::HostDelegate::HostDelegate(
    std::shared_ptr<PPExtensionBundle> pane, std::optional<QString> personality)
    : bundle(std::move(pane))
    , instantiatedPersonality(std::move(personality))
    , m_hosting(true)
{
    // Counted at construction and not in didBeginHosting, so that a hosting that fails before it
    // begins is still balanced by the one decrement in endPaneHosting.
    ++bundle->m_hostings;
}

// m_hosting keeps its default of false, so neither the end of the subpane's hosting nor the
// destructor lowers the pane's count. The raw address serves as a key and as the mark of a
// subpane; calls to the controller go through the weak pointer.
PPExtensionBundle::HostDelegate::HostDelegate(std::shared_ptr<PPExtensionBundle> pane,
    const std::shared_ptr<lodrin::extensions::SettingsExtensionHostViewController>& controller)
    : bundle(std::move(pane))
    , m_subpane(controller)
    , m_subpaneTarget(controller.get())
{
}

PPExtensionBundle::HostDelegate::~HostDelegate()
{
    // Has an effect only if didEndHosting did not come first; otherwise the flag is already
    // cleared.
    endPaneHosting();
}

void PPExtensionBundle::HostDelegate::endPaneHosting()
{
    // Reading and clearing the flag in one step lets the count drop at most once for a delegate,
    // even when the end of hosting is followed by the destructor.
    if (std::exchange(m_hosting, false)) --bundle->m_hostings;
}

const void* PPExtensionBundle::HostDelegate::undoTarget() const
{
    if (m_subpaneTarget) return m_subpaneTarget;
    // The cast fixes which address stands for the pane. A pointer to a derived object and one to
    // its base can differ once they become void pointers, so code that registers or removes the
    // pane's undo actions has to use this same base pointer.
    return static_cast<const SettingsBundle*>(bundle.get());
}

// -------------------------------------------------------------------------------------------------
// Accessory view, navigation, titles

void PPExtensionBundle::HostDelegate::updateAccessoryView(
    const QString& extensionIdentifier, const QString& sceneName, const std::optional<QByteArray>& data)
{
    AppLog::shared().log(extensionIdentifier + QLatin1Char(' ') + sceneName);
    // Passed on directly in the caller's thread, not queued like the title and history changes.
    bundle->updateAccessoryView(extensionIdentifier, sceneName, data);
}

void PPExtensionBundle::HostDelegate::navigationStackDidChange(const NavigationToken& token)
{
    AppLog::shared().log(token.description());
    // The subpane's pages are not the pane's: its token would make leaving the subpane record the
    // subpane's page as the pane's.
    if (isSubpane()) return;
    lodrin::dispatch::mainAsync([pane = bundle, personality = instantiatedPersonality, token] {
        pane->m_currentNavigationToken = token;
        // With a subpane open the pane still remembers its newest token, but the history, the
        // title and the pushed-content flag stay as they are.
        if (pane->m_subpaneExtensionViewController) return;
        // The history reads the pane's titles as they are before this change.
        historyServices().appendToHistory(pane, personality, token);
        pane->m_navigationTitlePrimary = token.title;
        pane->m_hasPushedContent = token.hasPushedContent;
        // Told last, so that the pane center finds the new title and pushed-content flag already
        // in place.
        paneCenter().navigationStackDidChange(pane);
    });
}

void PPExtensionBundle::HostDelegate::removeNavigation(const QList<SettingsNavigationPath>& paths)
{
    lodrin::dispatch::mainAsync([pane = bundle, personality = instantiatedPersonality, paths] {
        AppLog::shared().log(describe(paths));
        historyServices().removeNavigationPathsFromHistory(pane->identifier, personality, paths);
    });
}

void PPExtensionBundle::HostDelegate::requestNavigationPathsFromHistory(
    std::function<void(QList<SettingsNavigationPath>)> reply)
{
    // The reply runs on the main queue after this call has returned. Because removeNavigation uses
    // the same queue, a request sent after a removal gets the list without the removed paths.
    lodrin::dispatch::mainAsync([pane = bundle, personality = instantiatedPersonality, reply = std::move(reply)] {
        const QList<SettingsNavigationPath> paths = historyServices().navigationPaths(pane->identifier, personality);
        AppLog::shared().log(describe(paths));
        if (reply) reply(paths);
    });
}

void PPExtensionBundle::HostDelegate::navigationSubtitleDidChange(const std::optional<QString>& subtitle)
{
    // The subtitle is written at once instead of being queued, so a call from another thread is
    // refused: the error is logged and the old subtitle stays.
    if (!lodrin::dispatch::isMainThread()) {
        AppLog::shared().error(QStringLiteral("Got UI update KRP on secondary thread!"));
        return;
    }
    bundle->m_navigationSubtitleAttributed = subtitle;
}

void PPExtensionBundle::HostDelegate::navigationTitleDidChange(const std::optional<QString>& title)
{
    AppLog::shared().log(title.value_or(QStringLiteral("<empty>")));
    // The "<empty>" text is for the log; the pane itself receives the absent title.
    // navigationStackDidChange writes the same field, so whichever was queued last wins.
    lodrin::dispatch::mainAsync([pane = bundle, title] { pane->m_navigationTitlePrimary = title; });
}

void PPExtensionBundle::HostDelegate::updateTitlebar(const TitlebarConfiguration& config)
{
    lodrin::dispatch::mainAsync([pane = bundle, config] {
        pane->m_titlebarConfiguration = config;
        // The subtitle is replaced with every configuration, but the title only when the
        // configuration carries one: a configuration without a title leaves the previous title
        // standing.
        pane->m_navigationSubTitle = navigationSubtitle(config);
        if (config.title) pane->m_navigationTitle = *config.title;
    });
}

// -------------------------------------------------------------------------------------------------
// Begin and end of hosting

void PPExtensionBundle::HostDelegate::didBeginHosting()
{
    // The pane center is called directly below, without a queued block, so this has to run on the
    // main thread already.
    if (!lodrin::dispatch::isMainThread()) {
        AppLog::shared().error(QStringLiteral("Got UI update KRP on secondary thread!"));
        return;
    }
    // A subpane's hosting, or a repeated begin while a subpane is open, is not a newly hosted pane.
    if (bundle->m_subpaneExtensionViewController) return;
    paneCenter().bundleDidBeginHosting(bundle);
}

void PPExtensionBundle::HostDelegate::didEndHosting(const std::optional<ExtensionError>& error)
{
    AppLog::shared().log(
        bundle->identifier + QLatin1Char(' ') + (error ? error->description() : QStringLiteral("nil")));
    lodrin::ui::UndoManager* undo = paneCenter().undoManager();

    if (isSubpane()) {
        // Only what the subpane opened: its undo actions. The pane's transactions stay.
        if (undo) undo->removeAllActions(undoTarget());
        // The text is built before the block is queued, so the block holds a finished string and
        // needs neither the pane nor the error. A subpane that ends without an error loses its
        // undo actions too, but silently.
        if (error) lodrin::dispatch::mainAsync([text = alertText(*bundle, *error)] { appServices().showAlert(text); });
        return;
    }

    // Must come before isHosted() is asked, or this hosting would still count and the transactions
    // would outlive it. With two overlapping hostings the first end takes the count from 2 to 1
    // and keeps them; the second takes it to 0 and drops them.
    endPaneHosting();
    // The pane's transactions hold off quitting while a hosting of the pane lasts: they go with the last.
    if (!bundle->isHosted()) {
        // The list is filtered by the pane's identifier and then written back as a whole, so the
        // transactions of other panes survive.
        QList<QuitTransaction> transactions = appServices().quitTransactions();
        transactions.removeIf([this](const QuitTransaction& t) { return t.id == bundle->identifier; });
        appServices().setQuitTransactions(transactions);
        appServices().saveQuitTransactions();
    }

    // A normal end leaves the pane's undo actions registered; they are dropped further down, when
    // the hosting failed.
    if (!error) return;
    // Domain, code and pane must all match. The initial pane is then selected with no alert, and
    // the undo actions are kept.
    if (error->domain() == QLatin1String(lodrin::extensions::AppExtensionErrorDomain)
        && static_cast<int>(error->code) == interruptedExtensionCode && bundle->identifier == passwordsIdentifier) {
        lodrin::dispatch::mainAsync([] { paneCenter().select(paneCenter().initialBundleID(), nullptr); });
        return;
    }
    if (undo) undo->removeAllActions(undoTarget());
    // The pane center tells the user, and learns that the pane is no longer shown as it was.
    paneCenter().bundleHostingDidFail(bundle, alertText(*bundle, *error));
}

// -------------------------------------------------------------------------------------------------
// Milestones, pane switches, scenes

void PPExtensionBundle::HostDelegate::signal(const QString& milestone)
{
    AppLog::shared().log(bundle->identifier + QStringLiteral(" signal: ") + milestone);
    // Goes on to the two-argument overload with the pane's own identifier, so both write a log
    // entry.
    signal(bundle->identifier, milestone);
}

void PPExtensionBundle::HostDelegate::signal(const QString& extensionID, const QString& milestone)
{
    AppLog::shared().log(extensionID + QStringLiteral(" signal: ") + milestone);
}

void PPExtensionBundle::HostDelegate::switchTo(const QString& target, const std::optional<QString>& arguments)
{
    AppLog::shared().log(
        QStringLiteral("Switch to ") + target + QLatin1Char(' ') + arguments.value_or(QStringLiteral("nil")));
    // Stays null when no arguments came. An empty string is different: it still makes an arguments
    // object.
    OpenBundleArgumentsRef openArguments;
    if (arguments) openArguments = std::make_shared<OpenBundleArguments>(*arguments);

    lodrin::dispatch::mainAsync([target, openArguments] {
        // Targets that begin with "cmd_" are commands and not pane identifiers. Going back is the
        // one that is handled; another command is dropped here and is not looked up as a pane.
        if (target.startsWith(QLatin1String("cmd_"))) {
            if (target != QLatin1String("cmd_goback")) return;
            // With no earlier entry, going back leads to the initial pane.
            if (historyServices().canGoBack()) {
                historyServices().goBack();
            } else {
                paneCenter().select(paneCenter().initialBundleID(), nullptr);
            }
            return;
        }
        paneCenter().select(target, openArguments);
        // Queued once more, so that the report is made in a later turn than the selection.
        // Commands have returned before this and are not reported.
        lodrin::dispatch::mainAsync(
            [target] { analyticsServices().recordNavigation(NavigationMethods::redirect, target); });
    });
}

void PPExtensionBundle::HostDelegate::displayScene(const QString& sceneName, const QString& extensionIdentifier,
    const std::optional<QString>& title, std::function<void(bool)> completion)
{
    AppLog::shared().log(QStringLiteral("identifier: ") + extensionIdentifier + QStringLiteral(" scene: ") + sceneName);
    // The lambda is mutable because the completion it captured is moved on to loadSubpaneView.
    lodrin::dispatch::mainAsync(
        [pane = bundle, sceneName, extensionIdentifier, title, completion = std::move(completion)]() mutable {
            pane->loadSubpaneView(extensionIdentifier, sceneName, title, std::move(completion));
        });
}

// -------------------------------------------------------------------------------------------------
// Undo

void PPExtensionBundle::HostDelegate::registerUndoAction(
    const QString& label, const QString& uuid, const QString& urlString)
{
    (void)urlString;
    std::function<void()> handler;
    if (isSubpane()) {
        // Undoing asks the subpane's own extension, while its hosting lasts.
        handler = [subpane = m_subpane] {
            AppLog::shared().log(QStringLiteral("undoLast subpane"));
            const auto controller = subpane.lock();
            const auto object = controller ? controller->settingsObject() : nullptr;
            if (object && object->respondsTo(SettingsMessage::undoLast)) object->undoLast();
        };
    } else {
        // Weak for the same reason: the undo stack must not prolong the pane's life. The queued
        // block below holds the pane strongly, but just until it has run.
        handler = [weak = std::weak_ptr<PPExtensionBundle>(bundle)] {
            if (auto pane = weak.lock()) pane->undoLast();
        };
    }
    // The target is worked out now, because the block does not hold the delegate it would have to
    // ask.
    lodrin::dispatch::mainAsync([pane = bundle, target = undoTarget(), label, uuid, handler = std::move(handler)] {
        AppLog::shared().log(pane->identifier + QStringLiteral(" label:") + label + QStringLiteral(" uuid:") + uuid);
        lodrin::ui::UndoManager* undo = paneCenter().undoManager();
        if (!undo) return;
        // No counterpart is registered when it runs: the action cannot be redone.
        undo->registerUndo(target, handler);
        if (!label.isEmpty()) undo->setActionName(label);
    });
}

void PPExtensionBundle::HostDelegate::removeAllUndoActions()
{
    // Queued like the registrations, so it also removes an action whose registration was sent just
    // before and had not run yet.
    lodrin::dispatch::mainAsync([pane = bundle, target = undoTarget()] {
        AppLog::shared().log(pane->identifier);
        if (lodrin::ui::UndoManager* undo = paneCenter().undoManager()) undo->removeAllActions(target);
    });
}

} // namespace tessary
