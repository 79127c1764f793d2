// Runs one installation with the worker and prints what it signalled, for cases that need
// a process of their own:
//   run_worker <archive.rcc> <table.rcc> <install-dir> [<user>]
// Resources are registered and the context built first; then, when a user is named, the
// process gives up root for that user's ids, so files it cannot write stay unwritable.
// Output: one JSON array of [signal, argument] pairs on stdout.
#include "installerinfo.h"
#include "qinstlthread.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QResource>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: run_worker <archive.rcc> <table.rcc> <install-dir> [<user>]\n");
        return 2;
    }
    if (!QResource::registerResource(args.at(1)) || !QResource::registerResource(args.at(2))) {
        std::fprintf(stderr, "run_worker: cannot register the resources\n");
        return 2;
    }
    InstallerInfo::instance()->setInstallPath(args.at(3));

    if (args.size() == 5) {
        const passwd *user = getpwnam(qPrintable(args.at(4)));
        if (!user || setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) {
            std::fprintf(stderr, "run_worker: cannot become %s\n", qPrintable(args.at(4)));
            return 3;
        }
    }

    QJsonArray events;
    QInstlThread worker;
    QObject::connect(&worker, &QInstlThread::displayProgress, &worker,
                     [&](int percent) { events.append(QJsonArray{QStringLiteral("progress"), percent}); },
                     Qt::DirectConnection);
    QObject::connect(&worker, &QInstlThread::errorInstlNotify, &worker,
                     [&](const QString &message) { events.append(QJsonArray{QStringLiteral("error"), message}); },
                     Qt::DirectConnection);
    QObject::connect(&worker, &QInstlThread::instlFinished, &worker,
                     [&] { events.append(QJsonArray{QStringLiteral("finished")}); }, Qt::DirectConnection);
    QObject::connect(&worker, &QInstlThread::instlFailed, &worker,
                     [&] { events.append(QJsonArray{QStringLiteral("failed")}); }, Qt::DirectConnection);
    worker.start();
    worker.wait();

    const QByteArray out = QJsonDocument(events).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
