#include "shortcut.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace platform {

bool makeShortcut(const QString &target, const QString &linkPath)
{
    // symlink() refuses an existing name, so the link is made beside it under a temporary
    // name and renamed over the old one in one step: a reinstall into another folder must
    // not leave shortcuts pointing at the old one.
    const QByteArray link = QFile::encodeName(linkPath);
    const QByteArray fresh = link + ".new-" + QByteArray::number(qint64(::getpid()));
    ::unlink(fresh.constData());
    if (::symlink(QFile::encodeName(target).constData(), fresh.constData()) != 0)
        return false;
    if (std::rename(fresh.constData(), link.constData()) != 0) {
        ::unlink(fresh.constData());
        return false;
    }
    return true;
}

} // namespace platform
