// A small program on the session-instance library, as the application's main() will use it: the
// first start serves the session and prints each request it receives; a later start hands its request
// over and exits. The first refuses a pane whose identifier begins with "refused.", with the reason
// "refused by the probe". Lines on standard output:
//   "primary"                      this process owns the session
//   "forwarded"                    this process handed its request to the running one
//   "refused"                      the running one refused it (the reason on standard error)
//   "event <class> <id> [direct:<type> <texts>] [data:<type> <texts>] [token:<token>]"
//                                  a request the primary received (its own launch event first)
#include "lodrin/events/SessionInstance.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <variant>

using namespace lodrin::events;

namespace {

QString describe(const Descriptor& descriptor)
{
    QStringList texts;
    if (descriptor.isList()) {
        for (const Descriptor& item : descriptor.items())
            texts << typeText(item.type()) + QLatin1Char('=') + item.text().value_or(QStringLiteral("?"));
    } else {
        texts << descriptor.text().value_or(QStringLiteral("?"));
    }
    return typeText(descriptor.type()) + QLatin1Char(' ') + texts.join(QLatin1Char(' '));
}

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto parsed = LaunchRequest::fromCommandLine(app.arguments().mid(1));
    if (const auto* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "%s\n%s\n", error->toUtf8().constData(), LaunchRequest::usage().toUtf8().constData());
        return 2;
    }
    auto start = SessionInstance::start(std::get<LaunchRequest>(parsed));
    if (start.role == SessionInstance::Role::forwarded) {
        say(QStringLiteral("forwarded"));
        return start.exitCode;
    }
    if (start.role == SessionInstance::Role::refused) {
        say(QStringLiteral("refused"));
        std::fprintf(stderr, "%s\n", start.error.toUtf8().constData());
        return start.exitCode;
    }
    if (start.role == SessionInstance::Role::failed) {
        std::fprintf(stderr, "%s\n", start.error.toUtf8().constData());
        return start.exitCode;
    }
    // Only the primary instance gets here: this is where the application builds its pane center.
    say(QStringLiteral("primary"));
    start.instance->application().setHandler([](const ApplicationRequest& request) {
        QString line = QStringLiteral("event ") + typeText(request.event.eventClass) + QLatin1Char(' ')
            + typeText(request.event.eventID);
        if (request.event.directObject) line += QStringLiteral(" direct:") + describe(*request.event.directObject);
        if (request.event.propertyData) line += QStringLiteral(" data:") + describe(*request.event.propertyData);
        if (!request.activationToken.isEmpty()) line += QStringLiteral(" token:") + request.activationToken;
        say(line);
        if (!request.answer) return;
        const bool refuse = request.event.propertyData
            && request.event.propertyData->text().value_or(QString()).startsWith(QStringLiteral("refused."));
        request.answer(refuse ? std::optional<QString>(QStringLiteral("refused by the probe")) : std::nullopt);
    });
    return app.exec();
}
