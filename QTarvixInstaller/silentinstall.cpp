#include "silentinstall.h"

#include "files.h"
#include "installerinfo.h"
#include "qinstlthread.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {

// Its log lines carry the start-up's name, as when the branch sat inside main itself.
constexpr char kFunction[] = "main";

// Exit codes of the silent branch; a script must be able to tell a broken install.
constexpr int kExitFolderFailed = 1;
constexpr int kExitInstallFailed = 2;

// The worker's message as one line: its texts may span several.
QString oneLine(const QString &message)
{
    return message.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

} // namespace

int runSilentInstallation(bool start)
{
    InstallerInfo *context = InstallerInfo::instance();
    // A relative path was taken from the current directory; an existing folder is fine.
    const QString folder = context->getInstallFolder();
    // Without "/DIR=" the folder is the earlier installation's; when the store could not say
    // which that is, the default folder would be a guess, and nothing may be written there.
    const QString unread = context->previousLocationFailureMessage();
    if (!unread.isEmpty()) {
        TARVIX_LOG_AS(kFunction, QStringLiteral("静默安装失败：%1").arg(unread));
        std::fprintf(stderr, "the installation failed: %s\n", qPrintable(oneLine(unread)));
        return kExitInstallFailed;
    }
    QString why;
    if (!platform::makeFolderPath(folder, &why)) {
        // The log names the path as it was given; the reason names the folder worked on.
        TARVIX_LOG_AS(kFunction, QStringLiteral("创建文件夹失败（%1）").arg(context->getInstallPath()));
        std::fprintf(stderr, "the install folder cannot be created (%s): %s\n",
                     qPrintable(oneLine(context->getInstallPath())), qPrintable(oneLine(why)));
        return kExitFolderFailed;
    }
    QInstlThread worker(nullptr);
    // No event loop here, so the failure is taken directly on the worker's thread; wait()
    // orders these writes before the reads below.
    bool failed = false;
    QString failure;
    QObject::connect(&worker, &QInstlThread::errorInstlNotify, &worker,
                     [&failure](const QString &message) { failure = message; }, Qt::DirectConnection);
    QObject::connect(&worker, &QInstlThread::instlFailed, &worker, [&failed] { failed = true; },
                     Qt::DirectConnection);
    TARVIX_LOG_AS(kFunction, QStringLiteral("静默安装开始"));
    // The calling thread just waits.
    worker.start(QThread::InheritPriority);
    worker.wait();
    TARVIX_LOG_AS(kFunction, QStringLiteral("静默安装完成"));
    if (failed) {
        TARVIX_LOG_AS(kFunction, QStringLiteral("静默安装失败：%1").arg(failure));
        std::fprintf(stderr, "the installation failed: %s\n", qPrintable(oneLine(failure)));
        // Starting a product that did not install would only hide the failure.
        return kExitInstallFailed;
    }
    if (start) {
        const QString launcher = QDir::toNativeSeparators(
            folder + QLatin1Char('/') + context->getLauncherExeName());
        if (QProcess::startDetached(launcher, QStringList(QStringLiteral("-installstart"))))
            TARVIX_LOG_AS(kFunction, QStringLiteral("启动成功"));
        else
            TARVIX_LOG_AS(kFunction, QStringLiteral("启动失败"));
    }
    return 0;
}
