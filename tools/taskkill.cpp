// Ends running programs by the name of their executable file, for the installer that stops
// running copies of the product before it overwrites them:
//   taskkill /F /IM <name>
// Every process of the calling user whose executable file is named exactly <name> gets
// SIGKILL; this program never ends itself. Exit code 0 when at least one process was ended,
// 128 when none was found, 1 with a usage line for anything but these three arguments.
#include "processscan.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kEnded = 0;
constexpr int kUsage = 1;
constexpr int kNotFound = 128;

// How long to wait for the ended processes to be gone, so that a caller who looks again
// right after this program returns does not find them still exiting.
constexpr int kGoneWaitMs = 2000;

bool anyStillRunning(const std::string &name, const std::vector<long long> &ended)
{
    for (const platform::ProcessEntry &process : platform::findProcessesByExeName(name)) {
        if (std::find(ended.begin(), ended.end(), process.pid) != ended.end())
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || std::strcmp(argv[1], "/F") != 0 || std::strcmp(argv[2], "/IM") != 0
        || argv[3][0] == '\0') {
        std::fprintf(stderr, "usage: taskkill /F /IM <executable file name>\n");
        return kUsage;
    }
    const std::string name = argv[3];
    const long long self = ::getpid();
    const unsigned int user = ::getuid();

    std::vector<long long> ended;
    for (const platform::ProcessEntry &process : platform::findProcessesByExeName(name)) {
        if (process.pid == self || process.uid != user)
            continue;
        // A process that ended on its own meanwhile (ESRCH) was not ended here.
        if (::kill(pid_t(process.pid), SIGKILL) == 0) {
            ended.push_back(process.pid);
            std::printf("taskkill: ended process %lld (%s)\n", static_cast<long long>(process.pid), argv[3]);
        }
    }
    if (ended.empty()) {
        std::fprintf(stderr, "taskkill: no process of this user named \"%s\" was found\n", argv[3]);
        return kNotFound;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoneWaitMs);
    while (anyStillRunning(name, ended) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return kEnded;
}
