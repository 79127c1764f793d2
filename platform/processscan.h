#pragma once

// Finding running programs by the name of their executable file, without the toolkit: the
// taskkill stand-in, started once for each name on every pass of the installer's stop loop,
// loads no more than it needs.
#include <string>
#include <vector>

namespace platform {

// A process found by the name of its executable file.
struct ProcessEntry
{
    long long pid = 0;
    // The real user id the process runs under.
    unsigned int uid = 0;
};

// Every process whose executable file is named exactly exeName (the file name without its
// folder, in the file system's encoding; letter case counts). The name is that of the file
// the process was started from, so a name longer than the kernel's 15-byte task name still
// matches. Process 0 never counts; a process whose entry cannot be read (it ended meanwhile,
// or belongs to another user and is hidden from this one) is skipped; a scan that cannot be
// made finds nothing.
std::vector<ProcessEntry> findProcessesByExeName(const std::string &exeName);

} // namespace platform
