// The scripting interface on a private bus against a fake target: reading the panes and the current
// pane, setting it and revealing anchors, errors with their localized texts, commands that wait for a
// first pane and give up after the time limit, and malformed calls.
#include "FakeScriptingTarget.h"

#include "tessary/app/events/ScriptingObject.h"
#include "tessary/panes/Localization.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"

#include "BusCalls.h"
#include "PrivateBus.h"
#include "ScopedEnv.h"

#include <QDBusArgument>

#include <gtest/gtest.h>

using tessary::ScriptingObject;
using tessary::ScriptingTarget;
using testsupport::callAndWait;
namespace busError = lodrin::events::busError;

namespace {

const QString kService = QStringLiteral("com.kelvane.pravell");

// The application side and the script side are two connections of this process on one private bus.
// SetUp publishes the object but does not attach it to the target: each test does that itself, at
// the moment its case needs, and until then calls wait.
class ScriptingObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Texts cached by an earlier test may come from other tables than those of the staged
        // root, so they are dropped before the test, and again after it so that none of these
        // outlive it.
        tessary::resetLocalizationCache();
        server = bus.connect("application");
        client = bus.connect("script");
        if (!server.isConnected() || !client.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        // The object is registered before the name, so a caller that finds the service also finds
        // the object.
        ASSERT_TRUE(server.registerVirtualObject(ScriptingObject::path, &object, QDBusConnection::SingleNode));
        ASSERT_TRUE(server.registerService(kService));
    }
    void TearDown() override
    {
        server.unregisterObject(ScriptingObject::path);
        tessary::resetLocalizationCache();
    }
    QDBusMessage message(const QString& member, const QVariantList& arguments)
    {
        auto m
            = QDBusMessage::createMethodCall(kService, ScriptingObject::path, ScriptingObject::interfaceName, member);
        m.setArguments(arguments);
        return m;
    }
    QDBusMessage call(const QString& member, const QVariantList& arguments = {})
    {
        return callAndWait(client, message(member, arguments));
    }
    // Sends a call without waiting for the answer, for commands that the object holds back. The 60
    // s are the bus library's own limit in real time, which a manual clock does not move.
    QDBusPendingCall start(const QString& member, const QVariantList& arguments = {})
    {
        return client.asyncCall(message(member, arguments), 60000);
    }
    // Returns once every call sent before has reached the object (the bus library answers this one).
    void arrived()
    {
        // Messages from one connection to another keep their order on the bus, so the answer to
        // this call shows that the earlier ones were delivered.
        callAndWait(client,
            QDBusMessage::createMethodCall(
                kService, ScriptingObject::path, "org.freedesktop.DBus.Introspectable", "Introspect"));
    }
    static QString errorOf(const QDBusMessage& answer)
    {
        // Gives the short error name and the text, as in "NoPaneShown: No settings pane was shown
        // in time." A successful answer has neither and gives just ": ".
        return answer.errorName().remove(ScriptingObject::errorPrefix) + ": " + answer.errorMessage();
    }

    // The application's string tables.
    ScopedEnv stagedRoot { "LODRIN_ROOT", TESSARY_STAGED_ROOT };
    testsupport::PrivateBus bus;
    QDBusConnection server { QString() };
    QDBusConnection client { QString() };
    FakeTarget target;
    // Declared after the target so that it is destroyed before the target it is attached to.
    ScriptingObject object;
};

} // namespace

TEST_F(ScriptingObjectTest, ScriptsReadThePanesAndChangeTheCurrentOne)
{
    target.shown.send(true);
    target.current = "p.general";
    object.attach(target);

    QList<std::pair<QString, QString>> panes;
    // The const matters: it selects the overloads of QDBusArgument that read, where the non-const
    // ones would write.
    const QDBusArgument list = call("Panes").arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString identifier, title;
        list.beginStructure();
        list >> identifier >> title;
        list.endStructure();
        panes.append({ identifier, title });
    }
    list.endArray();
    EXPECT_EQ(panes.size(), 3);
    EXPECT_EQ(panes.value(1), std::make_pair(QString("p.storage"), QString("Storage")));
    EXPECT_EQ(call("CurrentPane").arguments().value(0).toString(), "p.general");
    EXPECT_EQ(call("Anchors", { "p.general" }).arguments().value(0).toStringList(), QStringList({ "About", "Name" }));
    EXPECT_TRUE(call("SettingsWindow").arguments().value(0).toBool());
    EXPECT_EQ(call("SetShowAll", { false }).type(), QDBusMessage::ReplyMessage);
    // SetShowAll is accepted but changes nothing here, so the answer is still true after false was
    // set.
    EXPECT_TRUE(call("ShowAll").arguments().value(0).toBool());

    EXPECT_EQ(call("SetCurrentPane", { "p.storage" }).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call("RevealAnchor", { "p.general", "Name" }).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(call("RevealPane", { "p.storage" }).type(), QDBusMessage::ReplyMessage);
    // The fake notes a selection as the pane, or as pane and anchor joined by " > ". Setting and
    // revealing a pane leave the same entry.
    EXPECT_EQ(target.selections, QStringList({ "p.storage", "p.general > Name", "p.storage" }));
    EXPECT_EQ(call("CurrentPane").arguments().value(0).toString(), "p.storage");

    // Panes need no authorization here, and the answer says so.
    EXPECT_EQ(call("Authorize", { "p.storage" }).arguments().value(0).toString(),
        "There is nothing to authorize in \u201cStorage\u201d.");
}

