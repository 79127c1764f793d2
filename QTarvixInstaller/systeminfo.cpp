#include "systeminfo.h"

#include "installerreport.h"

#include "diskspace.h"
#include "fileversion.h"

QString getAppVersion()
{
    return getFileVersion(platform::ownExecutablePath());
}

QString getFileVersion(const QString &path)
{
    return platform::fileVersion(path);
}

quint64 getDiskFreeBytes(const wchar_t *path)
{
    return platform::freeBytes(path ? QString::fromWCharArray(path) : QString());
}

bool isDiskSpaceLow(const std::wstring &path)
{
    return tarvixreport::isFreeSpaceLow(getDiskFreeBytes(path.c_str()));
}
