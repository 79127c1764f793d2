#pragma once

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
