// An extension process without Qt, for the start-up benchmark: it speaks the handshake and answers
// every request with {availability: 1}, and nothing else. What an SDK extension's start costs beyond
// this is the SDK's own (its libraries, its event loop).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// CBOR, just enough of it: heads, text, unsigned integers, maps and arrays.
void head(std::string& out, unsigned major, std::uint64_t value)
{
    // The major type fills the top three bits, leaving five for a small value or a width code.
    // Major 3 with length 5 becomes the single byte 0x65.
    const unsigned char m = static_cast<unsigned char>(major << 5);
    if (value < 24) {
        out += static_cast<char>(m | value);
        return;
    }
    // Picks the narrowest width that holds the value, then writes it high byte first. For major 0,
    // 300 needs two bytes and becomes 0x19 0x01 0x2c.
    int bytes = value <= 0xff ? 1 : value <= 0xffff ? 2 : value <= 0xffffffffu ? 4 : 8;
    out += static_cast<char>(m | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27));
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The length in the head counts bytes, not characters.
void text(std::string& out, std::string_view s)
{
    head(out, 3, s.size());
    out += s;
}

// Moves p past one head and yields its type and argument. Returns false if the data ends early. On
// failure p may already have moved, so callers give up instead of retrying.
bool readHead(const unsigned char*& p, const unsigned char* end, unsigned& major, std::uint64_t& value)
{
    if (p >= end) return false;
    major = *p >> 5;
    const unsigned info = *p++ & 0x1f;
    if (info < 24) {
        value = info;
        return true;
    }
    // Codes 28 to 31 map to 0 and are refused, so items of indefinite length are not accepted.
    const int bytes = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
    if (bytes == 0 || end - p < bytes) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | *p++;
    return true;
}

// Moves p past one complete item, calling itself for nested ones, so the caller can step over
// values it has no use for.
bool skip(const unsigned char*& p, const unsigned char* end)
{
    unsigned major = 0;
    std::uint64_t value = 0;
    if (!readHead(p, end, major, value)) return false;
    switch (major) {
    case 2:
    case 3:
        // Compared with the bytes left before p advances, so a false length cannot carry p beyond
        // end.
        if (std::uint64_t(end - p) < value) return false;
        p += value;
        return true;
    case 4:
    case 5:
        // A map holds a key and a value per entry, so a map of 3 means skipping 6 items. An empty
        // container skips none.
        for (std::uint64_t i = 0; i < (major == 5 ? value * 2 : value); ++i)
            if (!skip(p, end)) return false;
        return true;
    // A tag is a prefix, so the item it applies to still has to be skipped.
    case 6:
        return skip(p, end);
    // Integers, simple values and floats end with their head: readHead has already consumed the
    // argument bytes.
    default:
        return true;
    }
}

// Sends the payload behind a four-byte length, high byte first: 300 bytes are announced as 00 00
// 01 2c. The loop is needed because write may accept only part of the frame.
bool writeAll(int fd, const std::string& payload)
{
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((payload.size() >> (8 * (3 - i))) & 0xff);
    frame += payload;
    for (std::size_t done = 0; done < frame.size();) {
        const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Collects exactly size bytes over as many reads as it takes. End of stream and a read error both
// give false, and main treats either as the end of the session.
bool readAll(int fd, unsigned char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

int main()
{
    const char* fdText = std::getenv("LODRIN_EXTENSION_SOCKET_FD");
    const char* identifier = std::getenv("LODRIN_EXTENSION_IDENTIFIER");
    // Exit status 2 marks a missing environment variable, 1 a failed write or a message that
    // cannot be accepted, and 0 a closed connection or a "bye".
    if (!fdText || !identifier) return 2;
    const int fd = std::atoi(fdText);

    std::string hello;
    // CBOR maps state their entry count up front, so the counts given to head must match the pairs
    // written after them. Adding a field here means raising the number too.
    head(hello, 5, 2);
    text(hello, "t");
    text(hello, "hello");
    text(hello, "b");
    head(hello, 5, 3);
    text(hello, "protocol");
    head(hello, 0, 1);
    text(hello, "identifier");
    text(hello, identifier);
    text(hello, "capabilities");
    head(hello, 4, 1);
    text(hello, "availability");
    if (!writeAll(fd, hello)) return 1;

    std::string payload;
    for (;;) {
        unsigned char length[4];
        if (!readAll(fd, length, 4)) return 0;
        const std::uint32_t size = (std::uint32_t(length[0]) << 24) | (length[1] << 16) | (length[2] << 8) | length[3];
        // Checked before the resize, so a bad length cannot cause an allocation above 1 MiB.
        if (size == 0 || size > 1024 * 1024) return 1;
        payload.resize(size);
        if (!readAll(fd, reinterpret_cast<unsigned char*>(payload.data()), size)) return 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(payload.data());
        const unsigned char* end = p + size;
        unsigned major = 0;
        std::uint64_t entries = 0;
        if (!readHead(p, end, major, entries) || major != 5) return 1;
        std::string type;
        std::uint64_t id = 0;
        for (std::uint64_t i = 0; i < entries; ++i) {
            std::uint64_t keyLength = 0;
            if (!readHead(p, end, major, keyLength) || major != 3 || std::uint64_t(end - p) < keyLength) return 1;
            const std::string key(reinterpret_cast<const char*>(p), keyLength);
            p += keyLength;
            // A second cursor peeks at the value while p stays at its start. The skip below then
            // passes the whole value, whatever its type and whether or not the key was recognised.
            const unsigned char* value = p;
            std::uint64_t v = 0;
            if (key == "t" && readHead(value, end, major, v) && major == 3 && std::uint64_t(end - value) >= v)
                type.assign(reinterpret_cast<const char*>(value), v);
            else if (key == "i" && readHead(value, end, major, v) && major == 0)
                id = v;
            if (!skip(p, end)) return 1;
        }
        if (type == "bye") return 0;
        // Decided only after the whole map is read, since "i" may come before or after "t". Other
        // message types get no answer.
        if (type != "request") continue;
        std::string reply;
        head(reply, 5, 3);
        text(reply, "t");
        text(reply, "reply");
        text(reply, "i");
        // Repeats the request's id so that the sender can match the reply; it is 0 if the request
        // had none.
        head(reply, 0, id);
        text(reply, "b");
        head(reply, 5, 1);
        text(reply, "availability");
        head(reply, 0, 1);
        if (!writeAll(fd, reply)) return 1;
    }
}
