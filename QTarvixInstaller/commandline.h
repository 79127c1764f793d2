#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVector>

// The switches of the installer's command line. All are exact and case-sensitive.
enum class CommandLineSwitch { None, VerySilent, Start, Dir, Debug };

// What one 8-bit argument of the second pass means. "/VERYSILENT", "/START" and "/DEBUG"
// match the whole argument byte for byte; "/DIR=" matches the first five characters of
// its decoded text, and the rest of that text is the folder (installFolderOf).
CommandLineSwitch classifyArgument(const char *argument8, const QString &text);
QString installFolderOf(const QString &text);
// Whether an argument's bytes are text in the locale's encoding: its decoded text encodes back
// to them.
bool isTextInLocale(const char *argument8, const QString &text);

// The first pass: whether the application's argument list holds "-Debug" exactly.
bool hasDebugReportSwitch(const QStringList &arguments);

// What decides the toolkit platform besides the command line.
struct PlatformEnvironment
{
    QByteArray platformVariable; // QT_QPA_PLATFORM
    QByteArray sessionType; // XDG_SESSION_TYPE, which moves the toolkit's own default
    QByteArray x11Display; // DISPLAY
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
};

// The toolkit platform a start is given, and what its user asked for.
//
// A silent start shows no window: it gets the windowless platform (offscreen) whatever the
// user named, so that no display and no plugin can abort it. A window start gets the list the
// user named with the windowless platform behind it (the toolkit aborts the process when no
// platform of its list starts); when the user named none, the desktop's own ("-display NAME"
// means the X platform's) with the windowless one behind it, or the windowless one alone.
// Either way the application object is made (unless a plugin that the user named for a window
// aborts inside its own start), so that a second start can hand over without a screen, and a
// window start can say that it has no display.
//
// The toolkit is given the list both in QT_QPA_PLATFORM and as the value of every "-platform"
// that its first pass reads; its reading, which depends on the platform (the X platform's
// options take a value there only when the platform named so far is the X one), is then the
// same one that was used to choose.
struct PlatformChoice
{
    QByteArray platforms; // the list the toolkit is given
    QVector<int> platformValues; // where the values of the toolkit's "-platform" options stand in argv
    // The list the user named: the value of the last "-platform" that the toolkit reads, else
    // QT_QPA_PLATFORM. An empty value names none. Empty when the user named none.
    QByteArray userPlatforms;
    bool silent = false; // "/VERYSILENT" is among the arguments left to the installer
};
PlatformChoice choosePlatform(int argc, char **argv, const PlatformEnvironment &environment);

// A window start has no display for its window when the toolkit landed on the windowless
// platform and that was not the user's first choice (userPlatforms as in PlatformChoice).
bool lacksDisplayForWindow(const QByteArray &userPlatforms, const QString &platformName);
