/*
 * Copies a program to a file of the test's choosing, makes it executable and starts it. It then
 * waits until the program prints its first line, which marks the copy as ready. The destructor
 * kills a copy that is still running and waits for it to end.
 */
#include "runningcopy.h"

#include <QFile>

namespace tarvixtest {

RunningCopy::RunningCopy(const QString &program, const QString &folder, const QString &name,
                         const QStringList &arguments)
    : copyPath(folder + QLatin1Char('/') + name)
{
    // QFile::copy does not overwrite, so a copy left by an earlier run is removed first.
    QFile::remove(copyPath);
    if (!QFile::copy(program, copyPath)) {
        qWarning("cannot copy %s to %s", qPrintable(program), qPrintable(copyPath));
        // On failure nothing is started and ready stays false.
        return;
    }
    QFile::setPermissions(copyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::ExeOther);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(copyPath, arguments);
    // Only standard output is read here, since standard error is forwarded to the test's own. A
    // partial line within 30 s does not count as ready.
    ready = process.waitForReadyRead(30000) && process.canReadLine();
    if (!ready)
        qWarning("%s did not start", qPrintable(copyPath));
}

RunningCopy::~RunningCopy()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(30000);
    }
}

bool RunningCopy::waitForEnd(int msecs)
{
    // Returns true at once for a copy that has already ended, without waiting.
    return process.state() == QProcess::NotRunning || process.waitForFinished(msecs);
}

} // namespace tarvixtest
