// Prints the program that the installer would start to end running copies of the product,
// as seen from wherever this helper (or a copy of it) lies.
#include "processes.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(platform::processKillerProgram()));
    return 0;
}
