// Takes part in the single-instance guard from a separate process, for the tests of the
// named mutexes, the lock file, the peer and the application object. It reports on
// stdout, one line per event, and obeys lines on stdin ("unlock", "quit"); stdin closing
// ends it.
//
//   solo_helper mutex <name>                                  take a named mutex
//   solo_helper lock <path> read|write try|block <count> [release-after-ms]
//   solo_helper peer|app <id> serve                            "primary" or "secondary"
//   solo_helper peer|app <id> send <message>                   "sent 1" or "sent 0"

#include "namedmutex.h"
#include "soloapplication.h"
#include "sololockfile.h"
#include "solopeer.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using SoloPrivate::SoloLockFile;

namespace {

void say(const QByteArray &line)
{
    // Each event is written and flushed at once as one line, so a parent that reads line by line
    // sees it while this process keeps running.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One line from stdin, waiting at most timeoutMs (-1: no limit). Empty on time-out;
// "quit" once stdin has closed.
std::string readCommand(int timeoutMs)
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    // A time-out (zero) or a poll error (below zero) both yield an empty string, which no caller
    // treats as a command.
    if (::poll(&input, 1, timeoutMs) <= 0)
        return std::string();
    std::string line;
    char c;
    // Bytes are read one at a time straight from the descriptor, so nothing after the newline is
    // taken from stdin where the next poll could no longer see it.
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n')
            return line;
        line += c;
    }
    // End of input or a read error before a newline drops any partial line and reports "quit", so
    // closing the child's stdin ends every loop here.
    return "quit";
}

int runMutex(const QString &name)
{
    std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::create(name);
    if (!mutex) {
        say("failed");
        return 1;
    }
    // Each of the four results prints its own word; the process then keeps whatever it got and
    // only leaves on "quit".
    switch (mutex->wait(false)) {
    case platform::NamedMutex::WaitResult::Acquired: say("acquired"); break;
    case platform::NamedMutex::WaitResult::Abandoned: say("abandoned"); break;
    case platform::NamedMutex::WaitResult::TimedOut: say("busy"); break;
    case platform::NamedMutex::WaitResult::Failed: say("failed"); break;
    }
    for (;;) {
        const std::string command = readCommand(-1);
        // Any other line, including an empty one, is ignored.
        if (command == "unlock")
            say(mutex->release() ? "unlocked" : "unlock failed");
        else if (command == "quit")
            return 0;
    }
}

int runLock(const QString &path, bool write, bool block, int count, int releaseAfterMs)
{
    // One SoloLockFile per attempt on the same path, all held in the vector so their locks last
    // until the process returns or is told to unlock.
    std::vector<std::unique_ptr<SoloLockFile>> files;
    int locked = 0;
    for (int i = 0; i < count; ++i) {
        files.push_back(std::make_unique<SoloLockFile>());
        files.back()->setFileName(path);
        files.back()->open(QIODevice::ReadWrite);
        // The result of open is not checked; only lock's result counts. With count 3 and only the
        // first lock taken, the line is "locked 1".
        if (files.back()->lock(write ? SoloLockFile::LockWrite : SoloLockFile::LockRead, block))
            ++locked;
    }
    say("locked " + QByteArray::number(locked));
    auto unlockAll = [&files]() {
        for (const std::unique_ptr<SoloLockFile> &file : files)
            file->unlock();
        say("unlocked");
    };
    // With a release time given, the time-out, "unlock" or any other line all release every lock;
    // only "quit" exits before that.
    if (releaseAfterMs >= 0) {
        const std::string command = readCommand(releaseAfterMs);
        if (command == "quit")
            return 0;
        unlockAll();
    }
    for (;;) {
        const std::string command = readCommand(-1);
        if (command == "unlock")
            unlockAll();
        else if (command == "quit")
            return 0;
    }
}

template <typename Serve>
int runGuard(QCoreApplication &app, bool serve, bool primary, Serve connectMessages)
{
    if (!serve)
        return 0;
    // A secondary reports and returns without entering the event loop.
    if (!primary) {
        say("secondary");
        return 0;
    }
    // Messages are connected before "primary" is said, so one sent as soon as the parent reads
    // that line is already reported.
    connectMessages([](const QString &message) { say("message:" + message.toUtf8()); });
    // The event loop watches stdin instead of a blocking read, so messages keep arriving;
    // readCommand(0) then takes the ready line without waiting.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app]() {
        if (readCommand(0) == "quit")
            app.quit();
    });
    say("primary");
    return app.exec();
}

int usage()
{
    std::fputs("usage: see the head of solo_helper.cpp\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return usage();
    const QByteArray mode = argv[1];
    const QString target = QString::fromLocal8Bit(argv[2]);

    if (mode == "mutex")
        return runMutex(target);
    if (mode == "lock") {
        if (argc < 6)
            return usage();
        // Any word but "write" means a read lock and any but "block" means try; atoi turns a bad
        // count into 0, and without a sixth argument the release time is -1, so locks are held
        // until "unlock".
        return runLock(target, std::strcmp(argv[3], "write") == 0, std::strcmp(argv[4], "block") == 0,
                       std::atoi(argv[5]), argc > 6 ? std::atoi(argv[6]) : -1);
    }
    if (argc < 4 || (mode != "peer" && mode != "app"))
        return usage();
    const bool serve = std::strcmp(argv[3], "serve") == 0;
    if (!serve && (std::strcmp(argv[3], "send") != 0 || argc < 5))
        return usage();
    const QString message = serve ? QString() : QString::fromUtf8(argv[4]);

    if (mode == "app") {
        SoloApplication app(target, argc, argv);
        if (!serve) {
            say(app.sendMessage(message) ? "sent 1" : "sent 0");
            return 0;
        }
        return runGuard(app, serve, !app.otherInstanceRunning(), [&app](auto print) {
            QObject::connect(&app, &SoloApplication::messageReceived, print);
        });
    }
    QCoreApplication app(argc, argv);
    SoloPeer peer(&app, target);
    if (!serve) {
        say(peer.transmitMessage(message, 5000) ? "sent 1" : "sent 0");
        return 0;
    }
    // Here the guard counts as primary exactly when claimServer returns false.
    return runGuard(app, serve, !peer.claimServer(), [&peer](auto print) {
        QObject::connect(&peer, &SoloPeer::messageReceived, print);
    });
}
