/*
 * Turns the recorded results of the WOW64 look-ups into one yes-or-no answer for the process.
 */
#include "wow64.h"

namespace platform {

bool isWow64(const Wow64Probe &probe)
{
    if (probe.hasIsWow64Process2)
        return probe.isWow64Process2Succeeded && probe.processMachine != 0;
    if (probe.hasIsWow64Process)
        return probe.isWow64ProcessFlag;
    return false;
}

} // namespace platform
