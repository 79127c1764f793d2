#include "commandline.h"

#include <cstring>
#include <initializer_list>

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

namespace {

// What the toolkit makes of an argument vector when it starts with a platform of this name:
// it takes its own options, with the value that follows most of them, out of the vector
// before the application sees it.
struct ToolkitReading
{
    bool platformNamed = false; // "-platform NAME"
    int platformValue = -1;     // where the NAME of the last one stands
    bool displayNamed = false;  // "-display NAME", an option of the X platform only
    bool silent = false;        // "/VERYSILENT" is left to the application
};

bool isOneOf(const char *option, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (std::strcmp(option, name) == 0)
            return true;
    }
    return false;
}

ToolkitReading readAsToolkit(int argc, char **argv, QByteArray platform)
{
    ToolkitReading reading;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (argument[0] != '-') {
            if (std::strcmp(argument, "/VERYSILENT") == 0)
                reading.silent = true;
            continue;
        }
        // The toolkit takes "--name" for "-name".
        const char *option = argument[1] == '-' ? argument + 1 : argument;
        // Options that the X platform reads only when it is the platform being started.
        const bool x11 = platform.startsWith("xcb");
        if (std::strcmp(option, "-platform") == 0) {
            // A trailing "-platform" is dropped without a value: the default stays.
            if (i + 1 < argc) {
                reading.platformNamed = true;
                reading.platformValue = ++i;
                platform = argv[i];
            }
        } else if (x11 && std::strcmp(option, "-display") == 0) {
            // A trailing "-display" is no option to the X platform: it stays in the vector,
            // and DISPLAY is opened as without it.
            if (i + 1 < argc) {
                reading.displayNamed = true;
                ++i;
            }
        } else if (isOneOf(option, {"-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
                                    "-qwindowtitle", "-qwindowicon", "-session", "-style", "-stylesheet",
                                    "-qmljsdebugger"})
                   || (x11 && isOneOf(option, {"-geometry", "-title", "-icon", "-name", "-visual"}))) {
            ++i; // its value, whatever it looks like
        }
    }
    return reading;
}

} // namespace

QByteArray platformRequest(int argc, char **argv, const QByteArray &chosenPlatform,
                           const QByteArray &x11Display, const QByteArray &waylandDisplay)
{
    if (!chosenPlatform.isEmpty())
        return QByteArray();
    // Left alone, the toolkit starts its default, the X platform.
    const ToolkitReading asDefault = readAsToolkit(argc, argv, QByteArrayLiteral("xcb"));
    if (asDefault.platformNamed)
        return QByteArray();
    // The windowless platform leaves the X platform's options to the application, so a
    // silent start is judged as that platform reads the vector.
    const ToolkitReading windowless = readAsToolkit(argc, argv, QByteArrayLiteral("offscreen"));
    if (windowless.platformNamed)
        return QByteArray();
    // A silent start opens no display, whichever one "-display" names.
    if (windowless.silent)
        return QByteArrayLiteral("offscreen");
    // "-display NAME" names the display but chooses no platform: the X platform alone would
    // abort the whole process when that display cannot be opened.
    if (asDefault.displayNamed || !x11Display.isEmpty())
        return QByteArrayLiteral("xcb;offscreen");
    if (!waylandDisplay.isEmpty())
        return QByteArrayLiteral("wayland;xcb;offscreen");
    return QByteArrayLiteral("offscreen");
}

UserPlatform userPlatform(int argc, char **argv, const QByteArray &chosenPlatform)
{
    const ToolkitReading reading =
        readAsToolkit(argc, argv, chosenPlatform.isEmpty() ? QByteArrayLiteral("xcb") : chosenPlatform);
    if (reading.platformNamed)
        return UserPlatform{QByteArray(argv[reading.platformValue]), reading.platformValue};
    return UserPlatform{chosenPlatform, -1};
}

QByteArray withWindowlessFallback(const QByteArray &platforms)
{
    if (platforms.isEmpty())
        return platforms;
    for (const QByteArray &name : platforms.split(';')) {
        // A plugin's options follow its name after a colon.
        if (name.split(':').first() == "offscreen")
            return platforms;
    }
    return platforms + QByteArrayLiteral(";offscreen");
}

bool lacksDisplayForWindow(const QByteArray &requestedPlatform, const QString &platformName)
{
    return !requestedPlatform.isEmpty() && platformName == QLatin1String("offscreen");
}
