#include "lodrin/sdk/extension/SettingsExtensionMain.h"

#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/Protocol.h"

#include <QCborArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lodrin::sdk {

namespace protocol = lodrin::extensions::protocol;
using lodrin::extensions::ErrorCode;

namespace {

using Clock = std::chrono::steady_clock;

class Runner final : public ExtensionContext {
public:
    Runner(const SettingsExtensionDefinition& definition, int fd, QString identifier, QString bundle)
        : m_definition(definition)
        , m_fd(fd)
        , m_identifier(std::move(identifier))
        , m_bundle(std::move(bundle))
    {
    }

    QString identifier() const override { return m_identifier; }
    QString bundlePath() const override { return m_bundle; }

    void updateSidebarWithItems(const QList<SidebarItem>& items) override
    {
        QCborMap body;
        body.insert(QLatin1String("items"), lodrin::extensions::toCbor(items));
        event(protocol::event::UpdateSidebarWithItems, body);
    }
    void updateAvailabilityWithAvailable(bool available) override
    {
        QCborMap body;
        body.insert(QLatin1String("available"), available);
        event(protocol::event::UpdateAvailabilityWithAvailable, body);
    }
    void openTransactionWithReason(const QString& reason, const std::optional<QString>& description) override
    {
        QCborMap body;
        body.insert(QLatin1String("reason"), reason);
        if (description) body.insert(QLatin1String("description"), *description);
        event(protocol::event::OpenTransactionWithReason, body);
    }
    void closeTransaction() override { event(protocol::event::CloseTransaction, {}); }

    void after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        m_timers.push_back({ Clock::now() + delay, m_timerSequence++, std::move(fn) });
    }
    void quit(int status) override { m_exit = status; }

    int run()
    {
        QCborMap hello;
        hello.insert(QLatin1String("protocol"), protocol::Version);
        hello.insert(QLatin1String("identifier"), m_identifier);
        hello.insert(QLatin1String("capabilities"), QCborArray::fromStringList(capabilities()));
        if (!write(protocol::Message { QString::fromLatin1(protocol::type::Hello), std::nullopt, {}, hello })) return 2;

        bool welcomed = false;
        while (!m_exit) {
            runDueTimers();
            if (m_exit) break;
            pollfd pfd { m_fd, POLLIN, 0 };
            const int ready = ::poll(&pfd, 1, timeoutToNextTimer());
            if (ready < 0) {
                if (errno == EINTR) continue;
                return 2;
            }
            if (ready == 0) continue;
            char buffer[64 * 1024];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0) return 0; // the application closed the connection
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return 0;
            }
            m_reader.append(buffer, n);
            QByteArray payload;
            for (;;) {
                const auto status = m_reader.next(&payload);
                if (status == protocol::FrameReader::Status::NeedMore) break;
                if (status == protocol::FrameReader::Status::Error) return 2;
                std::optional<protocol::Message> message = protocol::decodePayload(payload);
                if (!message) return 2;
                if (!welcomed) {
                    if (message->type != QLatin1String(protocol::type::Welcome)) return 2;
                    welcomed = true;
                    if (m_definition.didConnect) m_definition.didConnect(*this);
                } else if (message->type == QLatin1String(protocol::type::Bye)) {
                    return 0;
                } else if (message->type == QLatin1String(protocol::type::Request) && message->id) {
                    answer(*message);
                }
                // Answers to requests of our own and unknown types are not used by this SDK version.
                if (m_exit) break;
            }
        }
        return *m_exit;
    }

