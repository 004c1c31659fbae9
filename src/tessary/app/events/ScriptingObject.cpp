/*
 * Publishes a table of D-Bus commands and answers each by calling a ScriptingTarget. The
 * constructor holds incoming calls until attach() has stored the target, which is why the handlers
 * use m_target without a null check. Commands that need a pane go through whenPaneShown(), which
 * runs them at once or queues them in m_waiting, each with its own timer. A queued command leaves
 * the list either through runWaiting(), once the target reports a pane, or through its timer,
 * which answers with an error.
 */
#include "ScriptingObject.h"

#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/AppLog.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <mutex>

// One pane as scripts see it: (identifier, title).
struct ScriptingPane {
    QString identifier;
    QString title;
};
// Lets QVariant::fromValue() carry the type; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ScriptingPane)

QDBusArgument& operator<<(QDBusArgument& argument, const ScriptingPane& pane)
{
    // Two strings inside one structure have the D-Bus signature (ss), the element type of the
    // a(ss) that Panes declares. Changing the fields here means changing that signature and the
    // reading operator too.
    argument.beginStructure();
    argument << pane.identifier << pane.title;
    argument.endStructure();
    return argument;
}
// qDBusRegisterMetaType() needs both stream operators, although the commands here only send panes.
const QDBusArgument& operator>>(const QDBusArgument& argument, ScriptingPane& pane)
{
    argument.beginStructure();
    argument >> pane.identifier >> pane.title;
    argument.endStructure();
    return argument;
}

namespace tessary {

using lodrin::events::BusCall;
namespace busError = lodrin::events::busError;
namespace limits = lodrin::events::limits;

namespace {

// Last parts of error names: refuse() puts errorPrefix in front, so this one goes out as
// com.kelvane.pravell.Scripting.Error.SheetOpen. Scripts can match on these names, whereas the
// texts are localized.
const QString kSheetOpen = QStringLiteral("SheetOpen");
const QString kNoSuchPane = QStringLiteral("NoSuchPane");
const QString kNotSelectable = QStringLiteral("NotSelectable");
const QString kNoPaneShown = QStringLiteral("NoPaneShown");

// What each command logs and answers when it is refused because a sheet is open.
const ScriptingObject::SheetRefusal setCurrentPaneRefusal {
    QStringLiteral("Disallowed setting the current pane because a sheet is open."),
    QStringLiteral("SET_CURRENT_PANE_ERR_MODAL")
};
const ScriptingObject::SheetRefusal revealPaneRefusal {
    QStringLiteral("Disallowed revealing a pane because a sheet is open."), QStringLiteral("REVEAL_PANE_ERR_MODAL")
};
const ScriptingObject::SheetRefusal revealAnchorRefusal {
    QStringLiteral("Disallowed revealing a pane anchor because a sheet is open."),
    QStringLiteral("REVEAL_ANCHOR_ERR_MODAL")
};

// The list type is registered besides its element, because the reply of Panes carries the list.
// The once flag lets several objects be constructed without registering again.
void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<ScriptingPane>();
        qDBusRegisterMetaType<QList<ScriptingPane>>();
    });
}

// For errors of this interface's own; bad arguments and a full waiting list are answered with the
// general busError names through call.fail().
void refuse(const BusCall& call, const QString& error, const QString& text)
{
    call.fail(ScriptingObject::errorPrefix + error, text);
}

} // namespace

