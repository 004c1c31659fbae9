// A program that quits while a scan on the global queues is still logging: main returns with the
// application object, as when the user quits, while the scan writes through a logger of its own,
// declared the usual way, as a function-local static first used by the scan. With "serial" the scan
// runs on a serial queue that is never destroyed.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

namespace {

const lodrin::log::Logger& scanLogger()
{
    static const lodrin::log::Logger logger("org.lodrin.tests.dispatch", "quit-during-scan");
    return logger;
}

std::atomic<bool> scanning = false;

} // namespace

int main(int argc, char** argv)
{
    // "serial": the scan runs as a hundred closures on a serial queue of an object that lives for the
    // whole process, and is never destroyed.
    const bool serial = argc > 1 && std::string_view(argv[1]) == "serial";
    {
        QCoreApplication app(argc, argv);
        if (serial) {
            static auto* queue = new lodrin::dispatch::SerialQueue("quit-during-scan");
            for (std::int64_t item = 0; item < 100; ++item) {
                queue->async([item] {
                    scanLogger().write(lodrin::log::Level::Info, "scanned item %ld", { item });
                    scanning = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the work of one item
                });
            }
        } else {
            lodrin::dispatch::globalAsync(lodrin::dispatch::Priority::Utility, [] {
                for (std::int64_t item = 0; item < 100; ++item) {
                    scanLogger().write(lodrin::log::Level::Info, "scanned item %ld", { item });
                    scanning = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the work of one item
                }
            });
        }
        while (!scanning) {
            std::this_thread::yield();
        }
    }
    scanLogger().write(lodrin::log::Level::Info, "application object gone", {});
    return 0;
}
