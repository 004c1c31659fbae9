#include "SecondStart.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/System.h"
#include "lodrin/events/LaunchRequest.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace tessary {

namespace {

// The application's own log (the one the application writes through its AppLog).
const lodrin::log::Logger& appLogger()
{
    static const auto* logger = new lodrin::log::Logger("com.kelvane.pravell", "app");
    return *logger;
}

void writeLog(lodrin::log::Level level, const QString& message)
{
    appLogger().write(level, "%{public}s", { message.toStdString() });
}

// The performance-test harness's scheme: its URLs never name a request.
const QString kTestScheme = QStringLiteral("qlntest");

// One of the toolkit's own command-line options, which the application object takes out of the command
// line before the application reads what is left. Each is also taken with a double dash.
struct ToolkitOption {
    enum class Value {
        none,
        // The next argument, whatever it is, when there is one; the option goes even when there is none.
        next,
        // The next argument, but only when there is one: an option with none after it stays.
        nextWhenGiven,
        // Joined by "=" in the same argument.
        joined,
    };
    const char* name;
    Value value;
};

// The command line as the application reads it once the application object has taken the toolkit's
// options out: each part of the toolkit takes its own options in turn, in this order. The options of
// the X11 window system (and "-geometry", "-title" and "-icon", which the toolkit takes only there) are
// taken out whatever the window system: if it leaves them, the application's own reading refuses them.
QStringList withoutToolkitOptions(QStringList arguments)
{
    using Value = ToolkitOption::Value;
    static const std::vector<ToolkitOption> parts[] = {
        { { "-platformpluginpath", Value::next }, { "-platform", Value::next }, { "-platformtheme", Value::next },
            { "-qwindowgeometry", Value::next }, { "-geometry", Value::next }, { "-qwindowtitle", Value::next },
            { "-title", Value::next }, { "-qwindowicon", Value::next }, { "-icon", Value::next } },
        { { "-display", Value::nextWhenGiven }, { "-name", Value::nextWhenGiven }, { "-nograb", Value::none },
            { "-dograb", Value::none }, { "-visual", Value::nextWhenGiven } },
        { { "-qmljsdebugger=", Value::joined }, { "-qmljsdebugger", Value::nextWhenGiven } },
        { { "-plugin", Value::next }, { "-reverse", Value::none }, { "-session", Value::nextWhenGiven },
            { "-testability", Value::none }, { "-style=", Value::joined }, { "-style", Value::nextWhenGiven } },
        { { "-qdevel", Value::none }, { "-qdebug", Value::none }, { "-stylesheet", Value::nextWhenGiven },
            { "-stylesheet=", Value::joined }, { "-widgetcount", Value::none } },
    };
    for (const std::vector<ToolkitOption>& options : parts) {
        QStringList left;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString& argument = arguments[i];
            const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
            const bool valueGiven = i + 1 < arguments.size();
            const auto option = std::find_if(options.begin(), options.end(), [&](const ToolkitOption& o) {
                if (o.value == Value::joined) return name.startsWith(QLatin1String(o.name));
                return name == QLatin1String(o.name) && (o.value != Value::nextWhenGiven || valueGiven);
            });
            if (option == options.end())
                left << argument;
            else if (option->value == Value::next || option->value == Value::nextWhenGiven)
                ++i;
        }
        arguments = std::move(left);
    }
    return arguments;
}

QStringList withoutTestURLs(QStringList arguments)
{
    arguments.removeIf([](const QString& argument) { return QUrl(argument).scheme() == kTestScheme; });
    return arguments;
}