// A waitLimit of 5000 ms is kept, while 0, a negative value and 25000 ms all become 20000 ms.
ScriptingObject::ScriptingObject(lodrin::events::CallerCheck callerCheck, std::chrono::milliseconds waitLimit)
    : BusObject(std::move(callerCheck))
    , m_waitLimit(
          waitLimit > std::chrono::milliseconds::zero() && waitLimit <= defaultWaitLimit ? waitLimit : defaultWaitLimit)
{
    registerTypes();
    hold();
    const QString s = QStringLiteral("s");
    const QString b = QStringLiteral("b");
    const lodrin::events::BusArgument pane { QStringLiteral("pane"), s };
    addInterface({ interfaceName,
        {
            { QStringLiteral("SettingsWindow"), {}, { { QStringLiteral("exists"), b } },
                [this](const BusCall& c) { c.reply({ m_target->hasSettingsWindow() }); },
                QStringLiteral("Whether the settings window exists.") },
            { QStringLiteral("Panes"), {}, { { QStringLiteral("panes"), QStringLiteral("a(ss)") } },
                [this](const BusCall& c) {
                    // The call is captured by copy, because the command may run long after this
                    // handler has returned.
                    whenPaneShown(c, [this, c] {
                        QList<ScriptingPane> panes;
                        for (const ScriptingTarget::Pane& p : m_target->panes())
                            panes.append({ p.identifier, p.title });
                        c.reply({ QVariant::fromValue(panes) });
                    });
                },
                QStringLiteral("The panes as (identifier, title), each embedded pane after its container. Waits for a "
                               "first pane.") },
            { QStringLiteral("CurrentPane"), {}, { { QStringLiteral("pane"), s } },
                [this](const BusCall& c) {
                    whenPaneShown(c, [this, c] { c.reply({ m_target->currentPane().value_or(QString()) }); });
                },
                QStringLiteral("The pane being loaded or shown; empty when none. Waits for a first pane.") },
            { QStringLiteral("SetCurrentPane"), { pane }, {},
                [this](const BusCall& c) {
                    // When there is no id, paneArgument() has already answered the call, so
                    // nothing more may be sent.
                    if (const auto id = paneArgument(c, 0)) reveal(c, *id, std::nullopt, setCurrentPaneRefusal);
                },
                QStringLiteral("Shows the pane. Waits for a first pane (errors: SheetOpen, NoSuchPane, NotSelectable, "
                               "NoPaneShown).") },
            { QStringLiteral("ShowAll"), {}, { { QStringLiteral("showAll"), b } },
                [](const BusCall& c) { c.reply({ true }); }, QStringLiteral("Always true.") },
            { QStringLiteral("SetShowAll"), { { QStringLiteral("showAll"), b } }, {},
                [](const BusCall& c) { c.reply(); }, QStringLiteral("Changes nothing: every pane is always shown.") },
            { QStringLiteral("Anchors"), { pane }, { { QStringLiteral("anchors"), QStringLiteral("as") } },
                [this](const BusCall& c) {
                    const auto id = paneArgument(c, 0);
                    if (!id) return;
                    // Asked without waiting for a pane to be shown. An empty list is a valid
                    // answer for a pane without anchors; only a missing value means that the pane
                    // is unknown.
                    const auto anchors = m_target->anchors(*id);
                    if (!anchors) {
                        refuse(c, kNoSuchPane, localizedString(QStringLiteral("SCRIPT_NO_SUCH_PANE"), { *id }));
                        return;
                    }
                    c.reply({ *anchors });
                },
                QStringLiteral("The anchor names of the pane, sorted.") },
            { QStringLiteral("RevealPane"), { pane }, {},
                [this](const BusCall& c) {
                    if (const auto id = paneArgument(c, 0)) reveal(c, *id, std::nullopt, revealPaneRefusal);
                },
                QStringLiteral("Shows the pane, as SetCurrentPane does.") },
            { QStringLiteral("RevealAnchor"), { pane, { QStringLiteral("anchor"), s } }, {},
                [this](const BusCall& c) {
                    const auto id = paneArgument(c, 0);
                    if (!id) return;
                    // Checked before reveal(), so a bad anchor is refused at once instead of after
                    // a wait. value() gives an invalid QVariant when the argument is absent rather
                    // than reading out of range.
                    const auto anchor = text(c.arguments().value(1), limits::maximumIdentifierLength);
                    if (!anchor || anchor->isEmpty()) {
                        c.fail(busError::invalidArgs,
                            QStringLiteral("An anchor name has 1 to %1 characters.")
                                .arg(limits::maximumIdentifierLength));
                        return;
                    }
                    reveal(c, *id, *anchor, revealAnchorRefusal);
                },
                QStringLiteral("Shows the pane at the anchor; an anchor the pane does not know is the pane's to "
                               "handle.") },
            { QStringLiteral("Authorize"), { pane }, { { QStringLiteral("message"), s } },
                [this](const BusCall& c) {
                    const auto id = paneArgument(c, 0);
                    if (!id) return;
                    // The pane is looked up only for its title and to tell an unknown identifier;
                    // this command neither waits nor minds an open sheet.
                    for (const ScriptingTarget::Pane& p : m_target->panes()) {
                        if (p.identifier != *id) continue;
                        c.reply({ localizedString(QStringLiteral("SCRIPT_NOTHING_TO_AUTHORIZE "), { p.title }) });
                        return;
                    }
                    refuse(c, kNoSuchPane, localizedString(QStringLiteral("SCRIPT_NO_SUCH_PANE"), { *id }));
                },
                QStringLiteral("Panes need no authorization here: the answer says so and nothing changes.") },
        } });
}

ScriptingObject::~ScriptingObject()
{
    // Comes first so that the guarded callbacks, which capture this, no longer run while the
    // object is being taken down.
    m_lifetime.end();
    for (Waiting& waiting : m_waiting)
        waiting.timeLimit.cancel();
}

void ScriptingObject::attach(ScriptingTarget& target)
{
    m_target = &target;
    release();
}

