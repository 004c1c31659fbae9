/*
 * Writes through the shared application log while a LogCapture is alive and inspects the recorded
 * entries and signposts. A message with text becomes the sole argument of a fixed format, while an
 * empty one switches to a format that names the place of the call. The interval tests follow the
 * function returned by beginInterval, whose effect depends on whether signposts are enabled when
 * it is called and whether the interval has already ended.
 */
#include "tessary/panes/shared/AppLog.h"

#include <gtest/gtest.h>

using lodrin::log::Level;
using lodrin::log::LogCapture;
using lodrin::log::SignpostKind;
using tessary::AppLog;
using tessary::SignpostType;

namespace {
// A function of its own gives the empty message a known caller name to look for.
void markOperation()
{
    AppLog::shared().log("");
}
} // namespace

TEST(AppLog, EntriesUseTheMessageFormatOrTheLocationFallback)
{
    LogCapture capture;
    AppLog::shared().error("plain");
    AppLog::shared().info(" "); // a blank is not empty
    markOperation();
    AppLog::shared().infoPrivate("file:///secret");
    AppLog::shared().infoPrivate("");

    const auto e = capture.entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].subsystem, "com.kelvane.pravell");
    EXPECT_EQ(e[0].category, "app");
    EXPECT_EQ(e[0].level, Level::Error);
    // The text is passed as an argument and never used as the format, so percent signs in a
    // message have no special meaning.
    EXPECT_EQ(e[0].format, "%{public}s");
    EXPECT_EQ(e[0].message, "plain");
    EXPECT_EQ(e[1].format, "%{public}s");
    EXPECT_EQ(e[1].message, " ");

    EXPECT_EQ(e[2].level, Level::Default);
    EXPECT_EQ(e[2].format, "%{public}s:%ld %{public}s %{public}s");
    // The arguments are the file, the line, the function and the message, which stays present
    // though empty.
    ASSERT_EQ(e[2].args.size(), 4u);
    EXPECT_NE(std::get<std::string>(e[2].args[0]).find("AppLogTest.cpp"), std::string::npos);
    EXPECT_GT(std::get<std::int64_t>(e[2].args[1]), 0);
    EXPECT_NE(std::get<std::string>(e[2].args[2]).find("markOperation"), std::string::npos);
    EXPECT_EQ(std::get<std::string>(e[2].args[3]), "");

    EXPECT_EQ(e[3].level, Level::Info);
    EXPECT_EQ(e[3].format, "%{private}s");
    // The rendered message must not reveal a private argument.
    EXPECT_EQ(e[3].message.find("secret"), std::string::npos);
    // In the private fallback only the message is marked private; the location parts carry no
    // marking.
    EXPECT_EQ(e[4].format, "%s:%ld %s %{private}s");
}

TEST(AppLog, IntervalEndedTwiceWritesTheErrorForm)
{
    LogCapture capture;
    auto end = AppLog::shared().beginInterval(SignpostType::prefPaneLaunch, "Instantiate begin for Pane.");
    end("done");
    end("again");
    AppLog::shared().event(SignpostType::appLaunch, "initial setup");

    const auto s = capture.signposts();
    // Four signposts: the begin, its end, the error form from the second call and the separate
    // event.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].kind, SignpostKind::Begin);
    EXPECT_EQ(s[0].name, "PrefPaneLaunch");
    EXPECT_EQ(s[1].kind, SignpostKind::End);
    EXPECT_EQ(s[1].message, "done");
    // The shared id is what pairs an end with its begin.
    EXPECT_EQ(s[1].id, s[0].id);
    // The text of the second call, "again", is replaced by the error.
    EXPECT_EQ(s[2].message, "[Error] Interval already ended");
    EXPECT_EQ(s[3].kind, SignpostKind::Event);
    EXPECT_EQ(s[3].name, "AppLaunch");
}

TEST(AppLog, IntervalWithSignpostsDisabledWritesNothing)
{
    AppLog::IntervalEnd end;
    {
        // Without a capture or LODRIN_SIGNPOSTS, signposts are disabled.
        end = AppLog::shared().beginInterval(SignpostType::search, "Search query start.");
    }
    // A callable function is returned even while signposts are disabled, so callers need no check
    // before ending.
    ASSERT_TRUE(end);
    end("finished"); // must not crash; nothing to observe while disabled
    LogCapture capture;
    end("late"); // now enabled: the interval is still open, so this is its normal end
    const auto s = capture.signposts();
    // Neither the begin nor "finished" is written later on, so the late end stands alone.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].message, "late");
}
