/*
 * Answers file-version and free-space questions through platform helpers; free space passes
 * through a replaceable query that falls back to the file system's own when empty, and the
 * low-space check judges that figure.
 */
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

namespace {

FreeBytesQuery &freeBytesQuery()
{
    static FreeBytesQuery query;
    return query;
}

} // namespace

void setFreeBytesQuery(FreeBytesQuery query)
{
    freeBytesQuery() = std::move(query);
}

quint64 getDiskFreeBytes(const wchar_t *path)
{
    const QString text = path ? QString::fromWCharArray(path) : QString();
    // A null path reaches the query as an empty string.
    return freeBytesQuery() ? freeBytesQuery()(text) : platform::freeBytes(text);
}

bool isDiskSpaceLow(const std::wstring &path)
{
    return tarvixreport::isFreeSpaceLow(getDiskFreeBytes(path.c_str()));
}
