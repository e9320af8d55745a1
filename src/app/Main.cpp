#include "app/CommandLine.h"
#include "app/Shell.h"

int main(int argc, char** argv)
{
    // A command (impactbench run ..., list, sweep) works without a window; without one the bench opens
    // its window and runs until it is closed.
    if (argc > 1)
        return RunCommandLine(argc, argv);
    return RunShell();
}
