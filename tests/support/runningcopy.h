#pragma once

#include <QProcess>
#include <QString>

namespace tarvixtest {

// A copy of a program started under another file name from a folder of the test's own, as a
// running copy of the product would be; it is ended and reaped when the object goes.
class RunningCopy
{
public:
    // Copies program to folder/name and starts it with arguments; the program must print a
    // line once it is set up (the sleeper helper prints "ready").
    RunningCopy(const QString &program, const QString &folder, const QString &name,
                const QStringList &arguments = {});
    ~RunningCopy();
    RunningCopy(const RunningCopy &) = delete;
    RunningCopy &operator=(const RunningCopy &) = delete;

    // Whether the copy started and reported that it is set up.
    bool isReady() const { return ready; }
    qint64 pid() const { return process.processId(); }
    QString path() const { return copyPath; }
    // Waits until the copy has ended (ended by someone else); true when it has.
    bool waitForEnd(int msecs);
    // Whether the copy still runs, without waiting.
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

private:
    QString copyPath;
    QProcess process;
    bool ready = false;
};

} // namespace tarvixtest
