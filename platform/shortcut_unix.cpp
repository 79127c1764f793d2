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

const QByteArray kFreshMarker = QByteArrayLiteral(".new-");

// The pid in a name made by makeShortcut beside linkName ("<linkName>.new-<pid>"), or 0
// when the name is not exactly of that form.
pid_t writerOf(const QByteArray &entry, const QByteArray &linkName)
{
    const QByteArray prefix = linkName + kFreshMarker;
    if (!entry.startsWith(prefix))
        return 0;
    const QByteArray digits = entry.mid(prefix.size());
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
// nobody else would ever remove it. Only links of that exact name whose writer is gone
// are removed: a live writer is still about to rename its own, and the links' targets
// are never touched.
void removeLeftovers(const QByteArray &folder, const QByteArray &linkName)
{
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    QList<QByteArray> names;
    entryNamesAt(dirFd, &names);
    for (const QByteArray &name : qAsConst(names)) {
        const pid_t writer = writerOf(name, linkName);
        if (writer == 0 || writer == ::getpid())
            continue;
        // A process of another user that lives answers EPERM.
        if (::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        struct stat info;
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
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
    const QByteArray fresh = link + kFreshMarker + QByteArray::number(qint64(::getpid()));
    ::unlink(fresh.constData());
    if (::symlink(QFile::encodeName(target).constData(), fresh.constData()) != 0)
        return false;
    if (std::rename(fresh.constData(), link.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

} // namespace platform
