#include "SecondStart.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/System.h"
#include "lodrin/events/LaunchRequest.h"

#include <QDBusConnection>
#include <QDir>
#include <QUrl>

#include <cstdio>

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
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (QUrl(argument).scheme() != kTestScheme) arguments << argument;
    }
    // Arguments it cannot read (the GUI application's own among them) and starts by the bus are left to
    // the application's claim.
    auto parsed = LaunchRequest::parse(arguments, QDir::currentPath());
    auto* request = std::get_if<LaunchRequest>(&parsed);
    if (!request || request->serviceStart) return std::nullopt;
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

void printStartError(const QString& text)
{
    // The text may carry what another program sent (an identifier in a refusal): one line all the same.
    std::fprintf(stderr, "tessary: %s\n", lodrin::log::printable(text.toStdString()).c_str());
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
