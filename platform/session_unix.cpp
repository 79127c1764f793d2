#include "session.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Whether path is a directory of the effective user that nobody else can enter or write,
// looked at without following a link at its last component. Why not, in *failure.
bool isPrivateDirectory(const QString &path, QString *failure)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *failure = QStringLiteral("%1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    struct stat info;
    const bool statted = ::fstat(fd, &info) == 0;
    const int error = errno;
    ::close(fd);
    if (!statted) {
        *failure = QStringLiteral("%1: %2").arg(path, qt_error_string(error));
        return false;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
        *failure = QStringLiteral("%1 is not a folder of user %2 closed to others").arg(path).arg(::geteuid());
        return false;
    }
    return true;
}

// Our folder below parent, made when missing and then checked: someone else may have made
// it first, or made something else of that name.
QString ownFolderBelow(const QString &parent, QString *failure)
{
    const QString path = QDir(parent).absolutePath() + QStringLiteral("/tarvix-guard-") + QString::number(::geteuid());
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        *failure = QStringLiteral("%1: %2").arg(path, qt_error_string(errno));
        return QString();
    }
    return isPrivateDirectory(path, failure) ? path : QString();
}

} // namespace

std::optional<unsigned long> currentSessionId()
{
    return static_cast<unsigned long>(::geteuid());
}

PrivateFolderPlaces privateFolderPlaces()
{
    PrivateFolderPlaces places;
    places.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (::geteuid() == 0)
        places.systemRunDirectory = QStringLiteral("/run");
    places.temporaryDirectory = QDir::tempPath();
    return places;
}

QString userPrivateFolder(const PrivateFolderPlaces &places, QString *failure)
{
    QString reason;
    // A relative runtime folder would depend on the current directory; it is not one.
    if (!places.runtimeDirectory.isEmpty() && QDir::isAbsolutePath(places.runtimeDirectory)
        && isPrivateDirectory(places.runtimeDirectory, &reason))
        return QDir::cleanPath(places.runtimeDirectory);
    if (!places.systemRunDirectory.isEmpty()) {
        const QString folder = ownFolderBelow(places.systemRunDirectory, &reason);
        if (!folder.isEmpty())
            return folder;
    }
    const QString folder = ownFolderBelow(places.temporaryDirectory, &reason);
    if (folder.isEmpty())
        *failure = reason;
    return folder;
}

QString userPrivateFolder(QString *failure)
{
    return userPrivateFolder(privateFolderPlaces(), failure);
}

} // namespace platform
