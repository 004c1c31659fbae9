/*
 * Turns log calls and signposts into text and hands them to stderr, the systemd journal, a
 * signpost file and the installed captures. A write first asks whether anything wants the entry,
 * takes a copy of the settings, renders the format with its arguments and only then delivers. The
 * settings come from the environment at first use and are shared by all threads under one mutex.
 * Captures register in a global list with a counter beside it; while the counter is above zero
 * every level and all signposts are enabled, though the outputs still obey the settings. Where the
 * list's mutex and a capture's own are both held, the list's is taken first.
 */
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lodrin::log {

namespace {

struct Config {
    // Compared with >=, so it relies on the numeric order of Level: with Info (1), Default (2)
    // passes and Debug (0) does not.
    Level threshold = Level::Default;
    // Kept apart from the threshold, so that "off" silences Fault too.
    bool off = false;
    bool revealPrivate = false;
    bool signpostsToStderr = false;
    std::string signpostFile;
};

// The captures alive now, as plain pointers to states that the LogCapture objects own. A writer
// holds the mutex for its whole walk, so a capture cannot be removed and freed under it.
struct LogCaptureList {
    std::mutex mutex;
    std::vector<LogCapture::State*> captures;
};

} // namespace

// What one capture has collected. Its own mutex lets a test read the lists while other threads
// append to them.
struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<Signpost> signposts;
};

namespace {

std::mutex g_configMutex;
std::atomic<bool> g_configLoaded{false};
// Lets writers skip the list and its mutex when no capture exists. It is only a quick test: who
// receives an entry is decided by the list, read under its mutex.
std::atomic<int> g_captureCount{0};

// Never destroyed, like everything a logger reads: loggers may run during exit.
Config& storedConfig()
{
    static auto* stored = new Config;
    return *stored;
}

LogCaptureList& captureList()
{
    static auto* list = new LogCaptureList;  // never destroyed: loggers may run during exit
    return *list;
}

// Matching is exact and case-sensitive: a level that is not listed here, "default" among them,
// leaves the threshold at Default.
Config loadConfig()
{
    Config c;
    if (const char* lvl = std::getenv("LODRIN_LOG_LEVEL")) {
        const std::string s(lvl);
        if (s == "debug") c.threshold = Level::Debug;
        else if (s == "info") c.threshold = Level::Info;
        else if (s == "error") c.threshold = Level::Error;
        else if (s == "off") c.off = true;
    }
    if (const char* p = std::getenv("LODRIN_LOG_PRIVATE")) {
        // Only the exact value "1" reveals private arguments; "true" or "yes" keeps them redacted.
        c.revealPrivate = std::string(p) == "1";
    }
    if (const char* s = std::getenv("LODRIN_SIGNPOSTS")) {
        if (std::string(s) == "stderr") c.signpostsToStderr = true;
        else c.signpostFile = s;
    }
    return c;
}

// Returns a copy, so a caller works with one consistent set of settings even if a reload happens
// meanwhile.
Config config()
{
    // The check is repeated under the mutex because two threads may both find the flag unset. The
    // inner lock must end with this block: the mutex is not recursive and is taken again below.
    if (!g_configLoaded.load(std::memory_order_acquire)) {
        std::lock_guard lock(g_configMutex);
        if (!g_configLoaded.load(std::memory_order_relaxed)) {
            storedConfig() = loadConfig();
            g_configLoaded.store(true, std::memory_order_release);
        }
    }
    std::lock_guard lock(g_configMutex);
    return storedConfig();
}

// Connects at the first call and keeps the result, -1 included, for the life of the process. A
// journal socket that appears later is therefore not picked up.
int journalSocket()
{
    static int fd = [] {
        const char* path = "/run/systemd/journal/socket";
        if (access(path, W_OK) != 0) return -1;
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(s);
            return -1;
        }
        return s;
    }();
    return fd;
}

// Maps to syslog priorities, where a smaller number is more severe, the opposite of Level: Fault
// (4) becomes 2 and Debug (0) becomes 7.
int journalPriority(Level level)
{
    switch (level) {
    case Level::Debug: return 7;
    case Level::Info: return 6;
    case Level::Default: return 5;
    case Level::Error: return 3;
    case Level::Fault: return 2;
    }
    return 5;
}

