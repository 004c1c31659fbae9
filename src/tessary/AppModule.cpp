// The application's module, which the tessary program (main.cpp) loads once it goes on as the
// session's instance: its one entry runs the application.
#include "tessary/app/dock/DockMenuDataProvider.h"
#include "tessary/app/shell/VelvixApp.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) int tessary_app_main(int argc, char** argv)
{
    // Launchers ask for the dock menu's data: answered at once, without the application.
    if (argc == 2 && std::strcmp(argv[1], "--dock-menu-json") == 0) return tessary::DockMenuDataProvider::printJson();
    return tessary::VelvixApp::main(argc, argv);
}
