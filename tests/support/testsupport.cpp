#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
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

} // namespace tarvixtest