// Adds one field in the journal's native format. The short form ends at the newline, so a value
// that contains one needs the form with a length: "a\nb" is sent with the length bytes 03 00 00 00
// 00 00 00 00.
void appendJournalField(std::string& out, const char* key, const std::string& value)
{
    if (value.find('\n') == std::string::npos) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
        return;
    }
    // Binary-safe form: key, newline, little-endian 64-bit length, value, newline.
    out += key;
    out += '\n';
    std::uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    out += value;
    out += '\n';
}

// Sends all fields of an entry as one datagram. The send neither waits nor raises SIGPIPE, and its
// result is dropped: logging must not block or end the caller, so an entry that the socket does
// not take is lost to the journal.
void toJournal(const std::string& subsystem, const std::string& category, Level level, const std::string& message)
{
    const int fd = journalSocket();
    if (fd < 0) return;
    std::string dgram;
    appendJournalField(dgram, "MESSAGE", message);
    appendJournalField(dgram, "PRIORITY", std::to_string(journalPriority(level)));
    appendJournalField(dgram, "SYSLOG_IDENTIFIER", program_invocation_short_name);
    appendJournalField(dgram, "LODRIN_SUBSYSTEM", subsystem);
    appendJournalField(dgram, "LODRIN_CATEGORY", category);
    (void)send(fd, dgram.data(), dgram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Shared by log entries and signposts, so that lines from different threads do not mix on stderr;
// it also covers the append to the signpost file.
std::mutex g_stderrMutex;

std::string jsonEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 2);
    // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be negative
    // and pass the test for control characters below.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

const char* kindName(SignpostKind kind)
{
    switch (kind) {
    case SignpostKind::Event: return "event";
    case SignpostKind::Begin: return "begin";
    case SignpostKind::End: return "end";
    }
    return "event";
}

} // namespace

const char* levelName(Level level)
{
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Default: return "default";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
    }
    return "default";
}

std::int64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication, so that the product is computed in 64 bits whatever the
    // size of tv_sec: 5 s and 20 ns give 5000000020.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

// A character that quoting escapes: its code point and its length in UTF-8 (0: none).
struct Escaped {
    unsigned code = 0;
    std::size_t length = 0;
};

// The character at `i` when quoting escapes it: C0 controls (a tab only when `tabs`), DEL, C1 controls,
// and the line and paragraph separators and bidirectional controls (U+2028 to U+202E, U+2066 to
// U+2069), which start a line or turn text around in a terminal or an editor.
Escaped escapedAt(std::string_view text, std::size_t i, bool tabs)
{
    // Read as unsigned, so that the comparisons with 0x80 and above work where char is signed.
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned c = byte(i);
    if ((c < 0x20 && (tabs || c != '\t')) || c == 0x7f) return { c, 1 };
    // C1: 0xC2 0x80-0x9F.
    if (c == 0xc2 && i + 1 < text.size() && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) return { byte(i + 1), 2 };
    // U+2028-U+202E: 0xE2 0x80 0xA8-0xAE; U+2066-U+2069: 0xE2 0x81 0xA6-0xA9.
    if (c == 0xe2 && i + 2 < text.size()) {
        const unsigned second = byte(i + 1);
        const unsigned third = byte(i + 2);
        // The code point is rebuilt from the low six bits of the last two bytes: 0xE2 0x81 0xA6
        // gives 0x2000 + 0x40 + 0x26 = 0x2066.
        if ((second == 0x80 && third >= 0xa8 && third <= 0xae) || (second == 0x81 && third >= 0xa6 && third <= 0xa9))
            return { 0x2000 + ((second & 0x3f) << 6) + (third & 0x3f), 3 };
    }
    return {};
}

} // namespace

