#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// Windows file attribute bits that mean something to the installer.
constexpr quint32 kFileAttributeReadOnly = 0x1;

// A calendar time split into its fields, as the archive's file times are handed on.
struct SystemTime
{
    int year = 0;
    int month = 0;        // 1-12
    int dayOfWeek = 0;    // 0 = Sunday
    int day = 0;          // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int milliseconds = 0;
};

// Creates one directory (not its parents). False when it could not be made, including
// when it exists already.
bool createDirectory(const QString &path);

// Gives a file the attributes of an archive entry. Of the Windows attribute word only
// read-only has an effect here: it clears every write bit. posixPermissions, when not
// negative, are permission bits (0777) that the archive recorded for the entry; they are
// applied first, so a program packed as executable stays executable.
bool setFileAttributes(const QString &path, quint32 attributes, int posixPermissions);

// Splits a FILETIME (100-nanosecond intervals since 1601-01-01 UTC) into calendar fields.
// Fails, leaving *out untouched, for values with the top bit set.
bool fileTimeToSystemTime(quint64 fileTime, SystemTime *out);

} // namespace platform
