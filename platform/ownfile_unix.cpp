/*
 * Checks kind, owner and link count twice, without following links before opening and again on the
 * open descriptor, so a name swapped between the two looks is still refused.
 */
#include "ownfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int openOwnPlainFileAt(int dirFd, const char *name, int flags, unsigned int mode)
{
    const auto refuse = [](const struct stat &info) {
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1)
            return false;
        errno = S_ISLNK(info.st_mode)                                 ? ELOOP
                : S_ISREG(info.st_mode) && info.st_uid == ::geteuid() ? EMLINK
                                                                      : EPERM;
        return true;
    };
    struct stat info;
    // Looked at first, so that no device is ever opened; checked again once open.
    if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && refuse(info))
        return -1;
    // O_NONBLOCK keeps the open from hanging on a pipe swapped in after the first look; it is
    // cleared below once the file proved regular.
    const int fd = ::openat(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || refuse(info)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace platform
