#include "installerinfo.h"

#include "files.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

namespace {
// The worker thread and the GUI thread (the window's close handler) can log at the same
// moment; the file's write buffer must not be shared by both at once.
QMutex logMutex;
}

void InstallerInfo::openLogFile()
{
    // Opened once; a second "/DEBUG" finds it open and leaves the log as it is.
    if (logFile.isOpen())
        return;
    // Append, never truncate: several runs in one folder share one log. A link, pipe or
    // device at the name in the working folder is not ours to write: the log stays off.
    if (platform::openRegularFileForWriting(logFile, QIODevice::WriteOnly | QIODevice::Append,
                                            platform::ForeignEntry::Refuse))
        logEnabled = true;
}

QString InstallerInfo::formatLogLine(const QDateTime &when, const char *file, int line,
                                     const char *function, const QString &info)
{
    // Milliseconds without leading zeros (5 ms is ".5", 50 ms ".50"): this Qt's "z" pads
    // them to three digits, so they are appended by hand.
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.")) + QString::number(when.time().msec());
    // One substitution pass: a "%1" inside the message or the names stays literal.
    return QStringLiteral("%1 File:(%2) Line:(%3) Function:(%4) Info:%5\n")
        .arg(stamp, QString::fromUtf8(file),
             QString::number(line, 10), QString::fromUtf8(function), info);
}

void InstallerInfo::writeLog(const char *file, int line, const char *function,
                             const QString &info)
{
    if (!logEnabled)
        return;
    const QByteArray bytes = formatLogLine(QDateTime::currentDateTime(), file, line, function, info).toUtf8();
    QMutexLocker locker(&logMutex);
    logFile.write(bytes);
    // Flushed per line so the file is complete up to the last call even after a crash.
    logFile.flush();
}
