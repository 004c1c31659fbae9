// A program that quits while a scan on the global queues is still logging: main returns with the
// application object, as when the user quits, while the scan writes through a logger of its own,
// declared the usual way, as a function-local static first used by the scan. With "serial" the scan
// runs on a serial queue that is never destroyed. With "relay" each of the scan's closures hands a
// write to a second serial queue and waits for it, as an index's writes wait for the one before: a
// write that never runs keeps the program from ending.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
    const bool relay = argc > 1 && std::string_view(argv[1]) == "relay";
    if (relay) {
        // The writer's worker starts first, so it is finished first when the application goes, while
        // the scan still hands it writes. Twenty times over, each with an application object of its own.
        static auto* writer = new lodrin::dispatch::SerialQueue("quit-during-scan writer");
        static auto* scan = new lodrin::dispatch::SerialQueue("quit-during-scan");
        for (int round = 0; round < 20; ++round) {
            QCoreApplication app(argc, argv);
            writer->async([] {});
            scanning = false;
            for (int item = 0; item < 100; ++item) {
                scan->async([] {
                    auto mutex = std::make_shared<std::mutex>();
                    auto written = std::make_shared<std::condition_variable>();
                    auto done = std::make_shared<bool>(false);
                    writer->async([=] {
                        std::lock_guard lock(*mutex);
                        *done = true;
                        written->notify_all();
                    });
                    scanning = true;
                    std::unique_lock lock(*mutex);
                    written->wait(lock, [&] { return *done; });
                });
            }
            while (!scanning) {
                std::this_thread::yield();
            }
        }
        return 0;
    }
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
