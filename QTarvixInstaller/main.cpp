#include "commandline.h"
#include "fileversion.h"
#include "installerinfo.h"
#include "interactivestartup.h"
#include "silentinstall.h"
#include "soloapplication.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// The installer's own file version, read back by getAppVersion() and the application object.
TARVIX_EMBED_FILE_VERSION();

namespace {

QtMessageHandler toolkitMessages = nullptr;

constexpr char kNoDisplayLine[] =
        "no display for the installer's window; start it on a desktop or with /VERYSILENT\n";

// While a window start makes its application object, a fatal message is a platform that
// aborts inside its own start (after the toolkit took it, so the list's fallback is never
// tried): the window has no display.
void endForWantOfDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        toolkitMessages(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n%s", qPrintable(message), kNoDisplayLine);
    std::fflush(stderr);
    std::_Exit(5);
}

} // namespace

int main(int argc, char *argv[])
{
    // A silent start shows no window, and without a usable display (a remote shell, a
    // service, a dead X server) the application object could not be made at all. The choice
    // is not handed on to the programs we start.
    const bool platformVariableSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray platformVariable = qgetenv("QT_QPA_PLATFORM");
    const PlatformChoice platform = choosePlatform(
            argc, argv,
            {platformVariable, qgetenv("XDG_SESSION_TYPE"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY")});
    // The application object keeps the argument vector: the list must outlive it.
    QByteArray platforms = platform.platforms;
    for (const int index : platform.platformValues)
        argv[index] = platforms.data();
    qputenv("QT_QPA_PLATFORM", platforms);

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    // The context comes first: its constructor needs no application object.
    InstallerInfo *context = InstallerInfo::instance();
    const QString appId = context->getAppGuid();

    if (!platform.silent)
        toolkitMessages = qInstallMessageHandler(endForWantOfDisplay);
    SoloApplication app(appId, argc, argv);
    if (!platform.silent)
        qInstallMessageHandler(toolkitMessages);
    if (platformVariableSet)
        qputenv("QT_QPA_PLATFORM", platformVariable);
    else
        qunsetenv("QT_QPA_PLATFORM");

    // A second start only hands over to the running instance: it reads no argument,
    // writes no log line and installs nothing.
    if (app.otherInstanceRunning()) {
        // A guard that could not be set up is no second start: nothing is installed, and
        // the caller is told so instead of seeing a success.
        const QString guardFailure = app.guardFailure();
        if (!guardFailure.isEmpty()) {
            std::fprintf(stderr, "the single-instance guard could not be set up: %s\n", qPrintable(guardFailure));
            return 4;
        }
        app.sendMessage(QStringLiteral("raise_previous_window"), 5000);
        return 0;
    }
    platform::adoptOwnVersion();

    const QStringList arguments = QCoreApplication::arguments();
    if (hasDebugReportSwitch(arguments))
        context->setDebugMode(true);

    QCoreApplication::setApplicationName(QStringLiteral("TarVix"));

    bool silent = false;
    bool start = false;
    bool folderIsText = true;
    QString folderNotText;
    for (int i = 1; i < argc; ++i) {
        const QString text = QString::fromLocal8Bit(argv[i]);
        TARVIX_LOG(QStringLiteral("命令行参数（%1）：%2").arg(QString::number(i), text));
        switch (classifyArgument(argv[i], text)) {
        case CommandLineSwitch::VerySilent:
            silent = true;
            break;
        case CommandLineSwitch::Start:
            start = true;
            break;
        case CommandLineSwitch::Dir:
            // Bytes that are not text would come back as another folder's name (a replacement
            // character in their place); two different such names would even share one.
            folderIsText = isTextInLocale(argv[i], text);
            if (folderIsText)
                context->setInstallPath(installFolderOf(text));
            else
                folderNotText = installFolderOf(text);
            break;
        case CommandLineSwitch::Debug:
            context->openLogFile();
            TARVIX_LOG(QStringLiteral("日志初始化成功"));
            break;
        case CommandLineSwitch::None:
            break;
        }
    }

    // Neither road may install somewhere else than the folder given: the window would show
    // the other name in its path field and install there at a click.
    if (!folderIsText) {
        TARVIX_LOG(QStringLiteral("创建文件夹失败（%1）").arg(folderNotText));
        std::fprintf(stderr,
                     "the install folder cannot be created (%s): its name holds bytes that are not text in "
                     "this locale's encoding\n",
                     qPrintable(folderNotText));
        return 1;
    }

    if (silent)
        return runSilentInstallation(start);

    // A window nobody can see would wait for a click that never comes.
    if (lacksDisplayForWindow(platform.userPlatforms, QGuiApplication::platformName())) {
        std::fputs(kNoDisplayLine, stderr);
        return 5;
    }
    return runInteractiveStartUp([&app](QWidget *window) { app.bindActivationWindow(window, true); });
}
