#pragma once

#include "processscan.h"

#include <QString>

namespace platform {

// The program that ends processes by executable name ("taskkill" with "/F" "/IM" name):
// the one beside the running executable when it is there, else the name alone, which is
// then looked up in PATH when started.
QString processKillerProgram();

} // namespace platform
