/*
 * Serves one search of the settings index to two desktop shells over D-Bus. A call arrives at
 * GnomeProvider or Runner, which checks the argument lengths and hands the text to
 * ProviderObject::find(); the index's answer is reduced to titled, distinct entries, moved to the
 * main queue, filtered by what the center offers, remembered and only then sent. Opening goes the
 * other way: open() accepts an identifier only from the provider's own table of remembered
 * results. Both providers reach the index, center and window callbacks through the shared Private,
 * which attach() fills before it lets waiting calls through.
 */
#include "DesktopSearch.h"

#include "SearchContinuation.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/search/SXIndexer.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/dispatch/Lifetime.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QSet>

#include <algorithm>
#include <mutex>

// One match of KRunner's interface: (id, text, icon name, type, relevance, properties).
struct RunnerMatch {
    QString id;
    QString text;
    QString icon;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};
// One action of KRunner's interface: (id, text, icon name).
struct RunnerAction {
    QString id;
    QString text;
    QString icon;
};
Q_DECLARE_METATYPE(RunnerMatch)
Q_DECLARE_METATYPE(RunnerAction)

QDBusArgument& operator<<(QDBusArgument& argument, const RunnerMatch& match)
{
    argument.beginStructure();
    // The order and the types written here make up the signature (sssida{sv}) that Match declares;
    // the reading operator must keep the same order.
    argument << match.id << match.text << match.icon << match.type << match.relevance << match.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerMatch& match)
{
    argument.beginStructure();
    argument >> match.id >> match.text >> match.icon >> match.type >> match.relevance >> match.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const RunnerAction& action)
{
    argument.beginStructure();
    // Gives the (sss) of the Actions reply, and must stay in step with the operator that reads it.
    argument << action.id << action.text << action.icon;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerAction& action)
{
    argument.beginStructure();
    argument >> action.id >> action.text >> action.icon;
    argument.endStructure();
    return argument;
}

namespace tessary {

using lodrin::events::BusCall;
using lodrin::events::BusObject;
using lodrin::events::CallerCheck;
namespace busError = lodrin::events::busError;
namespace limits = lodrin::events::limits;
using Result = DesktopSearch::Result;

namespace {

// KRunner's match type for a result that may be what the user looks for.
constexpr int kPossibleMatch = 30;

// Qt D-Bus can marshal a custom type inside a QVariant only after it is registered. The lists need
// their own registration because the replies carry lists.
void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<RunnerMatch>();
        qDBusRegisterMetaType<QList<RunnerMatch>>();
        qDBusRegisterMetaType<RunnerAction>();
        qDBusRegisterMetaType<QList<RunnerAction>>();
        // The aa{sv} that GetResultMetas answers with.
        qDBusRegisterMetaType<QList<QVariantMap>>();
    });
}

// An identifier's parts are separated by "*". One without a separator counts as a title entry, as
// does one whose second or third part is "title": "a*title" and "a*b*title" do, "a*b*c" does not.
// value() gives an empty string for a part that is absent, so short identifiers need no length
// check.
bool isTitleEntry(const QString& identifier)
{
    const QStringList parts = identifier.split(QLatin1Char('*'));
    return parts.size() == 1 || parts.value(1) == QLatin1String("title") || parts.value(2) == QLatin1String("title");
}

// The results of a query: entries with a title, pane titles first.
QList<Result> resultsOf(const QList<lodrin::search::FoundItem>& found)
{
    QList<Result> results;
    QSet<QString> seen;
    for (const auto& item : found) {
        // The first of several entries with the same identifier wins, which keeps the index's
        // order.
        if (!item.title || item.uniqueIdentifier.isEmpty() || seen.contains(item.uniqueIdentifier)) continue;
        seen.insert(item.uniqueIdentifier);
        QString description = item.contentDescription.value_or(QString());
        // A description that only repeats the title would show the same text twice.
        if (description == *item.title) description.clear();
        results.append({ item.uniqueIdentifier, *item.title, description });
    }
    // The partition is stable, so the index's order survives within the title entries and within
    // the rest.
    std::stable_partition(
        results.begin(), results.end(), [](const Result& result) { return isTitleEntry(result.identifier); });
    return results;
}

