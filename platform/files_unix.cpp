#include "files.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool setFileAttributes(int fd, quint32 attributes, int posixPermissions)
{
    const bool readOnly = attributes & kFileAttributeReadOnly;
    if (posixPermissions < 0 && !readOnly)
        return true; // nothing that a POSIX file system keeps

    mode_t mode;
    if (posixPermissions >= 0) {
        mode = mode_t(posixPermissions) & 0777;
    } else {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return false;
        mode = st.st_mode & 07777;
    }
    if (readOnly)
        mode &= ~mode_t(0222);
    return ::fchmod(fd, mode) == 0;
}

namespace {

// A regular file with no other name; for a replacing open also one of the effective user,
// so that what the installer leaves behind is not another user's to change.
bool isPlainFile(const struct stat &info, ForeignEntry foreign)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1
           && (foreign == ForeignEntry::Refuse || info.st_uid == ::geteuid());
}

void closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    errno = error;
}

// The descriptor of a regular file at name in the folder dirFd (or at a path, with
// AT_FDCWD) that is safe to write (see ForeignEntry).
int openForWriting(int dirFd, const QByteArray &name, int accessFlags, ForeignEntry foreign)
{
    // O_NONBLOCK: a pipe or device that appears between the look and the open must not
    // hold the installation; O_NOFOLLOW: nor may a link that appears there redirect it.
    const int flags = accessFlags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat info;
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(info.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            if (foreign == ForeignEntry::Refuse && !isPlainFile(info, foreign)) {
                errno = EPERM;
                return -1;
            }
            // A plain file whose mode forbids writing stays: the open below reports that
            // as the caller expects it.
            if (!isPlainFile(info, foreign) && ::unlinkat(dirFd, name.constData(), 0) != 0)
                return -1;
        }
        const int fd = ::openat(dirFd, name.constData(), flags, 0666);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENXIO)
                continue; // something new took the name: look again
            return -1;
        }
        if (::fstat(fd, &info) == 0 && isPlainFile(info, foreign)) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        ::close(fd);
        if (foreign == ForeignEntry::Refuse) {
            errno = EPERM;
            return -1;
        }
    }
    errno = EPERM;
    return -1;
}

int accessFlagsOf(QIODevice::OpenMode mode)
{
    return ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY) | ((mode & QIODevice::Append) ? O_APPEND : 0);
}

// Hands a descriptor from openForWriting to file.
bool adoptForWriting(QFile &file, int fd, QIODevice::OpenMode mode)
{
    if (fd < 0)
        return false;
    // Emptied only now that it is known to be ours.
    if (((mode & QIODevice::Truncate) && ::ftruncate(fd, 0) != 0)
        || !file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        closeKeepingErrno(fd);
        return false;
    }
    return true;
}

