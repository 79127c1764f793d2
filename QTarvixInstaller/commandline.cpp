/*
 * Tells the installer's switches apart: whole switches by an exact byte comparison of the raw
 * argument, and the folder switch by a prefix of its decoded text; the check for a silent start
 * scans argv itself.
 */
#include "commandline.h"

#include <cstring>

namespace {
constexpr char kVerySilent[] = "/VERYSILENT";
const QString kDirPrefix = QStringLiteral("/DIR=");
} // namespace

CommandLineSwitch classifyArgument(const char *argument8, const QString &text)
{
    if (std::strcmp(argument8, kVerySilent) == 0)
        return CommandLineSwitch::VerySilent;
    if (std::strcmp(argument8, "/START") == 0)
        return CommandLineSwitch::Start;
    // Compared as decoded text so that the folder may hold any characters of the locale; a bare
    // "/DIR=" still counts and gives an empty folder.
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

bool isSilentStart(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kVerySilent) == 0)
            return true;
    }
    return false;
}