// Whether the sidebar offers the pane (a host: one of its personality panes), or shows it inside a
// container pane, as the sidebar's own search asks.
bool isOffered(PPCenter& center, const QString& identifier)
{
    // For a pane the center knows, its answer is final; the list below is searched only for
    // identifiers it does not know.
    if (const SettingsBundleRef known = center.pane(identifier)) return center.availablePane(known) != nullptr;
    // A personality pane is offered under its own identifier.
    const QList<SettingsBundleRef>& offered = center.availablePanes().get();
    return std::any_of(offered.cbegin(), offered.cend(),
        [&identifier](const SettingsBundleRef& pane) { return pane && pane->identifier == identifier; });
}

// The results of the panes that the sidebar offers now, at most resultLimit: the index keeps the
// entries of every extension found, also of one that is unavailable or has not said yet whether it
// is (a pane that only some computers have), whose entries would open nothing.
QList<Result> offeredResults(QList<Result> results, PPCenter& center)
{
    // Filtering comes before the cut, so entries that cannot be opened take no places. Of 60
    // results with 12 not offered, 48 remain; cutting to 50 first could leave only 38.
    results.removeIf([&center](const Result& result) {
        const std::optional<QString> pane = searchItemPane(result.identifier);
        return !pane || !isOffered(center, *pane);
    });
    if (results.size() > DesktopSearch::resultLimit) results.resize(DesktopSearch::resultLimit);
    return results;
}

} // namespace

// A provider object: its interface, and the results it handed out (only those can be opened).
class ProviderObject : public BusObject {
public:
    ProviderObject(DesktopSearch::Private& search, CallerCheck check)
        : BusObject(std::move(check))
        , m_search(search)
    {
        // find() and open() dereference the index and center pointers, which are null until
        // attach(); holding the object keeps calls from reaching them earlier.
        hold();
    }

    // Results of earlier searches stay openable until the table would pass 200 entries. It is
    // emptied before the new ones go in, so the latest answer is always complete: 170 held and 40
    // new leave 40, while 150 and 50 are all kept. Identifiers already held are counted twice in
    // this sum, so it may be emptied a little early.
    void remember(const QList<Result>& results)
    {
        if (m_handedOut.size() + results.size() > 4 * DesktopSearch::resultLimit) m_handedOut.clear();
        for (const Result& result : results)
            m_handedOut.insert(result.identifier, result);
    }
    std::optional<Result> handedOut(const QString& identifier) const
    {
        if (auto it = m_handedOut.constFind(identifier); it != m_handedOut.constEnd()) return *it;
        return std::nullopt;
    }
    void forget() { m_handedOut.clear(); }
    // Opens a result handed out before; answers the call.
    void open(const BusCall& call, const QString& identifier);
    // Calls back on the main queue with results that are already remembered; once the search is
    // gone, it does not call back at all.
    void find(const QString& text, std::function<void(const QList<Result>&)> done);

protected:
    DesktopSearch::Private& m_search;

private:
    // Keyed by identifier and separate for each provider: what one shell was given cannot be
    // opened through the other.
    QHash<QString, Result> m_handedOut;
};

// GNOME Shell asks in two steps, first for identifiers and then for their titles, so the
// remembered results also supply the second answer.
class GnomeProvider : public ProviderObject {
public:
    GnomeProvider(DesktopSearch::Private& search, CallerCheck check);

private:
    void resultSet(const BusCall& call, const QVariant& termsArgument);
    void metas(const BusCall& call);
};

class Runner : public ProviderObject {
public:
    Runner(DesktopSearch::Private& search, CallerCheck check);

private:
    void match(const BusCall& call);
};

// The providers are declared last because they keep a reference to this struct: the members they
// use are built before them and destroyed after them.
struct DesktopSearch::Private {
    SXIndexer* index = nullptr;
    PPCenter* center = nullptr;
    DesktopSearch::Window window;
    lodrin::dispatch::Lifetime lifetime;
    GnomeProvider gnome;
    Runner runner;

    explicit Private(const CallerCheck& check)
        : gnome(*this, check)
        , runner(*this, check)
    {
    }
};

// -------------------------------------------------------------------------------------------------

void ProviderObject::find(const QString& text, std::function<void(const QList<Result>&)> done)
{
    // The answer may come on another thread, after the search is gone: the token tells on the main queue.
    const auto alive = m_search.lifetime.token();
    // resultsOf() runs on whichever thread the index answers on and touches only the found items.
    // The center and this object's table are used in the inner block, on the main queue, after the
    // token has shown that they still exist.
    m_search.index->query(text, [alive, done = std::move(done), this](const QList<lodrin::search::FoundItem>& found) {
        lodrin::dispatch::mainAsync([alive, done, this, all = resultsOf(found)] {
            if (!alive.isAlive()) return;
            const QList<Result> results = offeredResults(all, *m_search.center);
            // Remembered before the answer goes out, as the shell may come back with one of these
            // identifiers at once.
            remember(results);
            done(results);
        });
    });
}

