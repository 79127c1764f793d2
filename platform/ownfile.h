#pragma once

// The one rule for files that others may plant a name for (the single-instance guard's files,
// the store's lock, the demo product's record of calls). Free of the toolkit, so that the
// smallest programs can keep it too.

namespace platform {

// Opens name in the folder dirFd (or a path, with AT_FDCWD) only when it is a regular file
// of the effective user with no other name: never through a link, never waiting on a pipe
// or device, never becoming the controlling terminal. flags are the access mode with
// O_CREAT, O_EXCL or O_APPEND as needed; mode is for a file that O_CREAT makes. The
// descriptor, or -1 with errno: ELOOP for a link, EMLINK for a file with further hard
// links, EPERM for anything else that is not a regular file of this user.
int openOwnPlainFileAt(int dirFd, const char *name, int flags, unsigned int mode);

} // namespace platform
