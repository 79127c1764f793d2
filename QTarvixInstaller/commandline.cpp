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

bool isTextInLocale(const char *argument8, const QString &text)
{
    return text.toLocal8Bit() == QByteArray(argument8);
}

bool hasDebugReportSwitch(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("-Debug"), Qt::CaseSensitive);
}

namespace {

const QByteArray kWindowless = QByteArrayLiteral("offscreen");

bool isOneOf(const char *option, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (std::strcmp(option, name) == 0)
            return true;
    }
    return false;
}

// The plugin that a list tries first, named as the toolkit names it: without the options that
// follow a colon, in lower case.
QByteArray firstPlatform(const QByteArray &platforms)
{
    return platforms.split(';').first().split(':').first().toLower();
}

// A platform list with the windowless platform behind it, unless it holds that one already:
// the toolkit aborts the process when no platform of its list starts.
QByteArray withWindowlessFallback(const QByteArray &platforms)
{
    for (const QByteArray &name : platforms.split(';')) {
        if (firstPlatform(name) == kWindowless)
            return platforms;
    }
    return platforms + ';' + kWindowless;
}

// The toolkit's own list when neither QT_QPA_PLATFORM nor "-platform" names one.
QByteArray defaultPlatforms(const QByteArray &sessionType)
{
    return sessionType == "wayland" ? QByteArrayLiteral("wayland;xcb") : QByteArrayLiteral("xcb");
}

// One pass of the toolkit over the arguments still left (indexes into argv): an option (with
// "--name" taken for "-name") for which takesValue(option, valueIndex) holds goes, together
// with the argument after it, whatever that looks like. What stays is left for the next pass.
// An option without anything after it stays or goes as the toolkit likes: nothing follows it
// that a later pass could read differently.
template<typename TakesValue>
QVector<int> takeOptions(char **argv, const QVector<int> &arguments, TakesValue takesValue)
{
    QVector<int> left;
    for (int k = 0; k < arguments.size(); ++k) {
        const char *argument = argv[arguments.at(k)];
        if (argument[0] == '-' && k + 1 < arguments.size()
            && takesValue(argument[1] == '-' ? argument + 1 : argument, arguments.at(k + 1))) {
            ++k;
            continue;
        }
        left << arguments.at(k);
    }
    return left;
}

// What the toolkit makes of the argument vector while the application object is made.
struct ToolkitReading
{
    QByteArray platforms; // the list that its first pass ends with
    QVector<int> platformValues; // where the values of the "-platform" options it took stand
    bool displayNamed = false; // the X platform took "-display NAME"
    bool silent = false; // "/VERYSILENT" is left to the installer
};

// startPlatforms: the list before the first pass (QT_QPA_PLATFORM, else the toolkit's
// default). Every "-platform" value read stands for forcedPlatforms when that is given, else
// for itself. x11Tried: the X platform is tried, and reads its own options then (also when
// it cannot start).
ToolkitReading readAsToolkit(int argc, char **argv, const QByteArray &startPlatforms,
                             const QByteArray &forcedPlatforms, bool x11Tried)
{
    ToolkitReading reading;
    QVector<int> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << i;

    // The first pass chooses the platform. The X platform's short options take a value only
    // while the list named so far starts with it.
    QByteArray platforms = startPlatforms;
    arguments = takeOptions(argv, arguments, [&](const char *option, int valueIndex) {
        if (std::strcmp(option, "-platform") == 0) {
            reading.platformValues << valueIndex;
            platforms = forcedPlatforms.isEmpty() ? QByteArray(argv[valueIndex]) : forcedPlatforms;
            return true;
        }
        return isOneOf(option,
                       {"-platformpluginpath", "-platformtheme", "-qwindowgeometry", "-qwindowtitle",
                        "-qwindowicon"})
                || (platforms.startsWith("xcb") && isOneOf(option, {"-geometry", "-title", "-icon"}));
    });
    reading.platforms = platforms;

    if (x11Tried) {
        arguments = takeOptions(argv, arguments, [&](const char *option, int) {
            if (std::strcmp(option, "-display") == 0) {
                reading.displayNamed = true;
                return true;
            }
            return isOneOf(option, {"-name", "-visual"});
        });
    }
    // The core's, the GUI's and the widgets' passes, in this order.
    arguments = takeOptions(argv, arguments,
                            [](const char *option, int) { return isOneOf(option, {"-qmljsdebugger"}); });
    arguments = takeOptions(argv, arguments, [](const char *option, int) {
        return isOneOf(option, {"-plugin", "-session", "-style"});
    });
    arguments = takeOptions(argv, arguments,
                            [](const char *option, int) { return isOneOf(option, {"-stylesheet"}); });

    for (const int index : qAsConst(arguments)) {
        if (std::strcmp(argv[index], "/VERYSILENT") == 0)
            reading.silent = true;
    }
    return reading;
}

} // namespace

PlatformChoice choosePlatform(int argc, char **argv, const PlatformEnvironment &environment)
{
    PlatformChoice choice;
    // What the user named, as the toolkit alone would read it.
    const QByteArray startPlatforms = environment.platformVariable.isEmpty()
            ? defaultPlatforms(environment.sessionType)
            : environment.platformVariable;
    const ToolkitReading asNamed = readAsToolkit(argc, argv, startPlatforms, QByteArray(), false);
    choice.userPlatforms = environment.platformVariable;
    // A script passes an unset variable as an empty value: it names no platform.
    if (!asNamed.platformValues.isEmpty() && argv[asNamed.platformValues.last()][0] != '\0')
        choice.userPlatforms = argv[asNamed.platformValues.last()];

    if (readAsToolkit(argc, argv, kWindowless, kWindowless, false).silent) {
        choice.silent = true;
        choice.platforms = kWindowless;
    } else if (!choice.userPlatforms.isEmpty()) {
        choice.platforms = withWindowlessFallback(choice.userPlatforms);
    } else {
        // "-display NAME" names the display but chooses no platform.
        const QByteArray x11 = QByteArrayLiteral("xcb;offscreen");
        if (!environment.x11Display.isEmpty() || readAsToolkit(argc, argv, x11, x11, true).displayNamed)
            choice.platforms = x11;
        else if (!environment.waylandDisplay.isEmpty())
            choice.platforms = QByteArrayLiteral("wayland;xcb;offscreen");
        else
            choice.platforms = kWindowless;
    }
    choice.platformValues =
            readAsToolkit(argc, argv, choice.platforms, choice.platforms, false).platformValues;
    return choice;
}

bool lacksDisplayForWindow(const QByteArray &userPlatforms, const QString &platformName)
{
    return platformName == QLatin1String(kWindowless) && firstPlatform(userPlatforms) != kWindowless;
}
