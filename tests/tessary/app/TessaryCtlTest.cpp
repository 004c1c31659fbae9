// tessary-ctl against the scripting interface served by this test (a fake target) on a private bus:
// what it prints, what it asks, and its exit status.
#include "FakeScriptingTarget.h"

#include "tessary/app/events/ScriptingObject.h"
#include "tessary/panes/Localization.h"

#include "PrivateBus.h"
#include "ScopedEnv.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct CtlRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class TessaryCtlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tessary::resetLocalizationCache();
        server = bus.connect("application");
        if (!server.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
    }
    void TearDown() override
    {
        server.unregisterObject(tessary::ScriptingObject::path);
        tessary::resetLocalizationCache();
    }
    void serve()
    {
        target.shown.send(true);
        object.attach(target);
        ASSERT_TRUE(server.registerVirtualObject(tessary::ScriptingObject::path, &object, QDBusConnection::SingleNode));
        ASSERT_TRUE(server.registerService("com.kelvane.pravell"));
    }
    // Runs tessary-ctl while this thread's event loop serves its calls.
    CtlRun ctl(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TESSARY_CTL), arguments);
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 40000));
        return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()) };
    }

    ScopedEnv stagedRoot { "LODRIN_ROOT", TESSARY_STAGED_ROOT };
    testsupport::PrivateBus bus;
    QDBusConnection server { QString() };
    FakeTarget target;
    tessary::ScriptingObject object;
};

} // namespace

TEST_F(TessaryCtlTest, PrintsAnswersAndAsksForChanges)
{
    serve();
    target.current = "p.general";
    const CtlRun panes = ctl({ "panes" });
    EXPECT_EQ(panes.exitCode, 0) << panes.err.toStdString();
    EXPECT_EQ(panes.out, "p.general\tGeneral\np.storage\tStorage\np.off\tTurned Off\n");
    EXPECT_EQ(ctl({ "current" }).out, "p.general\n");
    EXPECT_EQ(ctl({ "anchors", "p.general" }).out, "About\nName\n");
    EXPECT_EQ(ctl({ "window" }).out, "true\n");

    EXPECT_EQ(ctl({ "reveal", "p.general", "Name" }).exitCode, 0);
    EXPECT_EQ(ctl({ "set-current", "p.storage" }).exitCode, 0);
    EXPECT_EQ(target.selections, QStringList({ "p.general > Name", "p.storage" }));

    const CtlRun refused = ctl({ "set-current", "p.unknown" });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.toStdString(), "tessary-ctl: No settings pane has the identifier \u201cp.unknown\u201d.\n");
    EXPECT_EQ(ctl({ "set-current" }).exitCode, 2);
    EXPECT_EQ(ctl({ "reveal", "a", "b", "c" }).exitCode, 2);
    EXPECT_EQ(ctl({ "bogus" }).exitCode, 2);
    // Wrong arguments ask nothing.
    EXPECT_EQ(target.selections, QStringList({ "p.general > Name", "p.storage", "p.unknown" }));
}

// What a pane or a caller chose as identifier, title or anchor never adds a row or a column, nor reaches
// the terminal as a control: such a value is quoted with its controls escaped; any other stays as it is.
TEST_F(TessaryCtlTest, QuotesValuesWithControlCharacters)
{
    target.paneList = { { "p.evil\np.forged", "Forged\tcolumn" }, { "p.\u202egnp.exe", "\x1b]0;owned\x07Title" },
        { "p.plain", "T\u00eftle" } };
    target.anchorsOf.insert("p.evil\np.forged", { "a\u2028b", "plain" });
    target.current = "p.evil\np.forged";
    serve();

    EXPECT_EQ(ctl({ "panes" }).out.toStdString(),
        "\"p.evil\\np.forged\"\t\"Forged\\tcolumn\"\n"
        "\"p.\\u202egnp.exe\"\t\"\\x1b]0;owned\\x07Title\"\n"
        "p.plain\tT\u00eftle\n");
    EXPECT_EQ(ctl({ "current" }).out.toStdString(), "\"p.evil\\np.forged\"\n");
    EXPECT_EQ(ctl({ "anchors", "p.evil\np.forged" }).out.toStdString(), "\"a\\u2028b\"\nplain\n");

    const CtlRun refused = ctl({ "set-current", "p.x\n\x1b[2J" });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err.toStdString(),
        "tessary-ctl: \"No settings pane has the identifier \u201cp.x\\n\\x1b[2J\u201d.\"\n");
}

TEST_F(TessaryCtlTest, SaysSoWhenTessaryCannotBeReached)
{
    // Nobody owns the name and the bus has nothing to start.
    const CtlRun run = ctl({ "current" });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.startsWith("tessary-ctl: Tessary is not running and could not be started"))
        << run.err.toStdString();
}
