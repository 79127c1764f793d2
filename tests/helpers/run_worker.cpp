// Runs one installation with the worker and prints what it signalled, for cases that need
// a process of their own:
//   run_worker [--user <name>] [--file-size-limit <bytes>] <archive.rcc> <table.rcc> <install-dir>
// Resources are registered and the context built first; then, when a user is named, the
// process gives up root for that user's ids, so files it cannot write stay unwritable. A
// file-size limit makes every write past that many bytes of a file fail (EFBIG, with the
// signal that would end the process ignored).
// Output on stdout: one JSON object, "events" an array of [signal, argument] pairs and
// "currentDirectory" the process's current directory after the run.
#include "installerinfo.h"
#include "qinstlthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

#include <csignal>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: run_worker [--user <name>] [--file-size-limit <bytes>] "
                         "<archive.rcc> <table.rcc> <install-dir>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString user;
    qint64 fileSizeLimit = -1;
    while (args.size() >= 2 && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        const QString value = args.takeFirst();
        bool ok = true;
        if (option == QLatin1String("--user"))
            user = value;
        else if (option == QLatin1String("--file-size-limit"))
            fileSizeLimit = value.toLongLong(&ok);
        else
            ok = false;
        if (!ok || (option == QLatin1String("--file-size-limit") && fileSizeLimit < 0))
            return usage();
    }
    if (args.size() != 3)
        return usage();
    if (!QResource::registerResource(args.at(0)) || !QResource::registerResource(args.at(1))) {
        std::fprintf(stderr, "run_worker: cannot register the resources\n");
        return 2;
    }
    InstallerInfo::instance()->setInstallPath(args.at(2));

    if (!user.isEmpty()) {
        const passwd *entry = getpwnam(qPrintable(user));
        if (!entry || setgroups(0, nullptr) != 0 || setgid(entry->pw_gid) != 0 || setuid(entry->pw_uid) != 0) {
            std::fprintf(stderr, "run_worker: cannot become %s\n", qPrintable(user));
            return 3;
        }
    }
    if (fileSizeLimit >= 0) {
        const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::fprintf(stderr, "run_worker: cannot limit the file size\n");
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

    const QJsonObject result{{QStringLiteral("events"), events},
                             {QStringLiteral("currentDirectory"), QDir::currentPath()}};
    const QByteArray out = QJsonDocument(result).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    QResource::unregisterResource(args.at(0));
    QResource::unregisterResource(args.at(1));
    return 0;
}
