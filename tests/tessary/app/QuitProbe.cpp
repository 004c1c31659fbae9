// A process that ends the way Tessary does: its quit requests, termination signals included, go
// through the quit controller. With "--transaction" a pane holds an open transaction.
//
// Prints "ready" once it runs its event loop; the controller's log lines go to stderr.
#include "tessary/app/navigation/AppQuitMonitor.h"
#include "tessary/app/navigation/QuitController.h"
#include "tessary/diagnostics/Analytics.h"

#include "lodrin/ui/Termination.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    tessary::Analytics::shared();

    tessary::AppQuitMonitor monitor(QStringLiteral("com.kelvane.pravell.quitprobe"));
    if (argc > 1 && std::strcmp(argv[1], "--transaction") == 0)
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
