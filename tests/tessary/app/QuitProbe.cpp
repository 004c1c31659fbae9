// A process that ends the way Tessary does: its quit requests, termination signals included, go
// through the quit controller. With "--transaction" a pane holds an open transaction. With
// "--signal-before-handler" it sends itself SIGTERM, which its event processing reads, before the
// controller takes termination signals, and before its event loop runs.
//
// Prints "ready" once it runs its event loop; the controller's log lines go to stderr.
#include "tessary/app/navigation/AppQuitMonitor.h"
#include "tessary/app/navigation/QuitController.h"
#include "tessary/diagnostics/Analytics.h"

#include "lodrin/ui/Termination.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    tessary::Analytics::shared();

    const auto given = [&](const char* option) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], option) == 0) return true;
        }
        return false;
    };
    if (given("--signal-before-handler")) {
        lodrin::ui::quitOnTerminationSignals();
        ::raise(SIGTERM);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    tessary::AppQuitMonitor monitor(QStringLiteral("com.kelvane.pravell.quitprobe"));
    if (given("--transaction"))
        monitor.addTransaction(QStringLiteral("com.test.busy"), QStringLiteral("Saving"), QStringLiteral("writing"));
    tessary::QuitController controller(monitor);
    controller.watchApplication();
    lodrin::ui::quitOnTerminationSignals();

    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int status = QApplication::exec();
    std::printf("ended\n");
    return status;
}
