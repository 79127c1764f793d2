#include "diskspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/statvfs.h>

namespace platform {

quint64 freeBytes(const QString &path)
{
    if (path.isEmpty())
        return kFreeBytesUnknown;

    QString probe = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (;;) {
        struct statvfs info;
        if (::statvfs(QFile::encodeName(probe).constData(), &info) == 0)
            return quint64(info.f_bavail) * quint64(info.f_frsize);
        // Missing, not a folder, not searchable: the folder above lies on the same file
        // system unless a mount point sits in between, which then exists and answers.
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            return kFreeBytesUnknown;
        probe = parent;
    }
}

} // namespace platform
