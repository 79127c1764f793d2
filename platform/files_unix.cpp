#include "files.h"

#include <QFile>

#include <sys/stat.h>

namespace platform {

bool createDirectory(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

bool setFileAttributes(const QString &path, quint32 attributes, int posixPermissions)
{
    const bool readOnly = attributes & kFileAttributeReadOnly;
    if (posixPermissions < 0 && !readOnly)
        return true; // nothing that a POSIX file system keeps

    const QByteArray name = QFile::encodeName(path);
    mode_t mode;
    if (posixPermissions >= 0) {
        mode = mode_t(posixPermissions) & 0777;
    } else {
        struct stat st;
        if (::stat(name.constData(), &st) != 0)
            return false;
        mode = st.st_mode & 07777;
    }
    if (readOnly)
        mode &= ~mode_t(0222);
    return ::chmod(name.constData(), mode) == 0;
}

bool fileTimeToSystemTime(quint64 fileTime, SystemTime *out)
{
    if (fileTime > 0x7FFFFFFFFFFFFFFFull)
        return false;

    constexpr quint64 ticksPerSecond = 10000000;
    constexpr quint64 secondsPerDay = 86400;
    const quint64 totalSeconds = fileTime / ticksPerSecond;
    const quint64 secondOfDay = totalSeconds % secondsPerDay;
    const qint64 dayNumber = qint64(totalSeconds / secondsPerDay); // days since 1601-01-01

    // 1601-01-01 was a Monday.
    out->dayOfWeek = int((dayNumber + 1) % 7);

    // Civil date from a day count, counted in 400-year eras starting on 1600-03-01, so
    // leap days fall at the end of each counted year.
    const qint64 z = dayNumber + 306; // days since 1600-03-01
    const qint64 era = z / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const qint64 year = 1600 + era * 400 + yearOfEra + (month <= 2 ? 1 : 0);

    out->year = int(year);
    out->month = month;
    out->day = day;
    out->hour = int(secondOfDay / 3600);
    out->minute = int(secondOfDay / 60 % 60);
    out->second = int(secondOfDay % 60);
    out->milliseconds = int(fileTime % ticksPerSecond / 10000);
    return true;
}

} // namespace platform
