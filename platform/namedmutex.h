#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace platform {

// A named mutex shared by every process of the current user, shaped after what the lock
// file of the single-instance guard needs: create or open by name, wait with no time-out
// or an immediate test, wait for several at once, release.
//
// On Linux each name is one file in a private per-user folder (mutexDirectory()), and
// the mutex is an open-file-description lock on that file. Each object is one handle and
// one participant: two handles on the same name exclude each other even within one
// process and one thread. The kernel drops the lock of a handle whose process ends, so a
// dead owner never blocks the others; the next owner is told that the mutex was abandoned.
// Failures leave the reason in errno.
class NamedMutex
{
public:
    enum class WaitResult { Acquired, Abandoned, TimedOut, Failed };

    // Opens the mutex of this name, creating it when none exists yet. Null on failure, also
    // when its file is not a regular file of this user with no other name (see
    // openOwnPlainFileAt); open() refuses such a file the same way.
    static std::unique_ptr<NamedMutex> create(const QString &name);
    // Opens an existing mutex. Null with errno ENOENT when no mutex of that name exists,
    // null with another errno on failure.
    static std::unique_ptr<NamedMutex> open(const QString &name);

    // Closing a handle that still owns the mutex gives it up as abandoned.
    ~NamedMutex();
    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

    // Takes the mutex: with block true waits as long as it takes, otherwise only tests.
    // A handle that already owns the mutex gets it again at once (one release frees it).
    WaitResult wait(bool block);
    // Gives the mutex up; false (errno EPERM) when this handle does not own it.
    bool release();
    // Takes all of them or none: with block true waits until all are free at the same
    // time, without holding some of them while it waits for others. Abandoned when at
    // least one of them was abandoned.
    static WaitResult waitAll(const std::vector<NamedMutex *> &mutexes, bool block);

    // The file that stands for the mutex of this name, for messages; empty when there is
    // no mutex folder.
    static QString filePath(const QString &name);

    // The folder holding the mutex files: mode 0700, owned by the effective user, inside
    // the user's private folder (userPrivateFolder). Empty when there is no such folder.
    static QString mutexDirectory();

private:
    explicit NamedMutex(int fd);
    WaitResult takeLock(bool block);

    int fd;
    bool owned = false;
};

} // namespace platform
