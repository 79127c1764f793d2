#pragma once

#include <QString>
#include <QStringList>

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

// Whether "/VERYSILENT" stands among the arguments after the program path, wherever it stands
// (also where the toolkit would take it for the value of one of its options). Read before the
// toolkit sees the command line: a silent start hands it none of the user's arguments.
bool isSilentStart(int argc, const char *const *argv);

// The first pass: whether the application's argument list holds "-Debug" exactly.
bool hasDebugReportSwitch(const QStringList &arguments);
