#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarvixtest {
namespace {

QByteArray &root()
{
    static QByteArray path;
    return path;
}

pid_t &owner()
{
    static pid_t pid = 0;
    return pid;
}

int makeWritable(const char *path, const struct stat *info, int type, struct FTW *)
{
    if (type == FTW_D || type == FTW_DP || type == FTW_DNR)
        ::chmod(path, (info->st_mode & 07777) | S_IRWXU);
    return 0;
}

int removeEntry(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

// Tests make read-only folders on purpose; the sandbox goes anyway. Links are not followed.
void removeSandbox()
{
    // A child made with fork() shares the static, but the sandbox is its parent's to remove.
    if (root().isEmpty() || owner() != ::getpid())
        return;
    ::nftw(root().constData(), makeWritable, 16, FTW_PHYS);
    ::nftw(root().constData(), removeEntry, 16, FTW_PHYS | FTW_DEPTH);
}

[[noreturn]] void fail(const char *what)
{
    std::perror(what);
    std::exit(125);
}

} // namespace

const std::vector<SandboxFolder> &sandboxFolders()
{
    static const std::vector<SandboxFolder> folders = {
        {"home", "HOME"},       {"config", "XDG_CONFIG_HOME"}, {"data", "XDG_DATA_HOME"},
        {"cache", "XDG_CACHE_HOME"}, {"runtime", "XDG_RUNTIME_DIR"}, {"tmp", "TMPDIR"},
        {"registry", "TARVIX_REGISTRY_DIR"}, {"work", nullptr},
    };
    return folders;
}

void isolate()
{
    if (!root().isEmpty())
        return;
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty() || !QDir(QFile::decodeName(base)).exists())
        base = "/tmp";
    QByteArray pattern = base + "/tarvix-test.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        fail("tarvixtest::isolate: mkdtemp");
    root() = pattern;
    owner() = ::getpid();
    std::atexit(removeSandbox);

    for (const SandboxFolder &folder : sandboxFolders()) {
        if (::mkdir(root() + '/' + folder.name, 0700) != 0)
            fail("tarvixtest::isolate: mkdir");
        if (folder.variable)
            qputenv(folder.variable, root() + '/' + folder.name);
    }
    // The desktop folder comes from user-dirs.dirs when it exists; a stale one in the real
    // profile must not leak in, and HOME has just moved, so nothing else is read.
    qunsetenv("XDG_DATA_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");

    // Nothing a test does may reach a host off this machine: a test that wants a report or a
    // page points these at its own server; everything else fails at once on a closed port.
    const char *hosts[] = {"TARVIX_REPORT_HTTPS_HOST", "TARVIX_REPORT_HTTP_HOST", "TARVIX_HELP_HOST",
                           "TARVIX_HELPCHAT_HOST"};
    for (const char *host : hosts)
        qputenv(host, "127.0.0.1:9");

    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    // Windows under test are never shown on the desktop of whoever started the test.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (::chdir(root() + "/work") != 0)
        fail("tarvixtest::isolate: chdir");
}

QString sandboxRoot()
{
    return QFile::decodeName(root());
}

namespace {

// Once per process: a mount namespace of its own whose mounts reach no other namespace.
// unshare() refuses this once the process has a second thread, so the first small disk
// should come before anything starts one.
bool ownMountNamespace(QString *why)
{
    static int error = -1;
    if (error < 0) {
        error = 0;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            error = errno;
    }
    if (error != 0)
        *why = QStringLiteral("no mount namespace of its own (needs root): ") + qt_error_string(error);
    return error == 0;
}

} // namespace

SmallDisk::SmallDisk(const QString &where, qint64 sizeBytes)
    : folder(where)
{
    if (!ownMountNamespace(&reason))
        return;
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0700";
    if (::mount("tarvix-small-disk", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        reason = folder + QStringLiteral(": no small disk can be mounted here: ") + qt_error_string(errno);
        return;
    }
    mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

qint64 SmallDisk::freePages() const
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_bsize) / ::sysconf(_SC_PAGESIZE);
}

bool SmallDisk::leaveFree(int pages)
{
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 taken = (freePages() - pages) * page;
    if (!mounted || taken < 0) {
        reason = folder + QStringLiteral(": not %1 pages free").arg(pages);
        return false;
    }
    const QByteArray filler = QFile::encodeName(folder + QStringLiteral("/.small-disk-filler"));
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool filled = fd >= 0 && (taken == 0 || ::posix_fallocate(fd, 0, taken) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!filled || freePages() != pages) {
        reason = folder
                + QStringLiteral(": the filler leaves %1 pages free, not %2").arg(freePages()).arg(pages);
        return false;
    }
    return true;
}

LockHolder::~LockHolder()
{
    if (holder.state() != QProcess::NotRunning) {
        holder.kill();
        holder.waitForFinished(5000);
    }
}

bool LockHolder::hold(const QString &path)
{
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("--exclusive"), path, QStringLiteral("sleep"), QStringLiteral("600")});
    if (!holder.waitForStarted(10000))
        return false;
    // Held once a lock of this process's own can no longer be had.
    const QByteArray name = QFile::encodeName(path);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && holder.state() == QProcess::Running) {
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (!free)
            return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace tarvixtest
