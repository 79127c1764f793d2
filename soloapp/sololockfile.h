#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

namespace platform {
class NamedMutex;
}

namespace SoloPrivate {

// A file that can carry a read/write lock shared by every process of the user. The lock
// does not touch the file: it is made of named mutexes whose names come from the file's
// absolute path in lower case, so every object on the same path (in any letter case)
// takes part in it. Readers share, a writer excludes readers and writers, and one write
// mutex serialises every acquisition, so a waiting writer keeps new readers out.
class SoloLockFile : public QFile
{
public:
    enum LockKind { LockNone = 0, LockRead = 1, LockWrite = 2 };

    SoloLockFile();
    ~SoloLockFile() override;

    // Refuses Truncate. Opens only a regular file of the effective user with no other name,
    // never through a symbolic link and never waiting on a pipe or device, so that a name
    // planted in a shared folder cannot redirect or hold it. The file is worked on through
    // the descriptor that was checked, so fileName() is empty while it is open.
    bool open(QIODevice::OpenMode mode) override;

    // With block false no wait is longer than an immediate test. A change between read
    // and write gives up the held lock first; it is never an atomic upgrade.
    bool lock(LockKind kind, bool block);
    bool unlock();
    LockKind lockMode() const { return currentMode; }
    // After a failed lock: true when it failed only because others hold the lock; false
    // when it could not be tried (errorString() then says why).
    bool lockedElsewhere() const { return heldElsewhere; }

private:
    // index -1 is the write mutex, 0 to 63 a reader slot.
    std::unique_ptr<platform::NamedMutex> openLockMutex(int index, bool create);
    bool waitMutex(platform::NamedMutex *mutex, bool block);
    // Records errno as the reason of a failed lock.
    bool lockFailed();

    std::unique_ptr<platform::NamedMutex> writeMutex;
    std::unique_ptr<platform::NamedMutex> readMutex;
    std::vector<std::unique_ptr<platform::NamedMutex>> rmutexes;
    QString mutexBaseName;
    // The mutex file that the last openLockMutex could not create, if it failed so.
    QString failedMutexFile;
    LockKind currentMode = LockNone;
    bool heldElsewhere = false;
};

} // namespace SoloPrivate
