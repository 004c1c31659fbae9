/*
 * Tests how log text is rendered, captured and written out as signposts. The first two tests pass
 * a format and typed arguments straight to the renderer, first for what is hidden and then for how
 * control characters are escaped. The capture test sends entries through a logger and reads them
 * back with level, format, raw arguments and finished message. The signpost test goes through
 * process-wide state: an environment variable that takes effect when the configuration is
 * reloaded, so each change of the variable is followed by a reload.
 */
#include "lodrin/core/log/Log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>

using namespace lodrin::log;

TEST(LogRender, PrivacyOfPlaceholders)
{
    struct Case {
        const char* format;
        std::vector<Arg> args;
        bool reveal;
        const char* expected;
    };
    // An argument shows only if its placeholder says public or the caller asks to reveal. The
    // remaining rows fix the edges: "%%" gives one percent sign, a placeholder with no argument
    // left gives "(null)", and text without placeholders passes unchanged.
    const std::vector<Case> cases = {
        {"%{public}s", {std::string("hello")}, false, "hello"},
        {"%{private}s", {std::string("secret")}, false, "<private>"},
        {"%{private}s", {std::string("secret")}, true, "secret"},
        {"%s", {std::string("plain")}, false, "<private>"},  // unmarked strings are private
        {"%{public}s:%ld %{public}s", {std::string("f.cpp"), std::int64_t(-12), std::string("op()")}, false,
            "f.cpp:-12 op()"},
        {"100%% %{public}s", {std::string("done")}, false, "100% done"},
        {"%{public}s %{public}s", {std::string("one")}, false, "one (null)"},
        {"[Error] Interval already ended", {}, false, "[Error] Interval already ended"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render(c.format, c.args, c.reveal), c.expected) << c.format;
    }
}

// A value from outside never starts a line of its own nor reaches a terminal as a control: one with a
// control character (a tab alone does neither) is quoted, with it escaped; any other is written as it is.
TEST(LogRender, ValuesWithControlCharactersAreQuotedOnOneLine)
{
    // Quoting also escapes backslashes and double quotes, so a quoted value can be read back
    // without doubt, while the first row keeps both as they are because nothing in it forces
    // quotes. The row with a NUL passes its length, 5, since a plain C string would end after
    // "nul". The last row holds the characters just outside U+2028 to U+202E and U+2066 to U+2069.
    const struct {
        std::string value;
        const char* expected;
    } cases[] = {
        { "com.a \\ \"b\"\t\u00e9", "com.a \\ \"b\"\t\u00e9" },
        { "org.nope\n[com.kelvane.pravell:app] error: forged",
            "\"org.nope\\n[com.kelvane.pravell:app] error: forged\"" },
        { "a\r\tb\x1b[31mred\x7f", "\"a\\r\\tb\\x1b[31mred\\x7f\"" },
        { "csi\u009b2J \\ \"q\"", "\"csi\\u009b2J \\\\ \\\"q\\\"\"" },
        { std::string("nul\0x", 5), "\"nul\\x00x\"" },
        // Separators that start a line, and controls that turn the text around.
        { "a\u2028b\u2029c", "\"a\\u2028b\\u2029c\"" },
        { "txt\u202e\u202agpj.exe \u2066\u2067\u2068\u2069",
            "\"txt\\u202e\\u202agpj.exe \\u2066\\u2067\\u2068\\u2069\"" },
        // Their neighbours are text.
        { "\u2027\u202f\u2065\u206a", "\u2027\u202f\u2065\u206a" },
    };
    // Both ways for a value to become visible, public and private but revealed, must give the same
    // escaping.
    for (const auto& c : cases) {
        EXPECT_EQ(render("requested %{public}s", { c.value }, false), std::string("requested ") + c.expected);
        EXPECT_EQ(render("%{private}s", { c.value }, true), c.expected);
    }
    // A hidden value is replaced as a whole, so its newline does not bring quotes around the
    // marker.
    EXPECT_EQ(render("%{private}s", { std::string("a\nb") }, false), "<private>");
    // One field of a tab-separated line has its tabs escaped too.
    EXPECT_EQ(printable("a\tb", Tabs::escaped), "\"a\\tb\"");
    EXPECT_EQ(printable("ab", Tabs::escaped), "ab");
}

TEST(LogCapture, SeesEntriesOfEveryLevelWithTheirFormat)
{
    Logger logger("com.example.test", "unit");
    // The logger exists before the capture, so capturing must not depend on the order in which
    // they are made.
    LogCapture capture;
    logger.debug("d");
    logger.write(Level::Info, "%{private}s", {std::string("p")});
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, Level::Debug);
    EXPECT_EQ(entries[0].subsystem, "com.example.test");
    EXPECT_EQ(entries[1].format, "%{private}s");
    // The captured argument keeps the raw text "p" although the message built from it is redacted,
    // so captured entries can hold private values.
    EXPECT_EQ(std::get<std::string>(entries[1].args[0]), "p");
    EXPECT_EQ(entries[1].message, "<private>");
}

TEST(LogSignposts, WrittenAsJsonLinesWithMonotonicTimes)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("signposts.jsonl");
    // The variable has to be set before the reload, which is what makes the signposter below
    // report itself enabled.
    setenv("LODRIN_SIGNPOSTS", file.toLocal8Bit().constData(), 1);
    reloadConfiguration();
    Logger logger("com.example.test", "app");
    Signposter sp(logger);
    ASSERT_TRUE(sp.isEnabled());
    const auto id = Signposter::makeID();
    // The quotes inside the message would break the JSON line if they were written unescaped.
    sp.write(SignpostKind::Begin, "PrefPaneLaunch", id, "%{public}s", {std::string("start \"x\"")});
    sp.write(SignpostKind::End, "PrefPaneLaunch", id, "%{public}s", {std::string("end")});
    // Switching off must reach a signposter that already exists, not just ones made later.
    unsetenv("LODRIN_SIGNPOSTS");
    reloadConfiguration();
    EXPECT_FALSE(sp.isEnabled());

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Trimming removes the final newline, which would otherwise give a third, empty element.
    const auto lines = f.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const auto begin = QJsonDocument::fromJson(lines[0]).object();
    const auto end = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(begin["kind"].toString(), "begin");
    EXPECT_EQ(begin["name"].toString(), "PrefPaneLaunch");
    EXPECT_EQ(begin["message"].toString(), "start \"x\"");
    EXPECT_EQ(end["kind"].toString(), "end");
    EXPECT_EQ(begin["id"].toInteger(), end["id"].toInteger());
    // Two readings of the clock may be equal, so the end is only required not to come before the
    // begin.
    EXPECT_LE(begin["ts_ns"].toInteger(), end["ts_ns"].toInteger());
}