// Why `path` cannot be reached, unless it is there or missing (it or a folder on its way): the first part
// of its way that cannot be looked at and the reason, "/a/b: Permission denied" where this user may not
// enter the folder /a/b. None when nothing stands in the way.
std::optional<QString> unreachable(const QString& path)
{
    const QByteArray full = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    struct stat status { };
    if (::stat(full.constData(), &status) == 0 || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    QByteArray part;
    for (qsizetype end = 0; part != full;) {
        end = full.indexOf('/', end + 1);
        part = end < 0 ? full : full.left(end);
        if (::stat(part.constData(), &status) == 0) continue;
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::nullopt;
        // A folder that may not be entered hides everything inside it: name that folder.
        if (error == EACCES) part = part.left(std::max<qsizetype>(part.lastIndexOf('/'), 1));
        return QFile::decodeName(part) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> startRefusal()
{
    std::optional<QString> refusal;
    if (!lodrin::system::isLoginSessionComplete())
        refusal = QStringLiteral("Tessary does not start: the login session is not complete");
    else if (lodrin::system::isSandboxed())
        refusal = QStringLiteral("Tessary does not start: it runs in an application sandbox");
    if (refusal) {
        writeLog(lodrin::log::Level::Default, *refusal);
        prepareLaunchPreferences();
    }
    return refusal;
}

void prepareLaunchPreferences()
{
    const QString key = QStringLiteral("LDQuitAlwaysKeepsWindows");
    lodrin::prefs::Domain domain(QStringLiteral("com.kelvane.pravell"));
    const QVariant value = domain.layerValue(key, lodrin::prefs::Layer::User);
    if (value.typeId() != QMetaType::Bool || value.toBool()) domain.setValue(key, false);
}

std::optional<int> forwardBeforeLaunch(int argc, char** argv, const QString& activationToken)
{
    using lodrin::events::LaunchRequest;
    using lodrin::events::SessionInstance;
    QStringList commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine << QString::fromLocal8Bit(argv[i]);
    // A command line that is not understood without the toolkit's options is refused here, before
    // anything connects to a display (which a start without one could not do). One understood only
    // without them is handed over as the application's claim would hand it, once the application
    // object has taken them out; starts by the bus are left to the claim.
    auto parsed = LaunchRequest::parse(withoutTestURLs(commandLine), QDir::currentPath());
    if (std::holds_alternative<QString>(parsed))
        parsed = LaunchRequest::parse(withoutTestURLs(withoutToolkitOptions(commandLine)), QDir::currentPath());
    if (const auto* error = std::get_if<QString>(&parsed)) return refuseCommandLine(*error);
    auto* request = std::get_if<LaunchRequest>(&parsed);
    if (request->serviceStart) return std::nullopt;
    request->activationToken = activationToken;
    // No application object (an application object made and ended here would leave the bus library
    // unable to serve a primary instance's objects), and a connection of its own, closed before the
    // application's default one is made.
    const QString name = QStringLiteral("tessary-forward");
    SessionInstance::Options options;
    options.connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    const std::optional<SessionInstance::Start> start = SessionInstance::forward(*request, options);
    options.connection.reset();
    QDBusConnection::disconnectFromBus(name);
    if (!start) return std::nullopt;
    return endOfSecondStart(*start);
}

std::optional<int> refuseRootWithoutApplication()
{
    const QString bundle = QStringLiteral("/System/Applications/Tessary.app");
    const QString realBundle = lodrin::paths::toReal(bundle);
    if (QFileInfo(realBundle).isDir()) return std::nullopt;
    // An installation whose folders only the one who installed it may enter is not one without Tessary.
    if (const std::optional<QString> reason = unreachable(realBundle)) {
        printStartError(
            QStringLiteral("the system root \"%1\" cannot be read (%2)").arg(lodrin::paths::systemRoot(), *reason));
        return 1;
    }
    printStartError(QStringLiteral("the system root \"%1\" holds no Tessary (%2 is missing); set LODRIN_ROOT to the "
                                   "root Tessary is installed in")
                        .arg(lodrin::paths::systemRoot(), bundle));
    return 1;
}

void printStartError(const QString& text)
{
    // The text may carry what another program sent (an identifier in a refusal): one line all the same.
    std::fprintf(stderr, "tessary: %s\n", lodrin::log::printable(text.toStdString()).c_str());
}

int refuseCommandLine(const QString& error)
{
    printStartError(error);
    printStartError(lodrin::events::LaunchRequest::usage());
    return 2;
}

int endOfSecondStart(const lodrin::events::SessionInstance::Start& start)
{
    using lodrin::events::SessionInstance;
    switch (start.role) {
    case SessionInstance::Role::primary:
    case SessionInstance::Role::forwarded:
        break;
    case SessionInstance::Role::refused:
        // The running instance has logged it; one line here says why.
        printStartError(start.error);
        break;
    case SessionInstance::Role::failed:
        writeLog(lodrin::log::Level::Error, start.error);
        printStartError(start.error);
        break;
    }
    return start.exitCode;
}

} // namespace tessary
