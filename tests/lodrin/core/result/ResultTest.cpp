// Errors with their causes, results, and the soft contract check.
#include "lodrin/core/result/Result.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/result/Assert.h"

#include <gtest/gtest.h>

#include <QStringList>

using lodrin::Error;
using lodrin::Result;

namespace {

// Both returns convert implicitly: the Error becomes a failed Result<int>, the plain int a
// successful one. The nested Error gives the tests a chain of two to check.
Result<int> parse(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) return Error("parse", 1, "not a number: " + text, Error("input", 7, "typed by hand"));
    return value;
}

// Answers -1 for a negative index instead of reading outside the list.
int at(const QList<int>& list, int index)
{
    // The second macro argument is the statement that runs when the condition is false. With two
    // elements and index 5 the function returns -1 before list.at(5) is reached.
    LODRIN_ASSERT(index >= 0 && index < list.size(), return -1);
    return list.at(index);
}

} // namespace

TEST(Result, HoldsAValueOrAnErrorWithItsCauses)
{
    const Result<int> good = parse("42");
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value(), 42);
    EXPECT_EQ(good.valueOr(0), 42);

    const Result<int> bad = parse("x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.valueOr(-1), -1);
    EXPECT_EQ(bad.error().domain(), "parse");
    EXPECT_EQ(bad.error().code(), 1);
    ASSERT_TRUE(bad.error().cause());
    EXPECT_EQ(bad.error().cause()->code(), 7);
    EXPECT_EQ(bad.error().description(), "parse 1: not a number: x; caused by input 7: typed by hand");
    // Two separate calls build equal errors, so == compares contents and not identity.
    EXPECT_EQ(bad.error(), parse("x").error());
    EXPECT_FALSE(bad.error() == Error("parse", 1, "not a number: x")); // the cause counts

    // A default-constructed Result<void> is the success, as there is no value to hand over.
    const Result<void> done;
    EXPECT_TRUE(done);
    const Result<void> failed = Error("io", 2, "no space");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "no space");
}

TEST(Assert, ABrokenContractIsLoggedWithItsPlaceAndTakesItsAction)
{
    // The capture has to exist before the first call, or its empty entries would prove nothing.
    lodrin::log::LogCapture capture;
    EXPECT_EQ(at({ 1, 2 }, 1), 2);
    EXPECT_TRUE(capture.entries().empty());

    EXPECT_EQ(at({ 1, 2 }, 5), -1);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries.front();
    EXPECT_EQ(entry.level, lodrin::log::Level::Fault);
    // The entry quotes the condition's source text, so rewording the condition in at() means
    // changing this string too.
    EXPECT_NE(entry.message.find("index >= 0 && index < list.size()"), std::string::npos);
    EXPECT_NE(entry.message.find("ResultTest.cpp:"), std::string::npos);
}