// An empty result means the call has been answered with an error: callers must return without
// replying.
std::optional<QString> ScriptingObject::paneArgument(const BusCall& call, int index)
{
    auto id = text(call.arguments().value(index), limits::maximumIdentifierLength);
    if (!id || id->isEmpty()) {
        call.fail(busError::invalidArgs,
            QStringLiteral("A pane identifier has 1 to %1 characters.").arg(limits::maximumIdentifierLength));
        return std::nullopt;
    }
    return id;
}

void ScriptingObject::reveal(
    const BusCall& call, const QString& pane, const std::optional<QString>& anchor, const SheetRefusal& whileSheetOpen)
{
    // The sheet is checked inside the queued command, so what counts is whether one is open when
    // the command runs, not when the call arrived.
    whenPaneShown(call, [this, call, pane, anchor, whileSheetOpen] {
        if (m_target->isSheetPresented()) {
            AppLog::shared().debug(whileSheetOpen.logLine);
            refuse(call, kSheetOpen, localizedString(whileSheetOpen.errorKey));
            return;
        }
        if (anchor)
            AppLog::shared().debug(
                QStringLiteral("Reveal '") + pane + QStringLiteral("' > '") + *anchor + QLatin1Char('\''));
        switch (m_target->select(pane, anchor)) {
        case ScriptingTarget::Selection::selected:
            call.reply();
            return;
        case ScriptingTarget::Selection::noSuchPane:
            refuse(call, kNoSuchPane, localizedString(QStringLiteral("SCRIPT_NO_SUCH_PANE"), { pane }));
            return;
        case ScriptingTarget::Selection::notSelectable: {
            // The identifier stands in for the title should panes() no longer list the pane.
            QString title = pane;
            for (const ScriptingTarget::Pane& p : m_target->panes()) {
                if (p.identifier == pane) title = p.title;
            }
            refuse(call, kNotSelectable, localizedString(QStringLiteral("SCRIPT_PANE_NOT_SELECTABLE "), { title }));
            return;
        }
        }
    });
}

void ScriptingObject::whenPaneShown(const BusCall& call, std::function<void()> run)
{
    // An empty list is required too, so that a new command does not overtake earlier ones that
    // still wait for their turn.
    if (m_target->isPaneShown() && m_waiting.empty()) {
        run();
        return;
    }
    // At the limit the call is refused and its command is dropped without running.
    if (qsizetype(m_waiting.size()) >= heldCallLimit) {
        call.fail(busError::limitsExceeded, QStringLiteral("Too many commands are waiting."));
        return;
    }
    // Entries are found by number because their positions shift when others time out.
    const quint64 id = ++m_lastWaitingID;
    auto timeLimit = lodrin::dispatch::after(m_waitLimit, m_lifetime.guarded([this, call, id] {
        // Taken off the list before the refusal, so runWaiting() cannot run a command whose call
        // has been answered.
        std::erase_if(m_waiting, [id](const Waiting& w) { return w.id == id; });
        refuse(call, kNoPaneShown, localizedString(QStringLiteral("SCRIPT_NO_PANE_SHOWN")));
        // With nobody left waiting the subscription is dropped; the next command that waits
        // subscribes again.
        if (m_waiting.empty()) m_paneShown.cancel();
    }));
    m_waiting.push_back({ id, call, std::move(run), timeLimit });
    // One subscription serves the whole list.
    if (!m_paneShown.isActive()) {
        m_paneShown = m_target->observePaneShown(m_lifetime.guarded([this] {
            // Later, in a turn of its own, as the commands would run had they not waited.
            if (m_runScheduled) return;
            // Several notifications before that turn comes lead to a single run.
            m_runScheduled = true;
            m_lifetime.mainAsync([this] {
                // Cleared before the commands run, so that a notification arriving meanwhile can
                // schedule another turn.
                m_runScheduled = false;
                runWaiting();
            });
        }));
    }
    // A pane may already be shown while earlier commands still wait for their turn.
    if (m_target->isPaneShown()) runWaiting();
}

void ScriptingObject::runWaiting()
{
    // A notification only says that the state may have changed. If no pane is shown, the entries,
    // their timers and the subscription stay as they are.
    if (!m_target->isPaneShown()) return;
    m_paneShown.cancel();
    std::vector<Waiting> ready;
    // Moved to a local list, so commands that add to m_waiting while running do not disturb the
    // loop.
    ready.swap(m_waiting);
    for (Waiting& waiting : ready) {
        // Stopped before the command answers, or the same call could later be refused with
        // NoPaneShown as well.
        waiting.timeLimit.cancel();
        waiting.run();
    }
}

} // namespace tessary
