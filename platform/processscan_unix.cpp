#include "processscan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace platform {
namespace {

// The file name of a process's executable, from the target of its /proc "exe" link. The
// kernel appends " (deleted)" when that file was removed or replaced after the start (an
// update that rewrote the program); the process still runs that program, so it counts.
bool executableName(const char *pidText, std::string *name)
{
    const std::string linkPath = std::string("/proc/") + pidText + "/exe";
    char target[4096];
    const ssize_t length = ::readlink(linkPath.c_str(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return false;
    std::string path(target, size_t(length));
    static const std::string deleted(" (deleted)");
    if (path.size() >= deleted.size()
        && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

// The real user id from the "Uid:" line of /proc/<pid>/status.
bool realUid(const char *pidText, unsigned int *uid)
{
    const std::string statusPath = std::string("/proc/") + pidText + "/status";
    FILE *status = std::fopen(statusPath.c_str(), "re");
    if (!status)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, status)) {
        unsigned long value = 0;
        if (std::sscanf(line, "Uid: %lu", &value) == 1) {
            *uid = static_cast<unsigned int>(value);
            found = true;
            break;
        }
    }
    std::fclose(status);
    return found;
}

// A /proc entry that names a process: digits only, no sign, no leading zero.
bool pidOf(const char *name, long long *pid)
{
    if (name[0] < '1' || name[0] > '9')
        return false;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    errno = 0;
    const long long value = std::strtoll(name, nullptr, 10);
    if (errno != 0)
        return false;
    *pid = value;
    return true;
}

} // namespace

std::vector<ProcessEntry> findProcessesByExeName(const std::string &exeName)
{
    std::vector<ProcessEntry> found;
    if (exeName.empty())
        return found;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        ProcessEntry process;
        if (!pidOf(entry->d_name, &process.pid) || process.pid == 0)
            continue;
        std::string name;
        if (!executableName(entry->d_name, &name) || name != exeName)
            continue;
        if (!realUid(entry->d_name, &process.uid))
            continue;
        found.push_back(process);
    }
    ::closedir(proc);
    return found;
}

} // namespace platform
