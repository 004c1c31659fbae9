// The extension of the accessibility bus asked for before the application object exists, and what it
// says when accessibility becomes active with no bridge where it was made to find one (as under another
// Qt version). Its own main: the extension is asked for before the application object is made.
#include "lodrin/core/log/Log.h"
#include "lodrin/ui/AccessibilityBus.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

long bridgeNotFound(const lodrin::log::LogCapture& log)
{
    const auto entries = log.entries();
    return std::count_if(entries.begin(), entries.end(), [](const lodrin::log::Entry& entry) {
        return entry.message.find("has no object at /org/a11y/atspi/accessible") != std::string::npos;
    });
}

// Lets everything posted so far run.
void settle()
{
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&done] { done = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }));
}

} // namespace

TEST(AccessibilityBus, AskedForBeforeTheApplicationSaysOnceThatTheBridgeIsNotWhereItWasMadeFor)
{
    lodrin::log::LogCapture log;
    // As the bridge tells that accessibility became active; there is no bridge here.
    QAccessible::setActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&log] { return bridgeNotFound(log) > 0; })) << "nothing said of the missing bridge";
    const std::string said = log.entries().front().message;
    EXPECT_NE(said.find("Qt 6.4"), std::string::npos) << said;
    EXPECT_NE(said.find(qVersion()), std::string::npos) << said;
    // Active again (a reader restarted): said once.
    QAccessible::setActive(false);
    QAccessible::setActive(true);
    settle();
    EXPECT_EQ(bridgeNotFound(log), 1);
}

int main(int argc, char** argv)
{
    lodrin::ui::extendAccessibilityBus();
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
