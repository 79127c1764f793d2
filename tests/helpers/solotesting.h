#pragma once

// Shared by the tests of the single-instance guard: the helper program as a child process.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <csignal>

inline QString soloHelperPath()
{
    return QStringLiteral(TARVIX_PROGRAM_SOLO_HELPER);
}

// One run of tests/helpers/solo_helper, talked to line by line.
class SoloHelper
{
public:
    explicit SoloHelper(const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(soloHelperPath(), arguments);
    }
    ~SoloHelper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    // The next line on its stdout, or a null array after timeoutMs.
    QByteArray nextLine(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!process.canReadLine()) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0)
                return QByteArray();
            if (!process.waitForReadyRead(int(left)) && !process.canReadLine())
                return QByteArray();
        }
        return process.readLine().trimmed();
    }
    void send(const QByteArray &command)
    {
        process.write(command + '\n');
        process.waitForBytesWritten(3000);
    }
    void killHard()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    QProcess process;
};
