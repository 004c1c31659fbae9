#include "tessary/app/VelvixApp.h"

int main(int argc, char** argv)
{
    tessary::VelvixApp::main(argc, argv);
    return 0;
}
