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

// Until the window has been shown, a fatal message of the toolkit means that it cannot show
// one: no platform of its list starts, a plugin aborts inside its own start, or the first
// window cannot be made (a platform without a screen). Its own handler would abort.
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
    // A silent start shows no window: the toolkit gets only the program's name and the
    // windowless platform, so that nothing the user passes opens a display or aborts the start
    // (a remote shell, a service, a dead X server), and the installer reads every argument
    // itself. A window start leaves its command line and its platform to the toolkit.
    const bool silent = isSilentStart(argc, argv);

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    // The context comes first: its constructor needs no application object.
    InstallerInfo *context = InstallerInfo::instance();
    const QString appId = context->getAppGuid();

    // The application object keeps a reference to the count it is given.
    int toolkitArgc = silent ? 1 : argc;
    const bool platformVariableSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray platformVariable = qgetenv("QT_QPA_PLATFORM");
    if (silent)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        toolkitMessages = qInstallMessageHandler(endForWantOfDisplay);
    SoloApplication app(appId, toolkitArgc, argv);
    // The programs that a silent start runs get the user's own choice.
    if (silent) {
        if (platformVariableSet)
            qputenv("QT_QPA_PLATFORM", platformVariable);
        else
            qunsetenv("QT_QPA_PLATFORM");
    }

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

    // What the installer reads: all the arguments of a silent start, what the toolkit left of a
    // window start's.
    const int count = silent ? argc : toolkitArgc;
    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (hasDebugReportSwitch(arguments))
        context->setDebugMode(true);

    QCoreApplication::setApplicationName(QStringLiteral("TarVix"));

    bool start = false;
    bool folderIsText = true;
    QString folderNotText;
    for (int i = 1; i < count; ++i) {
        const QString &text = arguments.at(i);
        TARVIX_LOG(QStringLiteral("命令行参数（%1）：%2").arg(QString::number(i), text));
        switch (classifyArgument(argv[i], text)) {
        case CommandLineSwitch::VerySilent:
            // It chose the road before the toolkit saw the command line.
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

    return runInteractiveStartUp([&app](QWidget *window) { app.bindActivationWindow(window, true); },
                                 [] { qInstallMessageHandler(toolkitMessages); });
}
