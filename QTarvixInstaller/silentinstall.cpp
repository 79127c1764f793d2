#include "silentinstall.h"

#include "installerinfo.h"
#include "qinstlthread.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

namespace {

// Its log lines carry the start-up's name, as when the branch sat inside main itself.
constexpr char kFunction[] = "main";

} // namespace

int runSilentInstallation(bool start)
{
    InstallerInfo *context = InstallerInfo::instance();
    // A relative path is taken from the current directory; an existing folder is fine.
    if (!QDir().mkpath(context->getInstallPath())) {
        TARVIX_LOG_AS(kFunction, QStringLiteral("创建文件夹失败（%1）").arg(context->getInstallPath()));
        return 1;
    }
    QInstlThread worker(nullptr);
    TARVIX_LOG_AS(kFunction, QStringLiteral("静默安装开始"));
    // No event loop: the calling thread just waits, and the worker's signals reach nobody.
    worker.start(QThread::InheritPriority);
    worker.wait();
    TARVIX_LOG_AS(kFunction, QStringLiteral("静默安装完成"));
    if (start) {
        const QString launcher = QDir::toNativeSeparators(
            context->getInstallPath() + QLatin1Char('/') + context->getLauncherExeName());
        if (QProcess::startDetached(launcher, QStringList(QStringLiteral("-installstart"))))
            TARVIX_LOG_AS(kFunction, QStringLiteral("启动成功"));
        else
            TARVIX_LOG_AS(kFunction, QStringLiteral("启动失败"));
    }
    return 0;
}
