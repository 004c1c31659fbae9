/*
 * Carries the messages between the install helper and its client as length-prefixed frames, and
 * matches bundle names to their kinds. writeFrame() sends header and payload as one buffer through
 * writeAll(); readFrame() collects them with two readAll() calls, which wait in waitFor() against
 * a shared deadline. Parsing is a separate step, so a caller can tell a broken stream from a
 * payload that is no JSON object. Nothing is kept between calls, and the descriptor stays open
 * whatever the outcome.
 */
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lodrin::security::installhelper {

const BundleKind* bundleKindOf(const QByteArray& name)
{
    if (name.size() > 255 || name.startsWith('.')) return nullptr;
    for (const char c : name) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 name are negative and would pass
        // for control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) return nullptr;
    }
    for (const BundleKind& kind : kBundleKinds) {
        const QByteArray suffix(kind.suffix);
        if (name.size() > suffix.size() && name.right(suffix.size()).toLower() == suffix.toLower()) return &kind;
    }
    return nullptr;
}

bool isPlainBundleName(const QByteArray& name)
{
    return bundleKindOf(name) != nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is ready for `events` or the deadline passed.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // The cast drops fractions, so less than a millisecond left counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p { fd, events, 0 };
        // The cap keeps the value within poll()'s int; a longer wait goes round the loop again.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true; // let the read or write report it
    }
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that could end
        // the process. A descriptor that is no socket takes the write() path below.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOTSOCK) {
                const ssize_t w = ::write(fd, data, size);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                data += w;
                size -= static_cast<size_t>(w);
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

FrameError readAll(int fd, char* data, size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        if (!waitFor(fd, POLLIN, deadline)) return FrameError::TimedOut;
        const ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return FrameError::Io;
        }
        // End of stream before the last byte is Closed, even in the middle of a frame.
        if (n == 0) return FrameError::Closed;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return FrameError::None;
}

} // namespace

bool writeFrame(int fd, const QByteArray& payload)
{
    if (payload.size() > static_cast<qsizetype>(kMaxFrameSize)) return false;
    const auto size = static_cast<std::uint32_t>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    // Most significant byte first: a payload of 300 bytes (0x12c) gets the header 00 00 01 2c.
    frame.append(static_cast<char>((size >> 24) & 0xff));
    frame.append(static_cast<char>((size >> 16) & 0xff));
    frame.append(static_cast<char>((size >> 8) & 0xff));
    frame.append(static_cast<char>(size & 0xff));
    frame.append(payload);
    return writeAll(fd, frame.constData(), static_cast<size_t>(frame.size()));
}

bool writeFrame(int fd, const QJsonObject& object)
{
    return writeFrame(fd, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<QByteArray> readFrame(int fd, std::chrono::milliseconds timeout, FrameError* error, std::uint32_t maxSize)
{
    // Fixed once for header and payload, so a peer sending slowly cannot extend the time.
    const auto deadline = Clock::now() + timeout;
    auto fail = [&](FrameError e) -> std::optional<QByteArray> {
        if (error) *error = e;
        return std::nullopt;
    };
    unsigned char header[4];
    if (const auto e = readAll(fd, reinterpret_cast<char*>(header), 4, deadline); e != FrameError::None) return fail(e);
    const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16)
        | (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Checked before the buffer is allocated. The payload stays unread, so the next read would
    // take its bytes for a header.
    if (size > maxSize) return fail(FrameError::TooLarge);
    QByteArray payload(static_cast<qsizetype>(size), Qt::Uninitialized);
    // A size of 0 succeeds at once with an empty payload, which parseObject() then rejects.
    if (const auto e = readAll(fd, payload.data(), size, deadline); e != FrameError::None) return fail(e);
    if (error) *error = FrameError::None;
    return payload;
}

std::optional<QJsonObject> parseObject(const QByteArray& payload)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

} // namespace lodrin::security::installhelper
