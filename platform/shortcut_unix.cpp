#include "shortcut.h"

#include "files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A link is made beside its name as "<linkName>.", a temporary name tail, "." and the pid of
// its maker. A link cannot be locked as the other temporaries are, so the pid tells a live
// maker's link from a killed one's.
QByteArray freshName(const QByteArray &linkName)
{
    return linkName + '.' + freshTemporaryTail() + '.' + QByteArray::number(qint64(::getpid()));
}

// The pid in a name made by freshName(linkName), or 0 when the name is not exactly of that
// form.
pid_t makerOf(const QByteArray &entry, const QByteArray &linkName)
{
    const QByteArray prefix = linkName + '.';
    const int dot = entry.lastIndexOf('.');
    if (!entry.startsWith(prefix) || dot < prefix.size()
        || !isTemporaryTail(entry.mid(prefix.size(), dot - prefix.size())))
        return 0;
    const QByteArray digits = entry.mid(dot + 1);
    // As QByteArray::number writes a pid: no sign, no leading zero.
    if (digits.isEmpty() || digits.size() > 10 || digits.at(0) == '0')
        return 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return 0;
    }
    const qint64 pid = digits.toLongLong();
    return pid <= 0x7FFFFFFF ? pid_t(pid) : 0;
}

// A run that was killed between making its link and renaming it left that link behind;
// nobody else would ever remove it. Only the user's own links of that exact name whose maker
// is gone are removed: a live maker is still about to rename its own, a link of another user
// is that user's, and the links' targets are never touched.
void removeLeftovers(const QByteArray &folder, const QByteArray &linkName)
{
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    QList<QByteArray> names;
    entryNamesAt(dirFd, &names);
    for (const QByteArray &name : qAsConst(names)) {
        const pid_t maker = makerOf(name, linkName);
        if (maker == 0 || maker == ::getpid())
            continue;
        struct stat info;
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)
            || info.st_uid != ::geteuid())
            continue;
        // A process of another user that lives answers EPERM.
        if (::kill(maker, 0) == 0 || errno != ESRCH)
            continue;
        ::unlinkat(dirFd, name.constData(), 0);
    }
    ::close(dirFd);
}

} // namespace

bool makeShortcut(const QString &target, const QString &linkPath)
{
    // symlink() refuses an existing name, so the link is made beside it under a temporary
    // name and renamed over the old one in one step: a reinstall into another folder must
    // not leave shortcuts pointing at the old one.
    const QByteArray link = QFile::encodeName(linkPath);
    const QFileInfo linkInfo(linkPath);
    removeLeftovers(QFile::encodeName(linkInfo.path()), QFile::encodeName(linkInfo.fileName()));
    const QByteArray linkTarget = QFile::encodeName(target);
    QByteArray fresh;
    int made = -1;
    // A name that is taken (by chance) is never touched: another one is made.
    for (int attempt = 0; made != 0 && attempt < 16; ++attempt) {
        fresh = freshName(link);
        made = ::symlink(linkTarget.constData(), fresh.constData());
        if (made != 0 && errno != EEXIST)
            return false;
    }
    if (made != 0)
        return false;
    if (std::rename(fresh.constData(), link.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

} // namespace platform
