#pragma once

#include <QString>

namespace platform {

// What the two run-time look-ups of the WOW64 test found. On Linux neither exists.
struct Wow64Probe
{
    bool hasIsWow64Process2 = false;
    bool isWow64Process2Succeeded = false;
    unsigned short processMachine = 0; // the process machine IsWow64Process2 reported
    bool hasIsWow64Process = false;
    bool isWow64ProcessFlag = false;   // the flag IsWow64Process filled in
};

// The newer call decides when it exists (success and a non-zero process machine); only
// without it does the older call's flag count; with neither the process is not WOW64.
bool isWow64(const Wow64Probe &probe);

// Runs the look-ups for the current process.
Wow64Probe probeWow64();

// The folder programs are installed under, for a process that is or is not WOW64.
QString programFilesDir(bool wow64);

} // namespace platform
