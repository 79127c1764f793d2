#pragma once

// The one way the tests run the built installer: a process with a sandbox of its own.
#include "registry.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tarvixtest {

// The installer this build made.
QString installerPath();

// One start of the installer (or of a copy of it) in a sandbox below the test's own: its own
// HOME, XDG folders, TMPDIR, registry folder and working folder ("work"), so what it leaves
// behind is what this run did. The environment can be changed before start(), e.g. to share
// the test's TMPDIR with a guard the test holds.
class InstallerRun
{
public:
    explicit InstallerRun(const QString &program = installerPath());
    // A run still going when its test ends is killed.
    ~InstallerRun();
    InstallerRun(const InstallerRun &) = delete;
    InstallerRun &operator=(const InstallerRun &) = delete;

    bool isValid() const { return root.isValid(); }
    QString program() const { return executable; }
    void setProgram(const QString &path) { executable = path; }
    QProcessEnvironment &environment() { return env; }

    // A path inside the sandbox ("work/x", "home/Desktop"); the root itself for an empty one.
    QString path(const QString &relative = QString()) const;
    QString workPath() const { return path(QStringLiteral("work")); }
    // The log that "/DEBUG" writes into the working folder.
    QString logPath() const;
    QString registryDir() const { return path(QStringLiteral("registry")); }
    QString registryFile(platform::RegistryView view) const;
    // Every value of one registry view as "key/name = TYPE data", sorted.
    QStringList registryValues(platform::RegistryView view) const;
    // Stores one value in this run's registry, as an earlier run or another program would.
    bool setRegistryValue(platform::RegistryView view, const QString &keyPath, const QString &name,
                          const QVariant &value) const;

    void start(const QStringList &arguments);
    // False when it did not end in time; it is killed then.
    bool waitForFinished(int timeoutMs = 120000);
    // Starts, waits and gives the exit code: -1 when it did not end in time, -2 when it crashed.
    int run(const QStringList &arguments, int timeoutMs = 120000);
    int exitCode() const;
    // Everything it wrote so far.
    QByteArray standardOutput();
    QByteArray standardError();
    QProcess &childProcess() { return process; }

private:
    QTemporaryDir root;
    QString executable;
    QProcessEnvironment env;
    QProcess process;
    QByteArray output;
    QByteArray errors;
    bool timedOut = false;
};

// Makes this process the reaper of its descendants' orphans (once; later calls do nothing).
// A program that an installer run starts detached, such as the demo launcher, is then a child
// of the test once the run has ended, and endOfDetachedLaunchers() can wait for it.
void adoptDetachedPrograms();

// After adoptDetachedPrograms() and a run that has ended: waits until every demo launcher the
// run started has ended, and reaps them, so that all their calls are recorded and no later
// one can come. How many there were; -1 when one was still running after timeoutMs.
int endOfDetachedLaunchers(int timeoutMs = 10000);

// The whole content of a file, empty when it cannot be read.
QByteArray fileBytes(const QString &path);

// The demo launcher's recorded calls beside it in an install folder, one argument list per
// call, in the order made.
QList<QStringList> launcherCalls(const QString &installFolder);

} // namespace tarvixtest
