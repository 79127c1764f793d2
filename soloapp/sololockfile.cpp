#include "sololockfile.h"

namespace SoloPrivate {

bool SoloLockFile::open(QIODevice::OpenMode mode)
{
    // Others may hold a lock on this file; emptying it would pull it from under them.
    if (mode & QIODevice::Truncate) {
        qWarning("SoloLockFile::open(): Truncate mode not allowed.");
        return false;
    }
    return QFile::open(mode);
}

} // namespace SoloPrivate
