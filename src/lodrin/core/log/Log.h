#pragma once
// Lodrin's unified log: loggers with a subsystem and a category, levels, public and private
// arguments, and signposts (events and intervals with monotonic timestamps).
//
// Entries go to stderr and, where the process runs under systemd, to the journal. Which levels are
// written is set by LODRIN_LOG_LEVEL ("debug", "info", "default", "error", "off"; "default" when
// unset). Private arguments are shown as "<private>" unless LODRIN_LOG_PRIVATE=1.
//
// Signposts are written only while they are enabled: when LODRIN_SIGNPOSTS names a file (one JSON
// object per line, for benchmarks), is "stderr", or while a LogCapture is installed.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lodrin::log {

enum class Level { Debug = 0, Info = 1, Default = 2, Error = 3, Fault = 4 };

const char* levelName(Level level);

// One format argument: a string or a signed integer. Its privacy comes from the format's
// placeholder ("%{public}s", "%{private}s"; an unmarked "%s" is private, an unmarked "%ld" public).
using Arg = std::variant<std::string, std::int64_t>;

struct Entry {
    std::string subsystem;
    std::string category;
    Level level = Level::Default;
    std::string format;       // the format as the caller gave it
    std::vector<Arg> args;    // the arguments, unredacted (only captures in tests see them)
    std::string message;      // the rendered message, private arguments redacted as configured
};

enum class SignpostKind { Event, Begin, End };

struct Signpost {
    std::string subsystem;
    std::string category;
    SignpostKind kind = SignpostKind::Event;
    std::string name;
    std::uint64_t id = 0;
    std::int64_t timestampNs = 0;  // CLOCK_MONOTONIC
    std::string format;
    std::string message;
};

// Text from outside as one line: unchanged when it holds no control character, else in double quotes
// with "\\", "\"" and its control characters escaped ("\n", "\r", "\t", "\x1b", "\u009b", "\u202e").
// Control characters are C0, DEL, C1, the line and paragraph separators U+2028 and U+2029 and the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069. A tab starts no line and commands no
// terminal: alone it leaves the text as it is (messages of the application's own indent with one),
// unless the text is one field of a tab-separated line (Tabs::escaped). UTF-8.
enum class Tabs { kept, escaped };
std::string printable(std::string_view text, Tabs tabs = Tabs::kept);

// Renders a format with its arguments. Supported placeholders: %s, %{public}s, %{private}s,
// %ld, %d, %lld, %{public}ld, %%. Missing arguments render as "(null)"; surplus are ignored. A string
// argument is rendered printable(): no argument starts a new line or reaches a terminal as a control.
std::string render(std::string_view format, const std::vector<Arg>& args, bool revealPrivate);

// The names of a logger. One copy per distinct pair, kept for the life of the process.
struct LogName {
    std::string subsystem;
    std::string category;
};

// A logger is a handle to its names, which are never freed: its destruction frees nothing, so a
// logger declared as a function-local static still works for threads that log while the process
// exits (a worker pool ended after the statics, a detached thread).
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return m_name->subsystem; }
    const std::string& category() const { return m_name->category; }

    bool isEnabled(Level level) const;
    // Writes one entry if its level is enabled; the arguments are not looked at otherwise.
    void write(Level level, std::string_view format, std::vector<Arg> args = {}) const;

    void debug(std::string_view message) const { write(Level::Debug, "%{public}s", {std::string(message)}); }
    void info(std::string_view message) const { write(Level::Info, "%{public}s", {std::string(message)}); }
    void notice(std::string_view message) const { write(Level::Default, "%{public}s", {std::string(message)}); }
    void error(std::string_view message) const { write(Level::Error, "%{public}s", {std::string(message)}); }

private:
    friend class Signposter;
    const LogName* m_name;
};

// Signposts on a logger's subsystem and category.
class Signposter {
public:
    explicit Signposter(const Logger& logger);

    bool isEnabled() const;
    // The identifier for signposts of which at most one is in flight per name.
    static constexpr std::uint64_t exclusiveID = 0xEEEEB0B5B2B2EEEEull;
    // A fresh identifier, unique in this process.
    static std::uint64_t makeID();

    void write(SignpostKind kind, std::string_view name, std::uint64_t id, std::string_view format,
        std::vector<Arg> args = {}) const;

private:
    const LogName* m_name;
};

// Monotonic time in nanoseconds, the time base of signposts.
std::int64_t monotonicNanoseconds();

// Installs an observer of every entry and signpost for as long as it lives, and enables every
// level and signposts meanwhile. Meant for tests; thread-safe.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const;
    std::vector<Signpost> signposts() const;
    // Messages of the entries whose message contains the text.
    bool contains(std::string_view text) const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Re-reads LODRIN_LOG_LEVEL, LODRIN_LOG_PRIVATE and LODRIN_SIGNPOSTS (they are read once at first use).
void reloadConfiguration();

} // namespace lodrin::log