void ProviderObject::open(const BusCall& call, const QString& identifier)
{
    if (!handedOut(identifier)) {
        call.fail(busError::invalidArgs, QStringLiteral("No such search result."));
        return;
    }
    // This callback is optional and has no default, unlike showSearch. The window comes forward
    // before the center is told to open the result.
    if (m_search.window.bringForward) m_search.window.bringForward();
    continueSearchItem(*m_search.center, identifier);
    call.reply();
}

// -------------------------------------------------------------------------------------------------
// GNOME Shell

GnomeProvider::GnomeProvider(DesktopSearch::Private& search, CallerCheck check)
    : ProviderObject(search, std::move(check))
{
    const QString terms = QStringLiteral("as");
    // Both result-set methods run the full query; the subsearch takes its terms from the second
    // argument and ignores the previous results.
    addInterface({ QStringLiteral("org.gnome.Shell.SearchProvider2"),
        {
            { QStringLiteral("GetInitialResultSet"), { { QStringLiteral("terms"), terms } },
                { { QStringLiteral("results"), terms } },
                [this](const BusCall& c) { resultSet(c, c.arguments().value(0)); } },
            { QStringLiteral("GetSubsearchResultSet"),
                { { QStringLiteral("previous_results"), terms }, { QStringLiteral("terms"), terms } },
                { { QStringLiteral("results"), terms } },
                [this](const BusCall& c) { resultSet(c, c.arguments().value(1)); } },
            { QStringLiteral("GetResultMetas"), { { QStringLiteral("identifiers"), terms } },
                { { QStringLiteral("metas"), QStringLiteral("aa{sv}") } }, [this](const BusCall& c) { metas(c); } },
            { QStringLiteral("ActivateResult"),
                { { QStringLiteral("identifier"), QStringLiteral("s") }, { QStringLiteral("terms"), terms },
                    { QStringLiteral("timestamp"), QStringLiteral("u") } },
                {},
                [this](const BusCall& c) {
                    // text() yields no value for an identifier over the limit, which is refused
                    // before any look-up. The terms and the timestamp are not used.
                    const auto identifier = text(c.arguments().value(0), limits::maximumIdentifierLength);
                    if (!identifier) {
                        c.fail(busError::invalidArgs, QStringLiteral("The identifier is too long."));
                        return;
                    }
                    open(c, *identifier);
                } },
            { QStringLiteral("LaunchSearch"),
                { { QStringLiteral("terms"), terms }, { QStringLiteral("timestamp"), QStringLiteral("u") } }, {},
                [this](const BusCall& c) {
                    const auto words
                        = textList(c.arguments().value(0), limits::maximumListLength, limits::maximumIdentifierLength);
                    if (!words) {
                        c.fail(busError::invalidArgs, QStringLiteral("Too many or too long search terms."));
                        return;
                    }
                    // Called without a check because attach() puts in a default when none is
                    // given, and no call gets here before attach().
                    m_search.window.showSearch(words->join(QLatin1Char(' ')));
                    c.reply();
                } },
        } });
}

void GnomeProvider::resultSet(const BusCall& call, const QVariant& termsArgument)
{
    const auto words = textList(termsArgument, limits::maximumListLength, limits::maximumIdentifierLength);
    if (!words) {
        call.fail(busError::invalidArgs, QStringLiteral("Too many or too long search terms."));
        return;
    }
    // The terms become one query, so "night" and "light" are searched as "night light". The
    // closure keeps its own copy of the call, since the reply is sent only when the index has
    // answered.
    find(words->join(QLatin1Char(' ')), [call](const QList<Result>& results) {
        QStringList identifiers;
        for (const Result& result : results)
            identifiers << result.identifier;
        call.reply({ identifiers });
    });
}

void GnomeProvider::metas(const BusCall& call)
{
    const auto identifiers
        = textList(call.arguments().value(0), limits::maximumListLength, limits::maximumIdentifierLength);
    if (!identifiers) {
        call.fail(busError::invalidArgs, QStringLiteral("Too many or too long identifiers."));
        return;
    }
    QList<QVariantMap> metas;
    for (const QString& identifier : *identifiers) {
        const auto result = handedOut(identifier);
        // Identifiers that are no longer remembered are skipped rather than failing the call, so
        // three asked for may give two answers; each map names its own identifier.
        if (!result) continue;
        QVariantMap meta { { QStringLiteral("id"), result->identifier }, { QStringLiteral("name"), result->title },
            { QStringLiteral("gicon"), DesktopSearch::iconName } };
        if (!result->description.isEmpty()) meta.insert(QStringLiteral("description"), result->description);
        metas.append(meta);
    }
    call.reply({ QVariant::fromValue(metas) });
}

