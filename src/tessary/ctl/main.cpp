// tessary-ctl: the scripting interface of the running Tessary for shell scripts.
//
//   tessary-ctl panes                   one line per pane: identifier, a tab, title
//   tessary-ctl current                 the identifier of the pane being shown (an empty line: none)
//   tessary-ctl set-current PANE        shows the pane
//   tessary-ctl reveal PANE [ANCHOR]    shows the pane, at the anchor when one is given
//   tessary-ctl anchors PANE            one line per anchor name of the pane
//   tessary-ctl window                  "true" when the settings window exists, else "false"
//   tessary-ctl show-all                "true"
//   tessary-ctl authorize PANE          what the pane needs authorized (nothing)
//
// Every value that comes from the application (identifiers, titles, anchors, refusals) is printed on
// one line as one field: quoted, with its control characters (tabs too) escaped, when it holds any
// (lodrin/core/log/Log.h printable()), so that no pane adds a row or a column of its own nor commands
// the terminal.
//
// Exit status: 0 done, 1 the application refused or could not be reached (the reason on standard
// error), 2 wrong arguments. When Tessary is not running it is started first (the session bus starts
// it from its service file), and commands about panes wait until it shows one. The commands that show a
// pane (set-current, reveal) start it with its window, as a launcher does; the others start it without
// one, and such a Tessary ends by itself once nothing has been asked of it for a while.
#include "lodrin/core/log/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const QString kService = QStringLiteral("com.kelvane.pravell");
const QString kApplicationPath = QStringLiteral("/com/kelvane/pravell");
const QString kScriptingPath = QStringLiteral("/com/kelvane/pravell/Scripting");
const QString kScripting = QStringLiteral("com.kelvane.pravell.Scripting");
// Above the application's own limit for commands that wait for a pane, below nothing a user waits for.
constexpr int kReplyTimeLimit = 30000;

// A value from the application as one field of a line.
std::string field(const QString& value)
{
    return lodrin::log::printable(value.toStdString(), lodrin::log::Tabs::escaped);
}

void print(const QString& value)
{
    std::printf("%s\n", field(value).c_str());
}

int fail(const QString& message)
{
    std::fprintf(stderr, "tessary-ctl: %s\n", field(message).c_str());
    return 1;
}

int usage()
{
    std::fprintf(stderr,
        "Usage: tessary-ctl panes | current | set-current PANE | reveal PANE [ANCHOR] | anchors PANE |\n"
        "                   window | show-all | authorize PANE\n");
    return 2;
}

struct Command {
    QString name;
    int minimumArguments;
    int maximumArguments;
    QString method;
    // Prints the answer's values.
    std::function<void(const QDBusMessage&)> show;
    // Shows a pane: a Tessary started for it shows its window.
    bool showsPane = false;
};

// The panes' rows: identifier, a tab, title.
std::vector<std::string> panesOf(const QDBusMessage& answer)
{
    std::vector<std::string> lines;
    const auto list = answer.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString identifier;
        QString title;
        list.beginStructure();
        list >> identifier >> title;
        list.endStructure();
        lines.push_back(field(identifier) + '\t' + field(title));
    }
    list.endArray();
    return lines;
}

// Starts the application when nobody owns its name: with its window, the bus starts it and hands it the
// activation (a launch); without, the bus only starts it.
std::optional<QString> ensureRunning(const QDBusConnection& bus, bool withWindow)
{
    const auto owned = bus.interface()->isServiceRegistered(kService);
    if (owned.isValid() && owned.value()) return std::nullopt;
    QDBusMessage start;
    if (withWindow) {
        start = QDBusMessage::createMethodCall(
            kService, kApplicationPath, QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        start << QVariantMap();
    } else {
        start = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("StartServiceByName"));
        start << kService << 0u;
    }
    const QDBusMessage answer = bus.call(start, QDBus::Block, kReplyTimeLimit);
    if (answer.type() == QDBusMessage::ErrorMessage)
        return QStringLiteral("Tessary is not running and could not be started: ") + answer.errorMessage();
    return std::nullopt;
}

} // namespace

namespace {

int runCommand(const QStringList& arguments)
{
    const auto printLines = [](const QDBusMessage& answer) {
        for (const QString& line : answer.arguments().value(0).toStringList())
            print(line);
    };
    const auto printValue = [](const QDBusMessage& answer) {
        const QVariant value = answer.arguments().value(0);
        print(value.typeId() == QMetaType::Bool ? QString::fromLatin1(value.toBool() ? "true" : "false")
                                                : value.toString());
    };
    const QList<Command> commands {
        { QStringLiteral("panes"), 0, 0, QStringLiteral("Panes"),
            [](const QDBusMessage& answer) {
                for (const std::string& line : panesOf(answer))
                    std::printf("%s\n", line.c_str());
            } },
        { QStringLiteral("current"), 0, 0, QStringLiteral("CurrentPane"), printValue },
        { QStringLiteral("set-current"), 1, 1, QStringLiteral("SetCurrentPane"), {}, true },
        { QStringLiteral("reveal"), 1, 2, QStringLiteral("RevealPane"), {}, true },
        { QStringLiteral("anchors"), 1, 1, QStringLiteral("Anchors"), printLines },
        { QStringLiteral("window"), 0, 0, QStringLiteral("SettingsWindow"), printValue },
        { QStringLiteral("show-all"), 0, 0, QStringLiteral("ShowAll"), printValue },
        { QStringLiteral("authorize"), 1, 1, QStringLiteral("Authorize"), printValue },
    };
    if (arguments.isEmpty()) return usage();
    const auto command = std::find_if(
        commands.cbegin(), commands.cend(), [&](const Command& c) { return c.name == arguments.first(); });
    const QStringList values = arguments.mid(1);
    if (command == commands.cend() || values.size() < command->minimumArguments
        || values.size() > command->maximumArguments)
        return usage();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return fail(QStringLiteral("No session bus."));
    if (const auto error = ensureRunning(bus, command->showsPane)) return fail(*error);

    const QString method = command->name == QLatin1String("reveal") && values.size() == 2
        ? QStringLiteral("RevealAnchor")
        : command->method;
    auto message = QDBusMessage::createMethodCall(kService, kScriptingPath, kScripting, method);
    for (const QString& value : values)
        message << value;
    message.setAutoStartService(false);
    const QDBusMessage answer = bus.call(message, QDBus::Block, kReplyTimeLimit);
    if (answer.type() == QDBusMessage::ErrorMessage) return fail(answer.errorMessage());
    if (command->show) command->show(answer);
    return 0;
}

} // namespace

// Ends without running static destructors: Qt's bus thread lives in a static that outlives the
// application object and can still dispatch a late message from the bus while the type registry it
// needs is being destroyed, which prints warnings into our error output.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int status = runCommand(app.arguments().mid(1));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
