#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <string>

// Facts of the machine and of files that the reports and the window ask for.

// The installer's own file version ("11.2.0.4" for this build) and that of any file.
QString getAppVersion();
QString getFileVersion(const QString &path);

// Free bytes of the file system holding path, all bits set when the query fails.
quint64 getDiskFreeBytes(const wchar_t *path);
// The query behind getDiskFreeBytes, the file system's by default. A test that needs a given
// amount free on the install drive puts its own in place; an empty one restores the default.
using FreeBytesQuery = std::function<quint64(const QString &path)>;
void setFreeBytesQuery(FreeBytesQuery query);
// Less than 10 MiB free where path lies.
bool isDiskSpaceLow(const std::wstring &path);
