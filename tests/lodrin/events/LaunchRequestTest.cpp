// The command line of a start: what it asks for, its launch event, and the call a second start makes.
#include "lodrin/events/LaunchRequest.h"

#include <QDBusArgument>
#include <QDBusVariant>

#include <gtest/gtest.h>

using namespace lodrin::events;
using Kind = LaunchRequest::Kind;

// Each row is parsed against the fixed working directory "/home/u", so the expected URLs do not
// depend on where the test runs. The paths need not exist.
TEST(LaunchRequest, ArgumentsNameOneThingToOpen)
{
    struct Case {
        QStringList arguments;
        Kind kind;
        QString target;
        // Defaults to false, so only the "--service" row has to name it.
        bool service = false;
    };
    const QList<Case> cases {
        { {}, Kind::none, QString() },
        { { "x-kelvane.pravell:com.kelvane.Network?details" }, Kind::url,
            "x-kelvane.pravell:com.kelvane.Network?details" },
        { { "--pane", "com.kelvane.Network" }, Kind::pane, "com.kelvane.Network" },
        { { "--pane=host*uuid" }, Kind::pane, "host*uuid" },
        // Paths become absolute "file" URLs, percent-encoded.
        { { "My Pane.prefPane" }, Kind::file, "file:///home/u/My%20Pane.prefPane" },
        { { "../x.prefPane/" }, Kind::file, "file:///home/x.prefPane" },
        { { ":x.pane" }, Kind::file, "file:///home/u/:x.pane" },
        { { "/tmp/a.prefPane" }, Kind::file, "file:///tmp/a.prefPane" },
        { { "file:///tmp/a%20b.prefPane" }, Kind::file, "file:///tmp/a%20b.prefPane" },
        // After "--" an argument that looks like an option is a file.
        { { "--", "-odd.prefPane" }, Kind::file, "file:///home/u/-odd.prefPane" },
        { { "--service" }, Kind::none, QString(), true },
    };
    for (const Case& c : cases) {
        const auto parsed = LaunchRequest::parse(c.arguments, "/home/u");
        // The parser returns either a request or an error text. This has to stop the test, because
        // std::get below throws when the variant holds the text.
        ASSERT_TRUE(std::holds_alternative<LaunchRequest>(parsed)) << c.arguments.join(' ').toStdString();
        const auto& request = std::get<LaunchRequest>(parsed);
        EXPECT_EQ(request.kind, c.kind) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.target, c.target) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.serviceStart, c.service) << c.arguments.join(' ').toStdString();
    }

    // In order: a missing value, an empty value, an unknown option, two files, a URL together with
    // a pane, a service start with a target, and two oversized texts (an identifier of 1025 units,
    // a URL of 2 + 8192 = 8194).
    for (const QStringList& wrong : QList<QStringList> { { "--pane" }, { "--pane=" }, { "--bogus" },
             { "a.prefPane", "b.prefPane" }, { "x-kelvane.pravell:a", "--pane", "b" }, { "--service", "x:y" },
             { "--pane", QString(1025, 'p') }, { "x:" + QString(8192, 'u') } }) {
        EXPECT_TRUE(std::holds_alternative<QString>(LaunchRequest::parse(wrong, "/home/u")))
            << wrong.join(' ').left(80).toStdString();
    }
}

TEST(LaunchRequest, AFirstStartHandlesItsRequestAsItsLaunchEvent)
{
    // Arguments that do not parse make std::get throw, which fails the test.
    const auto event = [](const QStringList& arguments) {
        return std::get<LaunchRequest>(LaunchRequest::parse(arguments, "/w")).launchEvent();
    };
    EXPECT_EQ(event({}), KEEvent::openApplication());
    EXPECT_EQ(event({ "--pane", "p.id" }), KEEvent::openApplication(KEEvent::paneData("p.id")));
    EXPECT_EQ(event({ "x-kelvane.pravell:p" }), KEEvent::getURL("x-kelvane.pravell:p"));
    EXPECT_EQ(event({ "f.prefPane" }), KEEvent::openDocuments({ "file:///w/f.prefPane" }));
    // A start by the bus waits for the bus's call.
    EXPECT_EQ(event({ "--service" }), std::nullopt);
}

TEST(LaunchRequest, ASecondStartSendsTheMatchingApplicationCall)
{
    // The token is set after parsing, so an empty default replaces whatever the parser left there
    // and the result does not depend on the test's environment.
    const auto message = [](const QStringList& arguments, const QString& token = {}) {
        auto request = std::get<LaunchRequest>(LaunchRequest::parse(arguments, "/w"));
        request.activationToken = token;
        return request.forwardMessage("com.kelvane.pravell", "/com/kelvane/pravell");
    };
    const QDBusMessage activate = message({}, "tok");
    EXPECT_EQ(activate.member(), "Activate");
    EXPECT_EQ(activate.interface(), "org.freedesktop.Application");
    EXPECT_EQ(activate.path(), "/com/kelvane/pravell");
    // Qt lets a method call start its service by default. With that off, a forwarded request
    // cannot make the bus launch another process.
    EXPECT_FALSE(activate.autoStartService());
    EXPECT_EQ(activate.arguments().value(0).toMap().value("activation-token"), "tok");

    const QDBusMessage open = message({ "x-kelvane.pravell:p?a b" });
    EXPECT_EQ(open.member(), "Open");
    // The URL travels as given: the space in "p?a b" is not encoded on the way.
    EXPECT_EQ(open.arguments().value(0).toStringList(), QStringList { "x-kelvane.pravell:p?a b" });
    // Without a token the map stays empty; no entry with an empty value is sent.
    EXPECT_TRUE(open.arguments().value(1).toMap().isEmpty());

    const QDBusMessage pane = message({ "--pane", "p.id" });
    EXPECT_EQ(pane.member(), "ActivateAction");
    EXPECT_EQ(pane.arguments().value(0).toString(), "pane");
    // The action's parameter is wrapped in a list, as ActivateAction takes an array of variants.
    EXPECT_EQ(pane.arguments().value(1).toList(), QVariantList { "p.id" });
}