// Works in two passes: the first looks for a character that forces quoting, the second builds the
// quoted text. A backslash or a quote alone does not force it, so C:\dir stays as it is.
std::string printable(std::string_view text, Tabs tabs)
{
    const bool escapeTabs = tabs == Tabs::escaped;
    bool plain = true;
    for (std::size_t i = 0; i < text.size() && plain; ++i)
        plain = escapedAt(text, i, escapeTabs).length == 0;
    if (plain) return std::string(text);

    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Once the text is quoted, tabs are escaped whatever the caller chose: with Tabs::kept, a
        // tab alone stays, but a tab beside a newline becomes "\t".
        const Escaped escaped = escapedAt(text, i, true);
        char code[8];
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (escaped.length == 1) {
            std::snprintf(code, sizeof code, "\\x%02x", escaped.code);
            out += code;
        } else if (escaped.length > 1) {
            std::snprintf(code, sizeof code, "\\u%04x", escaped.code);
            out += code;
            // Skips the remaining bytes of the character; the loop itself steps over one.
            i += escaped.length - 1;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Walks the format once, taking the arguments in order. For example "%s %{public}s %ld" with "a",
// "b" and 7 gives "<private> b 7" when private arguments are not revealed.
std::string render(std::string_view format, const std::vector<Arg>& args, bool revealPrivate)
{
    std::string out;
    out.reserve(format.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A literal percent sign uses up no argument.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        enum class Mark { None, Public, Private } mark = Mark::None;
        if (j < format.size() && format[j] == '{') {
            const std::size_t close = format.find('}', j);
            if (close == std::string_view::npos) {
                // Without a closing brace the rest of the format is copied as it stands and
                // rendering ends.
                out += format.substr(i);
                break;
            }
            const std::string_view word = format.substr(j + 1, close - j - 1);
            // An unknown word in the braces counts as no mark, so the default privacy for the
            // argument applies.
            mark = word == "public" ? Mark::Public : word == "private" ? Mark::Private : Mark::None;
            j = close + 1;
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'z' || format[j] == 'h')) ++j;
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        const char conv = format[j];
        // A conversion that is not supported is copied as text and uses up no argument: in "%x
        // %ld" with 7, the 7 goes to "%ld".
        if (conv != 's' && conv != 'd' && conv != 'i' && conv != 'u' && conv != '@') {
            out += format.substr(i, j - i + 1);
            i = j;
            continue;
        }
        std::string value = "(null)";
        bool isString = true;
        if (next < args.size()) {
            // The type held by the argument decides how it is converted, not the letter in the
            // format: a number under "%s" is still written as a number.
            if (const auto* s = std::get_if<std::string>(&args[next])) {
                value = *s;
            } else {
                value = std::to_string(std::get<std::int64_t>(args[next]));
                isString = false;
            }
        }
        ++next;
        // Unmarked strings are private, unmarked numbers public.
        const bool isPrivate = mark == Mark::Private || (mark == Mark::None && isString && conv != 'd');
        out += (isPrivate && !revealPrivate) ? std::string("<private>") : isString ? printable(value) : value;
        i = j;
    }
    return out;
}

namespace {

// Loggers made with the same names share one LogName. The pointer stays valid as the map grows,
// because each name is allocated on its own and never erased.
const LogName* internName(std::string subsystem, std::string category)
{
    struct Names {
        std::mutex mutex;
        std::map<std::pair<std::string, std::string>, std::unique_ptr<LogName>> byName;
    };
    static auto* names = new Names; // never destroyed
    std::lock_guard lock(names->mutex);
    // The key is built from copies, so the parameters still hold their text when they are moved
    // into the new LogName below.
    auto& name = names->byName[{ subsystem, category }];
    if (!name) {
        name = std::make_unique<LogName>(LogName { std::move(subsystem), std::move(category) });
    }
    return name.get();
}

} // namespace

Logger::Logger(std::string subsystem, std::string category)
    : m_name(internName(std::move(subsystem), std::move(category)))
{
}

bool Logger::isEnabled(Level level) const
{
    if (g_captureCount.load(std::memory_order_relaxed) > 0) return true;
    const Config c = config();
    return !c.off && level >= c.threshold;
}

void Logger::write(Level level, std::string_view format, std::vector<Arg> args) const
{
    if (!isEnabled(level)) return;
    const Config c = config();
    // Tested again because isEnabled() is also true when only a capture wants the entry: a Debug
    // entry under the default threshold reaches the captures but not stderr or the journal.
    const bool toOutputs = !c.off && level >= c.threshold;
    Entry entry;
    entry.level = level;
    entry.message = render(format, args, c.revealPrivate);
    if (toOutputs) {
        {
            std::lock_guard lock(g_stderrMutex);
            std::fprintf(stderr, "[%s:%s] %s: %s\n", m_name->subsystem.c_str(), m_name->category.c_str(),
                levelName(level), entry.message.c_str());
        }
        toJournal(m_name->subsystem, m_name->category, level, entry.message);
    }
    if (g_captureCount.load(std::memory_order_relaxed) > 0) {
        entry.subsystem = m_name->subsystem;
        entry.category = m_name->category;
        entry.format = std::string(format);
        // The arguments may be moved only here, after render() has read them. Captures get them
        // unredacted, while the message they get is redacted as configured.
        entry.args = std::move(args);
        auto& list = captureList();
        std::lock_guard lock(list.mutex);
        for (auto* state : list.captures) {
            std::lock_guard l(state->mutex);
            state->entries.push_back(entry);
        }
    }
}

Signposter::Signposter(const Logger& logger)
    : m_name(logger.m_name)
{
}

bool Signposter::isEnabled() const
{
    if (g_captureCount.load(std::memory_order_relaxed) > 0) return true;
    const Config c = config();
    return c.signpostsToStderr || !c.signpostFile.empty();
}

// Counts up from 1 across all signposters of the process.
std::uint64_t Signposter::makeID()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

// Writes one JSON line to stderr or the signpost file, then gives the signpost to the captures.
// The time is taken before rendering and output, so their cost does not shift it.
void Signposter::write(SignpostKind kind, std::string_view name, std::uint64_t id, std::string_view format,
    std::vector<Arg> args) const
{
    if (!isEnabled()) return;
    const Config c = config();
    Signpost sp;
    sp.subsystem = m_name->subsystem;
    sp.category = m_name->category;
    sp.kind = kind;
    sp.name = std::string(name);
    sp.id = id;
    sp.timestampNs = monotonicNanoseconds();
    sp.format = std::string(format);
    sp.message = render(format, args, c.revealPrivate);

    if (c.signpostsToStderr || !c.signpostFile.empty()) {
        // Holds only the numbers and the kind, whose length is bounded (below 100 characters). The
        // names and the message can be of any length and are added as strings.
        char head[160];
        std::snprintf(head, sizeof head, "{\"kind\":\"%s\",\"id\":%llu,\"ts_ns\":%lld,\"pid\":%d,", kindName(kind),
            static_cast<unsigned long long>(id), static_cast<long long>(sp.timestampNs), static_cast<int>(getpid()));
        const std::string line = std::string(head) + "\"subsystem\":\"" + jsonEscape(sp.subsystem) + "\",\"category\":\""
            + jsonEscape(sp.category) + "\",\"name\":\"" + jsonEscape(sp.name) + "\",\"message\":\""
            + jsonEscape(sp.message) + "\"}\n";
        std::lock_guard lock(g_stderrMutex);
        if (c.signpostsToStderr) {
            // The file is opened for appending and closed again for each signpost, so a finished
            // line is not left in a buffer. If it cannot be opened, the line is dropped and the
            // captures still get the signpost.
            std::fputs(line.c_str(), stderr);
        } else if (FILE* f = std::fopen(c.signpostFile.c_str(), "ae")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
    if (g_captureCount.load(std::memory_order_relaxed) > 0) {
        auto& list = captureList();
        std::lock_guard lock(list.mutex);
        for (auto* state : list.captures) {
            std::lock_guard l(state->mutex);
            state->signposts.push_back(sp);
        }
    }
}

LogCapture::LogCapture()
    : m_state(std::make_shared<State>())
{
    auto& list = captureList();
    std::lock_guard lock(list.mutex);
    list.captures.push_back(m_state.get());
    g_captureCount.fetch_add(1);
}

// Leaves the list under its mutex before the state is released: a writer in the middle of its walk
// finishes first, and later ones no longer find the pointer.
LogCapture::~LogCapture()
{
    auto& list = captureList();
    std::lock_guard lock(list.mutex);
    list.captures.erase(std::remove(list.captures.begin(), list.captures.end(), m_state.get()), list.captures.end());
    g_captureCount.fetch_sub(1);
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// logging.
std::vector<Entry> LogCapture::entries() const
{
    std::lock_guard l(m_state->mutex);
    return m_state->entries;
}

std::vector<Signpost> LogCapture::signposts() const
{
    std::lock_guard l(m_state->mutex);
    return m_state->signposts;
}

// Searches the rendered messages, so the text of a private argument is found only when private
// arguments are revealed.
bool LogCapture::contains(std::string_view text) const
{
    std::lock_guard l(m_state->mutex);
    return std::any_of(m_state->entries.begin(), m_state->entries.end(),
        [&](const Entry& e) { return e.message.find(text) != std::string::npos; });
}

void LogCapture::clear()
{
    std::lock_guard l(m_state->mutex);
    m_state->entries.clear();
    m_state->signposts.clear();
}

// Replaces the settings under the mutex that config() reads them with. A write that already has
// its copy finishes with the old ones. Setting the flag keeps a later first use from loading them
// again.
void reloadConfiguration()
{
    std::lock_guard lock(g_configMutex);
    storedConfig() = loadConfig();
    g_configLoaded.store(true, std::memory_order_release);
}

} // namespace lodrin::log
