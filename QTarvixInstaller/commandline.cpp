#include "commandline.h"

#include <cstring>

namespace {
const QString kDirPrefix = QStringLiteral("/DIR=");
}

CommandLineSwitch classifyArgument(const char *argument8, const QString &text)
{
    if (std::strcmp(argument8, "/VERYSILENT") == 0)
        return CommandLineSwitch::VerySilent;
    if (std::strcmp(argument8, "/START") == 0)
        return CommandLineSwitch::Start;
    if (text.left(kDirPrefix.size()) == kDirPrefix)
        return CommandLineSwitch::Dir;
    if (std::strcmp(argument8, "/DEBUG") == 0)
        return CommandLineSwitch::Debug;
    return CommandLineSwitch::None;
}

QString installFolderOf(const QString &text)
{
    return QString(text).remove(0, kDirPrefix.size());
}

bool hasDebugReportSwitch(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("-Debug"), Qt::CaseSensitive);
}

QByteArray platformRequest(int argc, char **argv, const QByteArray &chosenPlatform,
                           const QByteArray &x11Display, const QByteArray &waylandDisplay)
{
    if (!chosenPlatform.isEmpty())
        return QByteArray();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QByteArray();
    }
    if (isSilentStart(argc, argv))
        return QByteArrayLiteral("offscreen");
    if (!x11Display.isEmpty())
        return QByteArrayLiteral("xcb;offscreen");
    if (!waylandDisplay.isEmpty())
        return QByteArrayLiteral("wayland;xcb;offscreen");
    return QByteArrayLiteral("offscreen");
}

bool lacksDisplayForWindow(const QByteArray &requestedPlatform, const QString &platformName)
{
    return !requestedPlatform.isEmpty() && platformName == QLatin1String("offscreen");
}

bool isSilentStart(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "/VERYSILENT") == 0)
            return true;
    }
    return false;
}

