#include "processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace platform {
namespace {

// The file name of a process's executable, from the target of its /proc "exe" link. The
// kernel appends " (deleted)" when that file was removed or replaced after the start (an
// update that rewrote the program); the process still runs that program, so it counts.
bool executableName(const char *pidText, QByteArray *name)
{
    char linkPath[64];
    std::snprintf(linkPath, sizeof linkPath, "/proc/%s/exe", pidText);
    char target[4096];
    const ssize_t length = ::readlink(linkPath, target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return false;
    QByteArray path(target, int(length));
    static const QByteArray deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    const int slash = path.lastIndexOf('/');
    *name = path.mid(slash + 1);
    return true;
}

// The real user id from the "Uid:" line of /proc/<pid>/status.
bool realUid(const char *pidText, quint32 *uid)
{
    char statusPath[64];
    std::snprintf(statusPath, sizeof statusPath, "/proc/%s/status", pidText);
    FILE *status = std::fopen(statusPath, "re");
    if (!status)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, status)) {
        unsigned long value = 0;
        if (std::sscanf(line, "Uid: %lu", &value) == 1) {
            *uid = quint32(value);
            found = true;
            break;
        }
    }
    std::fclose(status);
    return found;
}

// A /proc entry that names a process: digits only, no sign, no leading zero.
bool pidOf(const char *name, qint64 *pid)
{
    if (name[0] < '1' || name[0] > '9')
        return false;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    errno = 0;
    const long long value = std::strtoll(name, nullptr, 10);
    if (errno != 0)
        return false;
    *pid = qint64(value);
    return true;
}

} // namespace

QVector<ProcessEntry> findProcessesByExeName(const QString &exeName)
{
    QVector<ProcessEntry> found;
    const QByteArray wanted = QFile::encodeName(exeName);
    if (wanted.isEmpty())
        return found;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent *entry = ::readdir(proc)) {
        ProcessEntry process;
        if (!pidOf(entry->d_name, &process.pid) || process.pid == 0)
            continue;
        QByteArray name;
        if (!executableName(entry->d_name, &name) || name != wanted)
            continue;
        if (!realUid(entry->d_name, &process.uid))
            continue;
        found.append(process);
    }
    ::closedir(proc);
    return found;
}

QString processKillerProgram()
{
    const QString program = QStringLiteral("taskkill");
    const QString ownFolder = QCoreApplication::applicationDirPath();
    if (ownFolder.isEmpty())
        return program;
    const QFileInfo beside(ownFolder + QLatin1Char('/') + program);
    return beside.isFile() && beside.isExecutable() ? beside.filePath() : program;
}

} // namespace platform
