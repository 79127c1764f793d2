#include "commandline.h"
#include "fileversion.h"
#include "installerinfo.h"
#include "interactivestartup.h"
#include "silentinstall.h"
#include "soloapplication.h"

#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

// The installer's own file version, read back by getAppVersion() and the application object.
TARVIX_EMBED_FILE_VERSION();

int main(int argc, char *argv[])
{
    // A silent start shows no window, and without a usable display (a remote shell, a
    // service, a dead X server) the application object could not be made at all: the
    // windowless platform, unless the user named one. The request is not handed on to the
    // programs we start.
    const bool platformVariableSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray platformVariable = qgetenv("QT_QPA_PLATFORM");
    QByteArray requestedPlatform =
        platformRequest(argc, argv, platformVariable, qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
    // The user's own choice is used as given while it starts; when it cannot, the toolkit
    // would abort, so the windowless platform stands behind it. It must outlive the
    // application object, which keeps the argument vector.
    QByteArray userFallback;
    if (requestedPlatform.isEmpty()) {
        const UserPlatform user = userPlatform(argc, argv, platformVariable);
        userFallback = withWindowlessFallback(user.platforms);
        if (userFallback != user.platforms) {
            requestedPlatform = userFallback;
            if (user.argumentIndex >= 0)
                argv[user.argumentIndex] = userFallback.data();
        }
    }
    if (!requestedPlatform.isEmpty())
        qputenv("QT_QPA_PLATFORM", requestedPlatform);

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    // The context comes first: its constructor needs no application object.
    InstallerInfo *context = InstallerInfo::instance();
    const QString appId = context->getAppGuid();

    SoloApplication app(appId, argc, argv);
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
            context->setInstallPath(installFolderOf(text));
            break;
        case CommandLineSwitch::Debug:
            context->openLogFile();
            TARVIX_LOG(QStringLiteral("日志初始化成功"));
            break;
        case CommandLineSwitch::None:
            break;
        }
    }

    if (silent)
        return runSilentInstallation(start);

    // A window nobody can see would wait for a click that never comes.
    if (lacksDisplayForWindow(requestedPlatform, QGuiApplication::platformName())) {
        std::fputs("no display for the installer's window; start it on a desktop or with /VERYSILENT\n",
                   stderr);
        return 5;
    }
    return runInteractiveStartUp([&app](QWidget *window) { app.bindActivationWindow(window, true); });
}
