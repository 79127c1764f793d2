#include "namedmutex.h"

#include "files.h"
#include "session.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The first byte of a mutex file is 1 while an owner holds the mutex and 0 once it has
// released it; an owner that finds 1 on taking the mutex knows that the last one died.
constexpr char kHeld = 1;
constexpr char kFree = 0;

// Names may hold any character and be longer than a file name may be, so each name maps
// to the SHA-256 of its UTF-8 form; distinct names (letter case included) stay distinct.
QByteArray fileNameOf(const QString &name)
{
    return QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex()
           + QByteArrayLiteral(".mutex");
}

// Opens the private folder, creating it when missing. A folder that is not a real
// directory of ours with no access for others is refused, since anyone who could write
// to it could take or block every mutex of this user.
int openMutexDirectory(bool create)
{
    const QString folder = NamedMutex::mutexDirectory();
    if (folder.isEmpty()) {
        errno = EACCES;
        return -1;
    }
    const QByteArray path = QFile::encodeName(folder);
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int dirFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return -1;
    struct stat info;
    if (::fstat(dirFd, &info) != 0) {
        const int error = errno;
        ::close(dirFd);
        errno = error;
        return -1;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
        ::close(dirFd);
        errno = EACCES;
        return -1;
    }
    return dirFd;
}

int openMutexFile(const QString &name, bool create)
{
    const int dirFd = openMutexDirectory(create);
    if (dirFd < 0)
        return -1;
    // The owner marker is written into the file: a further name of another file (a hard
    // link) or a device there must not receive it, and a pipe must not hold the guard.
    const int fd =
            openOwnPlainFileAt(dirFd, fileNameOf(name).constData(), O_RDWR | (create ? O_CREAT : 0), 0600);
    const int error = errno;
    ::close(dirFd);
    errno = error;
    return fd;
}

bool setLock(int fd, short type, bool block)
{
    struct flock region = {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 0; // the whole file
    region.l_pid = 0; // required for open-file-description locks
    int result;
    do {
        result = ::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &region);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

NamedMutex::NamedMutex(int descriptor)
    : fd(descriptor)
{
}

NamedMutex::~NamedMutex()
{
    // Closing the descriptor drops the lock; the marker stays and tells the next owner.
    ::close(fd);
}

std::unique_ptr<NamedMutex> NamedMutex::create(const QString &name)
{
    const int fd = openMutexFile(name, true);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

std::unique_ptr<NamedMutex> NamedMutex::open(const QString &name)
{
    const int fd = openMutexFile(name, false);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

QString NamedMutex::filePath(const QString &name)
{
    const QString folder = mutexDirectory();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QFile::decodeName(fileNameOf(name));
}

QString NamedMutex::mutexDirectory()
{
    QString failure;
    const QString privateFolder = userPrivateFolder(&failure);
    if (privateFolder.isEmpty())
        return QString();
    return privateFolder + QStringLiteral("/tarvix-mutex");
}

NamedMutex::WaitResult NamedMutex::takeLock(bool block)
{
    if (!setLock(fd, F_WRLCK, block))
        return (errno == EAGAIN || errno == EACCES) ? WaitResult::TimedOut : WaitResult::Failed;
    owned = true;
    char marker = kFree;
    const bool abandoned = ::pread(fd, &marker, 1, 0) == 1 && marker == kHeld;
    // Without the marker an owner's death goes unnoticed; the mutex itself still works.
    (void)!::pwrite(fd, &kHeld, 1, 0);
    return abandoned ? WaitResult::Abandoned : WaitResult::Acquired;
}

NamedMutex::WaitResult NamedMutex::wait(bool block)
{
    if (owned)
        return WaitResult::Acquired;
    return takeLock(block);
}

bool NamedMutex::release()
{
    if (!owned) {
        errno = EPERM;
        return false;
    }
    (void)!::pwrite(fd, &kFree, 1, 0);
    if (!setLock(fd, F_UNLCK, false))
        return false;
    owned = false;
    return true;
}

NamedMutex::WaitResult NamedMutex::waitAll(const std::vector<NamedMutex *> &mutexes, bool block)
{
    // Test all; when one is busy, give back what was taken and (when blocking) wait for
    // that one alone, then test the others again. Nothing is held while waiting except
    // the one waited for, so two waiters on overlapping sets cannot deadlock.
    std::vector<NamedMutex *> taken;
    bool abandoned = false;
    auto giveBack = [&taken]() {
        const int error = errno;
        for (NamedMutex *mutex : taken)
            mutex->release();
        taken.clear();
        errno = error;
    };
    for (;;) {
        NamedMutex *busy = nullptr;
        for (NamedMutex *mutex : mutexes) {
            if (mutex->owned)
                continue;
            const WaitResult result = mutex->takeLock(false);
            if (result == WaitResult::Failed) {
                giveBack();
                return result;
            }
            if (result == WaitResult::TimedOut) {
                busy = mutex;
                break;
            }
            abandoned = abandoned || result == WaitResult::Abandoned;
            taken.push_back(mutex);
        }
        if (!busy)
            return abandoned ? WaitResult::Abandoned : WaitResult::Acquired;
        giveBack();
        if (!block)
            return WaitResult::TimedOut;
        const WaitResult result = busy->takeLock(true);
        if (result == WaitResult::Failed)
            return result;
        abandoned = abandoned || result == WaitResult::Abandoned;
        taken.push_back(busy);
    }
}

} // namespace platform