// -------------------------------------------------------------------------------------------------
// KRunner

Runner::Runner(DesktopSearch::Private& search, CallerCheck check)
    : ProviderObject(search, std::move(check))
{
    // The signature strings have to agree with the types registered in registerTypes(). Actions
    // answers with an empty list, and accordingly Run refuses any action identifier that is not
    // empty.
    addInterface({ QStringLiteral("org.kde.krunner1"),
        {
            { QStringLiteral("Actions"), {}, { { QStringLiteral("matches"), QStringLiteral("a(sss)") } },
                [](const BusCall& c) { c.reply({ QVariant::fromValue(QList<RunnerAction>()) }); } },
            { QStringLiteral("Match"), { { QStringLiteral("query"), QStringLiteral("s") } },
                { { QStringLiteral("matches"), QStringLiteral("a(sssida{sv})") } },
                [this](const BusCall& c) { match(c); } },
            { QStringLiteral("Run"),
                { { QStringLiteral("matchId"), QStringLiteral("s") },
                    { QStringLiteral("actionId"), QStringLiteral("s") } },
                {},
                [this](const BusCall& c) {
                    const auto identifier = text(c.arguments().value(0), limits::maximumIdentifierLength);
                    const auto action = text(c.arguments().value(1), limits::maximumIdentifierLength);
                    if (!identifier || !action || !action->isEmpty()) {
                        c.fail(busError::invalidArgs, QStringLiteral("Results have only their default action."));
                        return;
                    }
                    open(c, *identifier);
                } },
            { QStringLiteral("Teardown"), {}, {},
                [this](const BusCall& c) {
                    // Clears this provider's table only. A Run that arrives later with an old
                    // identifier fails until a new Match hands it out again.
                    forget();
                    c.reply();
                },
                QStringLiteral("The search session is over: the results handed out are forgotten.") },
        } });
}

// Unlike GNOME Shell, KRunner gets title, icon and description in a single answer, so no second
// look-up follows.
void Runner::match(const BusCall& call)
{
    const auto query = text(call.arguments().value(0), limits::maximumTextLength);
    if (!query) {
        call.fail(busError::invalidArgs, QStringLiteral("The query is too long."));
        return;
    }
    find(*query, [call](const QList<Result>& results) {
        QList<RunnerMatch> matches;
        for (qsizetype i = 0; i < results.size(); ++i) {
            const Result& result = results[i];
            // In the order found, from 1 down towards 0.5.
            const double relevance = 1.0 - 0.5 * double(i) / double(results.size());
            matches.append({ result.identifier, result.title, DesktopSearch::iconName, kPossibleMatch, relevance,
                { { QStringLiteral("subtext"), result.description }, { QStringLiteral("actions"), QStringList() } } });
        }
        call.reply({ QVariant::fromValue(matches) });
    });
}

// -------------------------------------------------------------------------------------------------

DesktopSearch::DesktopSearch(CallerCheck callerCheck)
{
    // Comes before the providers are made, so no reply can be built with an unregistered type.
    registerTypes();
    d = std::make_unique<Private>(callerCheck);
}

DesktopSearch::~DesktopSearch()
{
    // An index answer may still be waiting on the main queue; ending the lifetime first makes it
    // return before it touches the destroyed providers.
    d->lifetime.end();
}

QList<QPair<QString, BusObject*>> DesktopSearch::objects()
{
    // The pointers lead into this object's own data: they are not the caller's to delete and are
    // valid only as long as it lives.
    return { { gnomeProviderPath, &d->gnome }, { runnerPath, &d->runner } };
}

void DesktopSearch::attach(SXIndexer& index, PPCenter& center, Window window)
{
    d->index = &index;
    d->center = &center;
    d->window = std::move(window);
    // The default only asks the center for its window; the search text is dropped.
    if (!d->window.showSearch) d->window.showSearch = [&center](const QString&) { center.showWindowIfReady(true); };
    // Releasing comes last, because the waiting calls need the index, the center and the window
    // callbacks set above.
    d->gnome.release();
    d->runner.release();
}

} // namespace tessary
