#include "sololockfile.h"

#include "files.h"
#include "namedmutex.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using platform::NamedMutex;

namespace SoloPrivate {

namespace {
// Also the most handles one wait for several mutexes accepts on Windows.
constexpr int kReaderSlots = 64;
} // namespace

SoloLockFile::SoloLockFile() = default;

bool SoloLockFile::open(QIODevice::OpenMode mode)
{
    // Others may hold a lock on this file; emptying it would pull it from under them.
    if (mode & QIODevice::Truncate) {
        qWarning("SoloLockFile::open(): Truncate mode not allowed.");
        return false;
    }
    // QFile refuses these by itself, with its own warning, before it touches the disk.
    if (isOpen() || !(mode & (QIODevice::ReadWrite | QIODevice::Append | QIODevice::NewOnly)))
        return QFile::open(mode);

    // The lock file lies at a name anyone can predict in the shared temporary folder, and
    // the installer runs as root: a symbolic link planted there must not make us create or
    // open a file elsewhere, and a file that another user made is not ours to trust.
    if (mode & (QIODevice::Append | QIODevice::NewOnly))
        mode |= QIODevice::WriteOnly;
    int flags = O_RDONLY;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags = O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags = O_WRONLY;
    // Created where QFile would create it.
    if ((mode & QIODevice::NewOnly) || ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ExistingOnly)))
        flags |= O_CREAT;
    if (mode & QIODevice::NewOnly)
        flags |= O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;

    const QString path = QFileInfo(*this).absoluteFilePath();
    const int fd =
            platform::openOwnPlainFileAt(AT_FDCWD, QFile::encodeName(fileName()).constData(), flags, 0600);
    if (fd < 0) {
        setErrorString(platform::ownPlainFileFailure(errno));
        return false;
    }
    // The checked descriptor itself: opening the name a second time could reach whatever
    // stands there by then. QFile forgets the name of a file opened so, and the mutexes are
    // named after it, so their name is taken now.
    if (!QFile::open(fd, mode & ~(QIODevice::NewOnly | QIODevice::ExistingOnly),
                     QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // As QFile::open(mode) would have left it.
    setOpenMode(mode);
    mutexBaseName = QStringLiteral("SoloLockFile mutex ") + path.toLower();
    return true;
}

SoloLockFile::~SoloLockFile()
{
    if (isOpen())
        unlock();
    writeMutex.reset();
    // QFile closes the file; the file itself stays on the disk for the next user.
}

std::unique_ptr<NamedMutex> SoloLockFile::openLockMutex(int index, bool create)
{
    QString name = mutexBaseName;
    if (index >= 0)
        name += QString::number(index);
    // The warnings keep errno for the caller, which reports it as the reason.
    const int keptError = errno;
    failedMutexFile.clear();
    if (create) {
        std::unique_ptr<NamedMutex> mutex = NamedMutex::create(name);
        if (!mutex) {
            const int error = errno;
            qErrnoWarning("SoloLockFile::lock(): CreateMutex failed");
            failedMutexFile = NamedMutex::filePath(name);
            errno = error;
        }
        return mutex;
    }
    std::unique_ptr<NamedMutex> mutex = NamedMutex::open(name);
    if (!mutex && errno != ENOENT) {
        const int error = errno;
        qErrnoWarning("SoloLockFile::lock(): OpenMutex failed");
        errno = error;
    } else if (!mutex) {
        errno = keptError;
    }
    return mutex;
}

bool SoloLockFile::waitMutex(NamedMutex *mutex, bool block)
{
    switch (mutex->wait(block)) {
    case NamedMutex::WaitResult::Acquired:
    case NamedMutex::WaitResult::Abandoned:
        return true;
    case NamedMutex::WaitResult::TimedOut:
        heldElsewhere = true;
        return false;
    case NamedMutex::WaitResult::Failed:
        break;
    }
    const int error = errno;
    qErrnoWarning("SoloLockFile::lock(): WaitForSingleObject failed");
    errno = error;
    return lockFailed();
}

bool SoloLockFile::lockFailed()
{
    heldElsewhere = false;
    // A mutex file that could not be opened is named, since it is not the lock file itself.
    setErrorString(failedMutexFile.isEmpty()
                           ? qt_error_string(errno)
                           : failedMutexFile + QStringLiteral(": ") + platform::ownPlainFileFailure(errno));
    return false;
}

bool SoloLockFile::lock(LockKind kind, bool block)
{
    if (!isOpen()) {
        qWarning("SoloLockFile::lock(): file is not opened");
        return false;
    }
    if (kind == LockNone)
        return unlock();
    if (kind == currentMode)
        return true;
    if (currentMode != LockNone)
        unlock();
    heldElsewhere = false;

    if (!writeMutex) {
        writeMutex = openLockMutex(-1, true);
        if (!writeMutex)
            return lockFailed();
    }
    if (!waitMutex(writeMutex.get(), block))
        return false;

    if (kind == LockRead) {
        // Take the first reader slot that nobody holds, creating it when it is missing.
        int slot = 0;
        bool missing = false;
        for (; slot < kReaderSlots; ++slot) {
            readMutex = openLockMutex(slot, false);
            if (!readMutex) {
                missing = true;
                break;
            }
            if (waitMutex(readMutex.get(), false))
                break;
            readMutex.reset();
        }
        // Busy slots passed over above say nothing about this attempt.
        heldElsewhere = false;
        if (slot == kReaderSlots) {
            qWarning("SoloLockFile::lock(): too many readers");
            readMutex.reset();
            writeMutex->release();
            heldElsewhere = true;
            return false;
        }
        if (missing) {
            readMutex = openLockMutex(slot, true);
            if (!readMutex || !waitMutex(readMutex.get(), false)) {
                const int error = errno;
                readMutex.reset();
                writeMutex->release();
                errno = error;
                return heldElsewhere ? false : lockFailed();
            }
        }
        writeMutex->release();
        currentMode = LockRead;
        return true;
    }

    // LockWrite: hold every reader slot that exists, and the write mutex, until unlock.
    for (int slot = 0; slot < kReaderSlots; ++slot) {
        if (std::unique_ptr<NamedMutex> reader = openLockMutex(slot, false))
            rmutexes.push_back(std::move(reader));
    }
    if (!rmutexes.empty()) {
        std::vector<NamedMutex *> handles;
        handles.reserve(rmutexes.size());
        for (const std::unique_ptr<NamedMutex> &reader : rmutexes)
            handles.push_back(reader.get());
        const NamedMutex::WaitResult result = NamedMutex::waitAll(handles, block);
        if (result != NamedMutex::WaitResult::Acquired && result != NamedMutex::WaitResult::Abandoned) {
            const int error = errno;
            if (result != NamedMutex::WaitResult::TimedOut)
                qErrnoWarning("SoloLockFile::lock(): WaitForMultipleObjects failed");
            for (const std::unique_ptr<NamedMutex> &reader : rmutexes)
                reader->release();
            rmutexes.clear();
            writeMutex->release();
            currentMode = LockNone;
            if (result == NamedMutex::WaitResult::TimedOut) {
                heldElsewhere = true;
                return false;
            }
            errno = error;
            return lockFailed();
        }
    }
    currentMode = LockWrite;
    return true;
}

bool SoloLockFile::unlock()
{
    if (!isOpen()) {
        qWarning("SoloLockFile::unlock(): file is not opened");
        return false;
    }
    if (currentMode == LockNone)
        return true;
    if (currentMode == LockRead) {
        readMutex->release();
        readMutex.reset();
    } else {
        for (const std::unique_ptr<NamedMutex> &reader : rmutexes)
            reader->release();
        rmutexes.clear();
        // The write handle stays open for the next lock.
        writeMutex->release();
    }
    currentMode = LockNone;
    return true;
}

} // namespace SoloPrivate