// The descriptor of a regular file at name in the folder dirFd (or at a path, with
// AT_FDCWD), opened for reading without blocking on a pipe or device.
int openForReading(int dirFd, const QByteArray &name, LinkAtName link)
{
    const bool follow = link == LinkAtName::Follow;
    struct stat info;
    // Looked at first, so that no device is ever opened; checked again once open.
    if (::fstatat(dirFd, name.constData(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISLNK(info.st_mode) ? ELOOP : EPERM;
        return -1;
    }
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        closeKeepingErrno(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool adoptForReading(QFile &file, int fd)
{
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        closeKeepingErrno(fd);
        return false;
    }
    return true;
}

} // namespace

bool openRegularFileForWriting(QFile &file, QIODevice::OpenMode mode, ForeignEntry foreign)
{
    return adoptForWriting(file, openForWriting(AT_FDCWD, QFile::encodeName(file.fileName()), accessFlagsOf(mode), foreign),
                           mode);
}

bool openRegularFileForReading(QFile &file, LinkAtName link)
{
    return adoptForReading(file, openForReading(AT_FDCWD, QFile::encodeName(file.fileName()), link));
}

bool entryNamesAt(int dirFd, QList<QByteArray> *names)
{
    // A descriptor of its own for the listing, so that dirFd's position is not shared.
    const int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            closeKeepingErrno(listing);
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (::strcmp(entry->d_name, ".") != 0 && ::strcmp(entry->d_name, "..") != 0)
            names->append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return true;
}

bool makeFolderPath(const QString &folder, QString *why)
{
    if (folder.isEmpty()) {
        *why = QStringLiteral("no folder was given");
        return false;
    }
    const QByteArray path = QFile::encodeName(folder);
    // Each level in turn, outermost first; the levels may be links to folders.
    for (int end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        const QByteArray level = end < 0 ? path : path.left(end);
        if (!level.endsWith('/') && ::mkdir(level.constData(), 0777) != 0) {
            const int error = errno;
            struct stat info;
            if (error != EEXIST || ::stat(level.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                *why = QFile::decodeName(level) + QStringLiteral(": ")
                       + qt_error_string(error == EEXIST ? ENOTDIR : error);
                return false;
            }
        }
        if (end < 0)
            return true;
    }
}

// ---- Temporaries held while they are written, and the removal of killed writers' leftovers.

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int value = -1)
        : fd(value)
    { }
    ~Descriptor()
    {
        if (fd >= 0)
            closeKeepingErrno(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// "tarvix~" and sixteen lower-case letters or digits: 82 random bits, and a marker that no
// editor, backup tool or person writes. Only this full form is ever taken for ours.
const QByteArray kTemporaryMarker = QByteArrayLiteral("tarvix~");
constexpr int kRandomLength = 16;
const char kRandomAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::atomic<MadeUnlockedHook> madeUnlockedHook{nullptr};

void madeUnlocked(const QByteArray &path)
{
    if (const MadeUnlockedHook hook = madeUnlockedHook.load())
        hook(path);
}

// Whether name in folder is still the entry that fd has open: a holder checks this once it
// has its lock, since a clean-up may have removed the entry between its creation and the lock.
bool stillNamed(int folder, const char *name, int fd)
{
    struct stat named, opened;
    return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Takes the exclusive lock that marks a live holder, without waiting.
bool lockAtOnce(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Removes name in folder when it is a leftover of a killed writer: a regular file with one
// name, of the effective user, that no live writer holds. Only the very file that was looked
// at goes: what the open reaches must be that file, since the name may have been taken by
// another one in between.
void removeIfUnheld(int folder, const char *name)
{
    struct stat seen;
    if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !isPlainFile(seen, ForeignEntry::Replace))
        return;
    const Descriptor opened(
            ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat reached;
    if (opened.fd < 0 || ::fstat(opened.fd, &reached) != 0 || !isPlainFile(reached, ForeignEntry::Replace)
        || reached.st_dev != seen.st_dev || reached.st_ino != seen.st_ino)
        return;
    if (lockAtOnce(opened.fd) && stillNamed(folder, name, opened.fd))
        ::unlinkat(folder, name, 0);
}

// Whether this process has cleaned up the open folder at path for what (a kind of leftover)
// before; the first call for each says no and notes it. The folder's identity counts as well
// as its path, so that a new folder under an old name is cleaned again.
bool cleanedBefore(int folder, const QByteArray &path, const QByteArray &what)
{
    struct stat info;
    if (::fstat(folder, &info) != 0)
        return false;
    const QByteArray key = what + '\0' + path + '\0' + QByteArray::number(quint64(info.st_dev)) + ':'
            + QByteArray::number(quint64(info.st_ino));
    static QMutex mutex;
    static QSet<QByteArray> cleaned;
    const QMutexLocker locker(&mutex);
    if (cleaned.contains(key))
        return true;
    cleaned.insert(key);
    return false;
}

// The descriptor of a folder to work in; links in the path are followed.
int openFolder(const QByteArray &path)
{
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder part of path (as the folder to open) and its last component.
void splitPath(const QByteArray &path, QByteArray *folder, QByteArray *name)
{
    const int slash = path.lastIndexOf('/');
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    *name = path.mid(slash + 1);
}

// ".<name>." and a temporary name tail: the names of replaceFileContents' temporaries, of
// whatever file of the folder.
QByteArray replacementName(const QByteArray &name)
{
    return '.' + name + '.' + freshTemporaryTail();
}

bool isReplacement(const QByteArray &candidate)
{
    const int tailSize = kTemporaryMarker.size() + kRandomLength;
    // ".", a name of at least one byte, "." and the tail.
    return candidate.size() >= tailSize + 3 && candidate.startsWith('.')
            && candidate.at(candidate.size() - tailSize - 1) == '.'
            && isTemporaryTail(candidate.right(tailSize));
}

// Removes the temporaries of killed replaceFileContents calls in the open folder at path.
void removeUnheldReplacements(int folder, const QByteArray &path, CleanUp when)
{
    if (when == CleanUp::OncePerProcess && cleanedBefore(folder, path, QByteArrayLiteral("replacements")))
        return;
    QList<QByteArray> names;
    entryNamesAt(folder, &names);
    for (const QByteArray &name : qAsConst(names)) {
        if (isReplacement(name))
            removeIfUnheld(folder, name.constData());
    }
}

} // namespace

QByteArray freshTemporaryTail()
{
    QByteArray tail = kTemporaryMarker;
    for (int i = 0; i < kRandomLength; ++i)
        tail += kRandomAlphabet[QRandomGenerator::global()->bounded(int(sizeof kRandomAlphabet) - 1)];
    return tail;
}

bool isTemporaryTail(const QByteArray &tail)
{
    return tail.size() == kTemporaryMarker.size() + kRandomLength && tail.startsWith(kTemporaryMarker)
            && std::all_of(tail.begin() + kTemporaryMarker.size(), tail.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

void setMadeUnlockedHook(MadeUnlockedHook hook)
{
    madeUnlockedHook.store(hook);
}

void removeStaleReplacements(const QString &folder, CleanUp when)
{
    const QByteArray path = QFile::encodeName(folder);
    const Descriptor opened(openFolder(path));
    if (opened.fd >= 0)
        removeUnheldReplacements(opened.fd, path, when);
}

bool replaceFileContents(const QString &path, const QByteArray &bytes, ForeignEntry foreign)
{
    QByteArray folderPath, name;
    splitPath(QFile::encodeName(path), &folderPath, &name);
    if (name.isEmpty()) {
        errno = EISDIR;
        return false;
    }
    // Everything below happens in this one folder, which is also the one synced at the end.
    const Descriptor folder(openFolder(folderPath));
    if (folder.fd < 0)
        return false;
    struct stat old;
    const bool exists = ::fstatat(folder.fd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && foreign == ForeignEntry::Refuse && !isPlainFile(old, foreign)) {
        errno = EPERM;
        return false;
    }

    removeUnheldReplacements(folder.fd, folderPath, CleanUp::OncePerProcess);

    // A fresh name beside the target, so that the rename stays on one file system; O_EXCL
    // makes anything already standing there (a link included) a reason to pick another. The
    // lock marks it as a live writer's, which a later run's clean-up leaves alone.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = replacementName(name);
        fd = ::openat(folder.fd, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
        if (fd < 0)
            continue;
        madeUnlocked(folderPath + '/' + temporary);
        const bool locked = lockAtOnce(fd);
        if (!locked && errno != EWOULDBLOCK) {
            // Not a clean-up's hold but a lock that cannot be had here at all: no other try
            // would fare better, and what this one made goes with it.
            const int error = errno;
            if (stillNamed(folder.fd, temporary.constData(), fd))
                ::unlinkat(folder.fd, temporary.constData(), 0);
            ::close(fd);
            errno = error;
            return false;
        }
        if (!locked || !stillNamed(folder.fd, temporary.constData(), fd)) {
            // A clean-up got to it first; it is that clean-up's to remove.
            ::close(fd);
            fd = -1;
            errno = EEXIST;
        }
    }
    if (fd < 0)
        return false;
    // The temporary goes while its lock is still held.
    const auto fail = [&](int lockHolder) {
        const int error = errno;
        ::unlinkat(folder.fd, temporary.constData(), 0);
        ::close(lockHolder);
        errno = error;
        return false;
    };

    // Our own file keeps its mode; anything else gets the default one, not a planter's choice.
    bool written = !exists || !isPlainFile(old, ForeignEntry::Replace) || ::fchmod(fd, old.st_mode & 0777) == 0;
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (written && left > 0) {
        const ssize_t done = ::write(fd, data, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            written = false;
            break;
        }
        data += done;
        left -= size_t(done);
    }
    // A full disk may show only when the data goes out, or at the close. A second
    // descriptor keeps the lock until the rename, while the first one's close is checked.
    written = written && ::fsync(fd) == 0;
    const int holder = written ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (holder < 0)
        return fail(fd);
    if (::close(fd) != 0 || ::renameat(folder.fd, temporary.constData(), folder.fd, name.constData()) != 0)
        return fail(holder);
    ::close(holder);
    // Without this the new name may still be only in memory when the power goes, and the old
    // file would come back. A file system that cannot sync a folder (EINVAL) keeps its
    // folders in step by itself.
    if (::fsync(folder.fd) != 0 && errno != EINVAL)
        return false;
    return true;
}

// ---- End of the temporaries and leftovers.

bool fileTimeToSystemTime(quint64 fileTime, SystemTime *out)
{
    if (fileTime > 0x7FFFFFFFFFFFFFFFull)
        return false;

    constexpr quint64 ticksPerSecond = 10000000;
    constexpr quint64 secondsPerDay = 86400;
    const quint64 totalSeconds = fileTime / ticksPerSecond;
    const quint64 secondOfDay = totalSeconds % secondsPerDay;
    const qint64 dayNumber = qint64(totalSeconds / secondsPerDay); // days since 1601-01-01

    // 1601-01-01 was a Monday.
    out->dayOfWeek = int((dayNumber + 1) % 7);

    // Civil date from a day count, counted in 400-year eras starting on 1600-03-01, so
    // leap days fall at the end of each counted year.
    const qint64 z = dayNumber + 306; // days since 1600-03-01
    const qint64 era = z / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const qint64 year = 1600 + era * 400 + yearOfEra + (month <= 2 ? 1 : 0);

    out->year = int(year);
    out->month = month;
    out->day = day;
    out->hour = int(secondOfDay / 3600);
    out->minute = int(secondOfDay / 60 % 60);
    out->second = int(secondOfDay % 60);
    out->milliseconds = int(fileTime % ticksPerSecond / 10000);
    return true;
}

// Folders inside an install folder, and the guard's own files.

namespace {

// The levels of a path below a folder; false for an absolute path or a ".." level, which
// would leave it.
bool levelsBelow(const QByteArray &relative, QList<QByteArray> *levels)
{
    if (relative.startsWith('/'))
        return false;
    for (const QByteArray &level : relative.split('/')) {
        if (level.isEmpty() || level == ".")
            continue;
        if (level == "..")
            return false;
        levels->append(level);
    }
    return true;
}

// Steps from the folder dirFd into its entry name, which must be a real folder. With make,
// a missing one is made and a symbolic link there is replaced by a new folder (the link's
// target is not touched); without, a link fails with ELOOP. The folder's descriptor, or -1
// with errno.
int enterFolder(int dirFd, const char *name, bool make)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NONBLOCK and O_NOCTTY only in case a pipe or terminal is opened after all.
        const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat info;
            if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // gone meanwhile: look again
                return -1;
            }
            if (S_ISDIR(info.st_mode))
                continue; // a folder took the name meanwhile
            if (!S_ISLNK(info.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            if (!make) {
                errno = ELOOP;
                return -1;
            }
            if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
                return -1;
        } else if (errno != ENOENT || !make) {
            return -1;
        }
        if (::mkdirat(dirFd, name, 0777) != 0 && errno != EEXIST)
            return -1;
    }
    // Something keeps putting a link or a file back.
    errno = ELOOP;
    return -1;
}

// The descriptor of the folder that levels lead to from base (which is followed), each
// level entered as enterFolder does; -1 with errno.
int openFolderBelow(const QString &base, const QList<QByteArray> &levels, bool make)
{
    int dirFd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &level : levels) {
        if (dirFd < 0)
            return -1;
        const int next = enterFolder(dirFd, level.constData(), make);
        closeKeepingErrno(dirFd);
        dirFd = next;
    }
    return dirFd;
}

// For a file's name below base: the descriptor of its folder and its last level, or -1.
int openFileFolderBelow(const QString &base, const QString &relative, bool make, QByteArray *name)
{
    QList<QByteArray> levels;
    if (!levelsBelow(QFile::encodeName(relative), &levels) || levels.isEmpty()) {
        errno = EINVAL;
        return -1;
    }
    *name = levels.takeLast();
    return openFolderBelow(base, levels, make);
}

} // namespace

bool makeFoldersBelow(const QString &base, const QString &relative)
{
    QList<QByteArray> levels;
    if (!levelsBelow(QFile::encodeName(relative), &levels)) {
        errno = EINVAL;
        return false;
    }
    const int dirFd = openFolderBelow(base, levels, true);
    if (dirFd < 0)
        return false;
    ::close(dirFd);
    return true;
}

bool openRegularFileBelowForWriting(QFile &file, const QString &base, QIODevice::OpenMode mode, ForeignEntry foreign)
{
    QByteArray name;
    const int dirFd = openFileFolderBelow(base, file.fileName(), true, &name);
    if (dirFd < 0)
        return false;
    const int fd = openForWriting(dirFd, name, accessFlagsOf(mode), foreign);
    closeKeepingErrno(dirFd);
    return adoptForWriting(file, fd, mode);
}

bool openRegularFileBelowForReading(QFile &file, const QString &base)
{
    QByteArray name;
    const int dirFd = openFileFolderBelow(base, file.fileName(), false, &name);
    if (dirFd < 0)
        return false;
    const int fd = openForReading(dirFd, name, LinkAtName::Follow);
    closeKeepingErrno(dirFd);
    return adoptForReading(file, fd);
}

QString ownPlainFileFailure(int error)
{
    return error == EPERM || error == EMLINK
            ? QStringLiteral("not a regular file of this user with no other name")
            : qt_error_string(error);
}

} // namespace platform
