// The tessary program. A second start hands its request to the instance of the session that runs and
// ends without loading the window system's libraries, as does a start whose command line is not
// understood; only a start that goes on as the session's instance (or answers launchers' dock-menu
// question) loads the application's module (AppModule.cpp), which lies beside the program, or in
// lib/tessary beside its bin folder once installed.
#include "SecondStart.h"

#include "lodrin/events/LaunchRequest.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

using AppMain = int (*)(int, char**);

int runApplication(int argc, char** argv)
{
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString name = QStringLiteral("tessary-app.so");
    QString error;
    for (const QString& path :
        { folder + QLatin1Char('/') + name, folder + QStringLiteral("/../lib/tessary/") + name }) {
        if (!QFileInfo::exists(path)) continue;
        void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!module) {
            error = QString::fromLocal8Bit(::dlerror());
            break;
        }
        if (auto entry = reinterpret_cast<AppMain>(::dlsym(module, "tessary_app_main"))) return entry(argc, argv);
        error = path + QStringLiteral(": no application entry");
        break;
    }
    if (error.isEmpty()) error = QStringLiteral("the application module ") + name + QStringLiteral(" is missing");
    tessary::printStartError(error);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Launchers ask for the dock menu's data: answered by the application's module, without starting it.
    const bool dockMenu = argc == 2 && std::strcmp(argv[1], "--dock-menu-json") == 0;
    if (!dockMenu) {
        if (tessary::startRefusal()) return 0;
        // A second start hands its request to the instance that runs before it loads anything of the
        // window's or connects to the display; a command line that is not understood ends here too, and
        // so does a first start whose system root holds no application.
        const QString activationToken = lodrin::events::LaunchRequest::environmentActivationToken();
        std::optional<int> status = tessary::forwardBeforeLaunch(argc, argv, activationToken);
        if (!status) status = tessary::refuseRootWithoutApplication();
        if (status) {
            // Ends here, without the library teardown at exit: with no application object, the bus
            // library's thread can still be winding down while the type registry is destroyed, and its
            // warnings would follow the one line a refused request prints.
            std::fflush(nullptr);
            std::_Exit(*status);
        }
    }
    return runApplication(argc, argv);
}