TEST_F(ScriptingObjectTest, RequestsThatCannotBeCarriedOutFailWithTheirReasons)
{
    target.shown.send(true);
    object.attach(target);
    EXPECT_EQ(errorOf(call("SetCurrentPane", { "p.unknown" })),
        "NoSuchPane: No settings pane has the identifier \u201cp.unknown\u201d.");
    EXPECT_EQ(errorOf(call("Anchors", { "p.unknown" })),
        "NoSuchPane: No settings pane has the identifier \u201cp.unknown\u201d.");
    EXPECT_EQ(errorOf(call("Authorize", { "p.unknown" })),
        "NoSuchPane: No settings pane has the identifier \u201cp.unknown\u201d.");
    EXPECT_EQ(
        errorOf(call("RevealPane", { "p.off" })), "NotSelectable: \u201cTurned Off\u201d can\u2019t be shown now.");

    // While a sheet is open nothing is selected, and each command says in the log what it refused.
    target.selections.clear();
    target.sheet = true;
    struct Refused {
        QString member;
        QVariantList arguments;
        QString error;
        std::string logLine;
    };
    for (const Refused& r :
        QList<Refused> {
            { "SetCurrentPane", { "p.storage" }, "SheetOpen: " + tessary::localizedString("SET_CURRENT_PANE_ERR_MODAL"),
                "Disallowed setting the current pane because a sheet is open." },
            { "RevealPane", { "p.storage" }, "SheetOpen: The settings pane can\u2019t be shown while a dialog is open.",
                "Disallowed revealing a pane because a sheet is open." },
            { "RevealAnchor", { "p.general", "Name" },
                "SheetOpen: That setting can\u2019t be shown while a dialog is open.",
                "Disallowed revealing a pane anchor because a sheet is open." } }) {
        // A new capture for each command keeps the lines of the one before out of the comparison.
        lodrin::log::LogCapture log;
        EXPECT_EQ(errorOf(call(r.member, r.arguments)), r.error);
        std::vector<std::string> lines;
        for (const lodrin::log::Entry& entry : log.entries())
            if (entry.message.starts_with("Disallowed")) lines.push_back(entry.message);
        EXPECT_EQ(lines, std::vector<std::string> { r.logLine }) << r.member.toStdString();
    }
    EXPECT_TRUE(target.selections.isEmpty());

    // Malformed calls.
    struct Case {
        QString member;
        QVariantList arguments;
    };
    for (const Case& c : QList<Case> { { "SetCurrentPane", { "" } }, { "SetCurrentPane", { QString(1025, 'p') } },
             { "SetCurrentPane", { 3 } }, { "RevealAnchor", { "p.general", "" } }, { "RevealAnchor", { "p.general" } },
             { "Anchors", {} }, { "Authorize", { QStringList { "p.general" } } } }) {
        // The sheet is still open, so invalidArgs instead of SheetOpen shows that the arguments
        // are checked first. The cases cover empty strings, an overlong one of 1025 characters,
        // wrong types and missing arguments.
        EXPECT_EQ(call(c.member, c.arguments).errorName(), busError::invalidArgs) << c.member.toStdString();
    }
    EXPECT_TRUE(target.selections.isEmpty());
}

TEST_F(ScriptingObjectTest, CommandsWaitForAFirstPaneAndRunOnce)
{
    object.attach(target);
    // No pane has been shown yet, so this call and the next are held back.
    QDBusPendingCall current = start("CurrentPane");
    QDBusPendingCall reveal = start("RevealAnchor", { "p.general", "About" });
    arrived();
    EXPECT_FALSE(current.isFinished());
    EXPECT_TRUE(target.selections.isEmpty());
    // What is not about panes is answered meanwhile.
    EXPECT_EQ(call("ShowAll").type(), QDBusMessage::ReplyMessage);

    // Set before shown is sent, because the waiting CurrentPane answers with it once it is
    // released.
    target.current = "p.storage";
    target.shown.send(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current.isFinished() && reveal.isFinished(); }, 10000));
    EXPECT_EQ(current.reply().arguments().value(0).toString(), "p.storage");
    EXPECT_EQ(reveal.reply().type(), QDBusMessage::ReplyMessage);
    // Showing a pane a second time would run the reveal again if it were still queued.
    target.shown.send(false);
    target.shown.send(true);
    // Work still in the main queue has to run first, or a second selection could come after the
    // check.
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(target.selections, QStringList { "p.general > About" });
}

TEST_F(ScriptingObjectTest, ACommandGivesUpWhenNoPaneIsShownInTime)
{
    // Made before the command is sent so that its time limit is measured on this clock.
    lodrin::dispatch::ManualClock clock;
    object.attach(target);
    QDBusPendingCall waiting = start("SetCurrentPane", { "p.storage" });
    arrived();
    // One second short of the limit the command still waits; the remaining second reaches the
    // limit exactly and ends it.
    clock.advance(ScriptingObject::defaultWaitLimit - std::chrono::seconds(1));
    EXPECT_FALSE(waiting.isFinished());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.isFinished(); }, 10000));
    EXPECT_EQ(errorOf(waiting.reply()), "NoPaneShown: No settings pane was shown in time.");

    // A pane that comes too late must not carry out a command already answered with an error.
    target.shown.send(true);
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(target.selections.isEmpty());
}

TEST_F(ScriptingObjectTest, CallsWaitForTheApplication)
{
    // A pane is shown already, so it is the lack of an attached target that holds this call back.
    target.shown.send(true);
    QDBusPendingCall early = start("SettingsWindow");
    arrived();
    EXPECT_FALSE(early.isFinished());
    object.attach(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return early.isFinished(); }, 10000));
    EXPECT_TRUE(early.reply().arguments().value(0).toBool());
}
