/*
 * Runs the installer as a child QProcess inside a fresh temporary folder under the test's sandbox,
 * giving it private copies of the sandbox folders and pointing the matching environment variables
 * at them. Registry helpers briefly redirect the store's folder variable to the run's registry
 * folder, so reads and writes through the store reach this run's files. Output is accumulated
 * across calls, and exitCode() folds timeouts and crashes into -1 and -2. The free functions let a
 * test adopt orphaned launchers, wait for and reap them, and read the calls each launcher
 * recorded, one JSON array per line.
 */
#include "installerrun.h"

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvixtest {
namespace {

// The registry store reads its folder from the environment; this points it at a run's
// folder for as long as the object lives.
class RegistryDirOverride
{
public:
    // Keeps both the old value and whether the variable existed, so the destructor can tell an
    // empty value from an unset one.
    explicit RegistryDirOverride(const QString &dir)
        : saved(qgetenv("TARVIX_REGISTRY_DIR"))
        , wasSet(qEnvironmentVariableIsSet("TARVIX_REGISTRY_DIR"))
    {
        qputenv("TARVIX_REGISTRY_DIR", QFile::encodeName(dir));
    }
    ~RegistryDirOverride()
    {
        if (wasSet)
            qputenv("TARVIX_REGISTRY_DIR", saved);
        else
            qunsetenv("TARVIX_REGISTRY_DIR");
    }

private:
    QByteArray saved;
    bool wasSet;
};

} // namespace

QString installerPath()
{
    return QStringLiteral(TARVIX_PROGRAM_QTARVIXINSTALLER);
}

// QTemporaryDir fills the XXXXXX suffix, so each run gets a distinct folder, removed when the
// object is destroyed.
InstallerRun::InstallerRun(const QString &program)
    : root(sandboxRoot() + QStringLiteral("/run-XXXXXX"))
    , executable(program)
    , env(QProcessEnvironment::systemEnvironment())
{
    // Without the test's sandbox the run would land in the real temporary folder.
    if (sandboxRoot().isEmpty())
        qFatal("InstallerRun needs the test's sandbox (tarvixtest::isolate) first");
    for (const SandboxFolder &folder : sandboxFolders()) {
        QDir().mkpath(path(QLatin1String(folder.name)));
        // Owner-only access, as 0700, on each sandbox folder.
        QFile::setPermissions(path(QLatin1String(folder.name)),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Folders with no variable are still created but not exported.
        if (folder.variable)
            env.insert(QLatin1String(folder.variable), path(QLatin1String(folder.name)));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Unsetting these makes XDG lookups in the child use the specification's defaults rather than
    // the test machine's values.
    env.remove(QStringLiteral("XDG_DATA_DIRS"));
    env.remove(QStringLiteral("XDG_CONFIG_DIRS"));
    process.setWorkingDirectory(workPath());
}

InstallerRun::~InstallerRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Kill, then wait a bounded time so the QProcess is not destroyed while its child still
        // runs.
        process.waitForFinished(5000);
    }
}

QString InstallerRun::path(const QString &relative) const
{
    return relative.isEmpty() ? root.path() : root.path() + QLatin1Char('/') + relative;
}

QString InstallerRun::logPath() const
{
    return path(QStringLiteral("work/TarvixInstaller.log"));
}

QString InstallerRun::registryFile(platform::RegistryView view) const
{
    // The override lives only for this call, so storeFile() reads the variable while it is in
    // scope.
    RegistryDirOverride dir(registryDir());
    return platform::RegistryKey::storeFile(view);
}

bool InstallerRun::setRegistryValue(platform::RegistryView view, const QString &keyPath, const QString &name,
                                    const QVariant &value) const
{
    RegistryDirOverride dir(registryDir());
    return platform::RegistryKey(keyPath, view).setValue(name, value);
}

QStringList InstallerRun::registryValues(platform::RegistryView view) const
{
    RegistryDirOverride dir(registryDir());
    QSettings store(platform::RegistryKey::storeFile(view), QSettings::IniFormat);
    store.setIniCodec("UTF-8");
    QStringList values;
    const QStringList keys = store.allKeys();
    for (const QString &key : keys) {
        // QSettings keys use '/' separators: the last part is the value name, the rest the key
        // path with slashes turned back into backslashes. Example: "Software/App/Version" gives
        // key path Software\App and name Version.
        const int cut = key.lastIndexOf(QLatin1Char('/'));
        QString keyPath = key.left(cut);
        keyPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        // Read back through the store itself, so the types are the ones it gives.
        const QVariant value = platform::RegistryKey(keyPath, view).value(key.mid(cut + 1));
        // Only UInt and QString map to REG_DWORD and REG_SZ; any other type is listed by its type
        // name so a comparison fails visibly.
        if (value.userType() == QMetaType::UInt)
            values << key + QStringLiteral(" = REG_DWORD ") + QString::number(value.toUInt());
        else if (value.userType() == QMetaType::QString)
            values << key + QStringLiteral(" = REG_SZ ") + value.toString();
        else
            values << key + QStringLiteral(" = unexpected type ") + QString::fromLatin1(value.typeName());
    }
    // Sorted so tests can compare against a fixed list whatever order the store gives its keys in.
    values.sort();
    return values;
}

void InstallerRun::start(const QStringList &arguments)
{
    // Reset on each start so a reused object does not report the previous run's timeout or output.
    timedOut = false;
    output.clear();
    errors.clear();
    process.setProcessEnvironment(env);
    process.start(executable, arguments);
}

bool InstallerRun::waitForFinished(int timeoutMs)
{
    // The state check accepts a process that ended before the wait or never started, for which
    // waitForFinished returns false.
    if (process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning)
        return true;
    timedOut = true;
    qWarning("%s did not finish within %d ms", qPrintable(executable), timeoutMs);
    process.kill();
    // Bounded wait after kill so the process has ended before exitCode() inspects it.
    process.waitForFinished(5000);
    return false;
}

int InstallerRun::run(const QStringList &arguments, int timeoutMs)
{
    start(arguments);
    waitForFinished(timeoutMs);
    // Calling standardError() also drains the pipe into errors, which qInfo then prints.
    if (!standardError().isEmpty())
        qInfo("%s stderr: %s", qPrintable(QFileInfo(executable).fileName()), errors.constData());
    return exitCode();
}

QByteArray InstallerRun::standardOutput()
{
    // readAll empties QProcess's buffer, so the bytes are kept in output and each call returns
    // everything seen since start().
    output += process.readAllStandardOutput();
    return output;
}

QByteArray InstallerRun::standardError()
{
    errors += process.readAllStandardError();
    return errors;
}

int InstallerRun::exitCode() const
{
    // Example: a run that hit its timeout gives -1 even though the killed process has since ended,
    // because timedOut is checked first.
    if (timedOut || process.state() != QProcess::NotRunning)
        return -1;
    if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
        return -2;
    return process.exitCode();
}

void adoptDetachedPrograms()
{
    // With the subreaper flag, orphaned descendants are reparented to this process instead of
    // init, so waitpid here can reap them; the static makes prctl run on the first call only.
    static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (!adopted)
        qFatal("this test process cannot adopt the programs its runs start: %s",
               qPrintable(qt_error_string(errno)));
}

namespace {

// The children of this process that are demo launchers, ended or not. The kernel keeps a
// name of 15 bytes: "tarvix_launcher.exe" reads "tarvix_launcher".
QList<pid_t> launcherChildren()
{
    QList<pid_t> found;
    const pid_t self = ::getpid();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Only numeric /proc entries are processes.
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so the last
        // ")" ends it.
        const QByteArray stat = fileBytes(QStringLiteral("/proc/%1/stat").arg(entry));
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // close + 2 skips the ")" and the blank, so fields[0] is the state and fields[1] the
        // parent pid.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (stat.mid(open + 1, close - open - 1) == "tarvix_launcher" && fields.size() > 1
            && fields.at(1).toInt() == self)
            found << pid;
    }
    return found;
}

} // namespace

int endOfDetachedLaunchers(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    int ended = 0;
    for (;;) {
        // Ended launchers stay listed as zombies until reaped, so the loop ends only once all are
        // reaped; WNOHANG keeps each pass from blocking.
        const QList<pid_t> launchers = launcherChildren();
        if (launchers.isEmpty())
            return ended;
        for (const pid_t pid : launchers) {
            int status;
            const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
            if (reaped == pid)
                ++ended;
        }
        // The timeout is checked after a reap pass, so a launcher that ended just in time is still
        // counted.
        if (timer.elapsed() > timeoutMs)
            return -1;
        QThread::msleep(5);
    }
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QStringList> launcherCalls(const QString &installFolder)
{
    QList<QStringList> calls;
    // Each non-empty line is parsed as a JSON array; a line that is not valid JSON yields an empty
    // array and so an empty argument list.
    for (const QByteArray &line : fileBytes(installFolder + QStringLiteral("/tarvix_launcher.exe.calls")).split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList call;
        for (const QJsonValue &argument : QJsonDocument::fromJson(line).array())
            call << argument.toString();
        calls << call;
    }
    return calls;
}

} // namespace tarvixtest
