/*
 * Replaces flock() for this process so tests can make exclusive locks on chosen paths fail with a
 * chosen errno, while every other call goes to the kernel through the raw system call. The
 * settings are guarded by a mutex, and the failure count is atomic so it can be read without it.
 */
#include "failinglocks.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex mutex;
QByteArray failingPathPart;
int failingError = 0;
std::atomic<int> failed{0};

// The path that fd was opened under, as the kernel names it now.
QByteArray pathOf(int fd)
{
    char path[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(link.constData(), path, sizeof path);
    return size > 0 ? QByteArray(path, int(size)) : QByteArray();
}

} // namespace

namespace tarvixtest {

void failLocksOn(const QByteArray &pathPart, int error)
{
    const std::lock_guard<std::mutex> locked(mutex);
    failingPathPart = pathPart;
    failingError = error;
    failed = 0;
}

int failedLocks()
{
    return failed.load();
}

} // namespace tarvixtest

extern "C" int flock(int fd, int operation)
{
    int error = 0;
    {
        const std::lock_guard<std::mutex> locked(mutex);
        // Only requests with LOCK_EX are checked, so shared locks and unlocks pass even while
        // failing is switched on.
        if (failingError != 0 && (operation & LOCK_EX) && pathOf(fd).contains(failingPathPart))
            error = failingError;
    }
    if (error != 0) {
        ++failed;
        errno = error;
        return -1;
    }
    // Calling SYS_flock directly keeps this from recursing into this same flock.
    return int(::syscall(SYS_flock, fd, operation));
}
