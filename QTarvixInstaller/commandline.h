#pragma once

#include <QByteArray>
#include <QStringList>

// The switches of the installer's command line. All are exact and case-sensitive.
enum class CommandLineSwitch { None, VerySilent, Start, Dir, Debug };

// What one 8-bit argument of the second pass means. "/VERYSILENT", "/START" and "/DEBUG"
// match the whole argument byte for byte; "/DIR=" matches the first five characters of
// its decoded text, and the rest of that text is the folder (installFolderOf).
CommandLineSwitch classifyArgument(const char *argument8, const QString &text);
QString installFolderOf(const QString &text);

// The first pass: whether the application's argument list holds "-Debug" exactly.
bool hasDebugReportSwitch(const QStringList &arguments);

// The toolkit platform for a start whose user named none (neither QT_QPA_PLATFORM nor the
// toolkit's "-platform NAME"): the windowless one for a silent start, which shows no window, so
// that an unreachable display (a stale DISPLAY after ssh or sudo, a "-display NAME" whose
// server is gone) cannot abort it; else the desktop's own with the windowless one behind it,
// so that a display that cannot be opened still leaves an application object (a second start
// needs no screen); "-display NAME" means the X platform's. Without any desktop the windowless
// one alone. Empty when the user named one. The arguments are read as the toolkit will read
// them: the value of one of its options is no switch, and an option without its value is none.
QByteArray platformRequest(int argc, char **argv, const QByteArray &chosenPlatform,
                           const QByteArray &x11Display, const QByteArray &waylandDisplay);

// The platform list that the user named, as the toolkit will take it: the value of the last
// "-platform NAME" it reads (argumentIndex is where NAME stands in argv), else QT_QPA_PLATFORM
// (chosenPlatform; argumentIndex -1). Empty when the user named none.
struct UserPlatform
{
    QByteArray platforms;
    int argumentIndex = -1;
};
UserPlatform userPlatform(int argc, char **argv, const QByteArray &chosenPlatform);

// A platform list with the windowless platform behind it, unless it holds that one already.
// The toolkit aborts the process when no platform of the list starts (an X server that is
// gone, no Wayland compositor); with the fallback a silent start still installs and a window
// start says that it has no display.
QByteArray withWindowlessFallback(const QByteArray &platforms);

// An interactive start has no display for its window when the toolkit had to fall back to the
// windowless platform that the user did not ask for.
bool lacksDisplayForWindow(const QByteArray &requestedPlatform, const QString &platformName);
