#include "app/Shell.h"

int main(int argc, char** argv)
{
    // No arguments are read: the bench opens its window and runs until it is closed.
    return RunShell();
}
