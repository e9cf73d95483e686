// The entry point: the whole start-up, event loop and teardown live in the application library.
#include "vantu/qt/app/run_application.h"

int main(int argc, char* argv[])
{
    return RunApplication(argc, argv);
}
