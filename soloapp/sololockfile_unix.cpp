#include "sololockfile.h"

#include "namedmutex.h"

#include <QFileInfo>

#include <cerrno>

using platform::NamedMutex;

namespace SoloPrivate {

namespace {
// Also the most handles one wait for several mutexes accepts on Windows.
constexpr int kReaderSlots = 64;
}

SoloLockFile::SoloLockFile() = default;

SoloLockFile::~SoloLockFile()
{
    if (isOpen())
        unlock();
    writeMutex.reset();
    // QFile closes the file; the file itself stays on the disk for the next user.
}

std::unique_ptr<NamedMutex> SoloLockFile::openLockMutex(int index, bool create)
{
    if (mutexBaseName.isEmpty())
        mutexBaseName = QStringLiteral("SoloLockFile mutex ") + QFileInfo(*this).absoluteFilePath().toLower();
    QString name = mutexBaseName;
    if (index >= 0)
        name += QString::number(index);
    if (create) {
        std::unique_ptr<NamedMutex> mutex = NamedMutex::create(name);
        if (!mutex)
            qErrnoWarning("SoloLockFile::lock(): CreateMutex failed");
        return mutex;
    }
    std::unique_ptr<NamedMutex> mutex = NamedMutex::open(name);
    if (!mutex && errno != ENOENT)
        qErrnoWarning("SoloLockFile::lock(): OpenMutex failed");
    return mutex;
}

bool SoloLockFile::waitMutex(NamedMutex *mutex, bool block)
{
    switch (mutex->wait(block)) {
    case NamedMutex::WaitResult::Acquired:
    case NamedMutex::WaitResult::Abandoned:
        return true;
    case NamedMutex::WaitResult::TimedOut:
        return false;
    case NamedMutex::WaitResult::Failed:
        break;
    }
    qErrnoWarning("SoloLockFile::lock(): WaitForSingleObject failed");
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

    if (!writeMutex) {
        writeMutex = openLockMutex(-1, true);
        if (!writeMutex)
            return false;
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
        if (slot == kReaderSlots) {
            qWarning("SoloLockFile::lock(): too many readers");
            readMutex.reset();
            writeMutex->release();
            return false;
        }
        if (missing) {
            readMutex = openLockMutex(slot, true);
            if (!readMutex || !waitMutex(readMutex.get(), false)) {
                readMutex.reset();
                writeMutex->release();
                return false;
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
            if (result != NamedMutex::WaitResult::TimedOut)
                qErrnoWarning("SoloLockFile::lock(): WaitForMultipleObjects failed");
            for (const std::unique_ptr<NamedMutex> &reader : rmutexes)
                reader->release();
            rmutexes.clear();
            writeMutex->release();
            currentMode = LockNone;
            return false;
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
