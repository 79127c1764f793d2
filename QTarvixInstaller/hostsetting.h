#pragma once

#include <QString>

// An outside host ("host" or "host:port"): the environment variable when it holds
// something, else the host built in by CMake.
QString hostSetting(const char *variable, const char *builtIn);