private:
    struct Timer {
        Clock::time_point due;
        quint64 sequence;
        std::function<void()> fn;
    };

    QStringList capabilities() const
    {
        QStringList list { QString::fromLatin1(protocol::capability::Events) };
        if (m_definition.sidebarItems) list << QString::fromLatin1(protocol::capability::SidebarItems);
        if (m_definition.availability) list << QString::fromLatin1(protocol::capability::Availability);
        if (m_definition.sidebarSections) list << QString::fromLatin1(protocol::capability::SidebarSections);
        if (m_definition.openURL) list << QString::fromLatin1(protocol::capability::OpenURL);
        return list;
    }

    void answer(const protocol::Message& request)
    {
        QCborMap body;
        try {
            const QString& method = request.name;
            if (method == QLatin1String(protocol::method::GetSidebarItems) && m_definition.sidebarItems) {
                body.insert(QLatin1String("items"), lodrin::extensions::toCbor(m_definition.sidebarItems(*this)));
            } else if (method == QLatin1String(protocol::method::IsAvailable) && m_definition.availability) {
                body.insert(QLatin1String("availability"), static_cast<int>(m_definition.availability(*this)));
            } else if (method == QLatin1String(protocol::method::GetSidebarSections) && m_definition.sidebarSections) {
                body.insert(QLatin1String("sections"), lodrin::extensions::toCbor(m_definition.sidebarSections(*this)));
            } else if (method == QLatin1String(protocol::method::OpenURL) && m_definition.openURL) {
                const QUrl url(request.body.value(QLatin1String("url")).toString());
                body.insert(QLatin1String("handled"), m_definition.openURL(url, *this));
            } else {
                fail(request, ErrorCode::Unsupported, QStringLiteral("the extension does not answer ") + method);
                return;
            }
        } catch (const std::exception& e) {
            fail(request, ErrorCode::RequestFailed, QString::fromLocal8Bit(e.what()));
            return;
        }
        write(protocol::Message { QString::fromLatin1(protocol::type::Reply), request.id, {}, body });
    }

    void fail(const protocol::Message& request, ErrorCode code, const QString& text)
    {
        QCborMap body;
        body.insert(QLatin1String("code"), static_cast<int>(code));
        body.insert(QLatin1String("message"), text);
        write(protocol::Message { QString::fromLatin1(protocol::type::Error), request.id, {}, body });
    }

    void event(const char* name, const QCborMap& body)
    {
        write(protocol::Message {
            QString::fromLatin1(protocol::type::Event), std::nullopt, QString::fromLatin1(name), body });
    }

    bool write(const protocol::Message& message)
    {
        const QByteArray frame = protocol::encodeFrame(message);
        qsizetype done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::send(m_fd, frame.constData() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                m_exit = 0; // the application is gone: end quietly
                return false;
            }
            done += n;
        }
        return true;
    }

    void runDueTimers()
    {
        const auto now = Clock::now();
        for (;;) {
            auto due = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->due <= now && (due == m_timers.end() || it->sequence < due->sequence)) due = it;
            }
            if (due == m_timers.end()) return;
            std::function<void()> fn = std::move(due->fn);
            m_timers.erase(due);
            fn();
            if (m_exit) return;
        }
    }

    int timeoutToNextTimer() const
    {
        if (m_timers.empty()) return -1;
        auto next = m_timers.front().due;
        for (const Timer& t : m_timers)
            next = std::min(next, t.due);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return wait < 0 ? 0 : static_cast<int>(std::min<long long>(wait, 60000));
    }

    const SettingsExtensionDefinition& m_definition;
    int m_fd;
    QString m_identifier;
    QString m_bundle;
    protocol::FrameReader m_reader;
    std::vector<Timer> m_timers;
    quint64 m_timerSequence = 0;
    std::optional<int> m_exit;
};

} // namespace

int runSettingsExtension(const SettingsExtensionDefinition& definition)
{
    std::signal(SIGPIPE, SIG_IGN);
    const char* fdText = std::getenv(protocol::SocketFdVariable);
    char* end = nullptr;
    const long fd = fdText ? std::strtol(fdText, &end, 10) : -1;
    if (!fdText || *end != '\0' || fd < 0) {
        std::fprintf(stderr, "This settings extension runs only when the settings application starts it.\n");
        return 2;
    }
    const char* envIdentifier = std::getenv(protocol::IdentifierVariable);
    const char* envBundle = std::getenv(protocol::BundleVariable);
    const QString identifier = !definition.identifier.isEmpty() ? definition.identifier
                                                                : QString::fromUtf8(envIdentifier ? envIdentifier : "");
    Runner runner(definition, static_cast<int>(fd), identifier, QString::fromUtf8(envBundle ? envBundle : ""));
    const int status = runner.run();
    ::close(static_cast<int>(fd));
    return status;
}

} // namespace lodrin::sdk
