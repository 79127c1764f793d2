#pragma once

// Shared by the tests of the single-instance guard: the helper program as a child process,
// and a recorder of the messages that the code under test gives.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <QtGlobal>

#include <csignal>

inline QString soloHelperPath()
{
    return QStringLiteral(TARVIX_BUILD_DIR "/tests/solo_helper");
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

// Collects the messages given through Qt's message handler while it lives.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        messages().clear();
        previous = qInstallMessageHandler(&MessageRecorder::record);
    }
    ~MessageRecorder() { qInstallMessageHandler(previous); }

    static QList<QPair<QtMsgType, QString>> &messages()
    {
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }
    static QStringList texts()
    {
        QStringList result;
        for (const auto &message : messages())
            result << message.second;
        return result;
    }
    void clear() { messages().clear(); }

private:
    // The code under test runs on the main thread; threads of the tests' own stand-ins
    // (fake primaries, raw clients) may report their sockets' state, which is not recorded.
    static void record(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        messages().append(qMakePair(type, text));
    }
    QtMessageHandler previous;
};
