#include "registry.h"

#include "files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A DWORD is stored as "dword:" and eight hex digits, as registry exports write it. A string
// that would read back as something else gets the "sz:" escape, so every string round-trips.
const QString kDwordTag = QStringLiteral("dword:");
const QString kStringTag = QStringLiteral("sz:");

QString encode(const QVariant &value)
{
    if (value.userType() == QMetaType::UInt)
        return kDwordTag + QStringLiteral("%1").arg(value.toUInt(), 8, 16, QLatin1Char('0'));
    const QString text = value.toString();
    if (text.startsWith(kDwordTag) || text.startsWith(kStringTag))
        return kStringTag + text;
    return text;
}

QVariant decode(const QString &stored)
{
    if (stored.startsWith(kStringTag))
        return stored.mid(kStringTag.size());
    if (stored.startsWith(kDwordTag)) {
        bool ok = false;
        const uint dword = stored.mid(kDwordTag.size()).toUInt(&ok, 16);
        if (ok)
            return dword;
    }
    return stored;
}

// What stands at a view's name. The store is read without following a link and without
// waiting on a pipe; anything but a regular file is unusable, for reading and for writing.
enum class ViewFile { Missing, Read, Unusable };

ViewFile readView(const QString &path, QByteArray *text, QString *why)
{
    QFile file(path);
    if (!openRegularFileForReading(file, LinkAtName::Refuse)) {
        if (errno == ENOENT)
            return ViewFile::Missing;
        *why = path + QStringLiteral(": ") + qt_error_string(errno);
        return ViewFile::Unusable;
    }
    *text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return ViewFile::Unusable;
    }
    return ViewFile::Read;
}

struct PrivateResult
{
    bool exists = false;
    QByteArray text;
};

// QSettings keeps the store's text format, but it would follow a link at its file, wait on
// a pipe there and wait without end for its own lock file beside it. So it works on a copy
// of the view in a folder of this process's own, and only the text it leaves there goes
// back. original null: the view has no file yet. result null: only reading, no status.
bool onPrivateCopy(const QByteArray *original, const QString &group, const std::function<void(QSettings &)> &work,
                   PrivateResult *result, QString *why)
{
    const QTemporaryDir folder;
    if (!folder.isValid()) {
        *why = QStringLiteral("no private folder for the registry: ") + folder.errorString();
        return false;
    }
    const QString copy = folder.filePath(QStringLiteral("view.ini"));
    if (original) {
        QFile file(copy);
        if (!file.open(QIODevice::WriteOnly) || file.write(*original) != original->size() || !file.flush()) {
            *why = copy + QStringLiteral(": ") + file.errorString();
            return false;
        }
    }
    {
        QSettings settings(copy, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.beginGroup(group);
        work(settings);
        settings.endGroup();
        if (!result)
            return true;
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *why = copy + (settings.status() == QSettings::FormatError ? QStringLiteral(": the store's text cannot be parsed")
                                                                       : QStringLiteral(": the copy cannot be written"));
            return false;
        }
    }
    QFile file(copy);
    result->exists = file.exists();
    if (result->exists) {
        if (!file.open(QIODevice::ReadOnly)) {
            *why = copy + QStringLiteral(": ") + file.errorString();
            return false;
        }
        result->text = file.readAll();
    }
    return true;
}

// Writers of one store take turns: a read, the change and the write back of a view happen
// under an exclusive lock on "registry.lock" in the store's folder. A holder that does not
// let go within kLockWaitMs fails the change instead of holding the installation.
class WritersLock
{
public:
    WritersLock() = default;
    ~WritersLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    WritersLock(const WritersLock &) = delete;
    WritersLock &operator=(const WritersLock &) = delete;

    bool take(const QString &folder, QString *why)
    {
        const QString path = folder + QStringLiteral("/registry.lock");
        const QByteArray name = QFile::encodeName(path);
        struct stat info;
        // Looked at first, so that no device is ever opened; O_NONBLOCK and O_NOFOLLOW
        // cover what appears between the look and the open.
        const bool present = ::lstat(name.constData(), &info) == 0;
        if (present && !S_ISREG(info.st_mode)) {
            *why = path + QStringLiteral(": not a regular file");
            return false;
        }
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            *why = path + QStringLiteral(": ") + (fd < 0 ? qt_error_string(errno) : QStringLiteral("not a regular file"));
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *why = path + QStringLiteral(": ") + qt_error_string(errno);
                return false;
            }
            if (waited.elapsed() >= RegistryKey::kLockWaitMs) {
                *why = path + QStringLiteral(": held by another writer for more than %1 ms").arg(RegistryKey::kLockWaitMs);
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }

private:
    int fd = -1;
};

} // namespace

QString RegistryKey::storeDirectory()
{
    const QByteArray overridden = qgetenv("TARVIX_REGISTRY_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(overridden));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/tarvix-registry");
}

QString RegistryKey::storeFile(RegistryView view)
{
    return storeDirectory()
           + (view == RegistryView::View64 ? QStringLiteral("/registry64.ini")
                                           : QStringLiteral("/registry32.ini"));
}

RegistryKey::RegistryKey(const QString &keyPath, RegistryView whichView)
    : group(keyPath)
    , view(whichView)
{
    // QSettings separates levels with "/"; registry paths use the backslash.
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::inspect(const std::function<void(QSettings &)> &look) const
{
    QByteArray text;
    QString ignored;
    return readView(storeFile(view), &text, &ignored) == ViewFile::Read
           && onPrivateCopy(&text, group, look, nullptr, &ignored);
}

bool RegistryKey::change(const std::function<void(QSettings &)> &edit)
{
    error.clear();
    const QString folder = storeDirectory();
    const QString file = storeFile(view);
    if (!QDir().mkpath(folder)) {
        error = folder + QStringLiteral(": the folder cannot be made");
        return false;
    }
    WritersLock lock;
    if (!lock.take(folder, &error))
        return false;
    QByteArray before;
    const ViewFile found = readView(file, &before, &error);
    if (found == ViewFile::Unusable)
        return false;
    PrivateResult after;
    if (!onPrivateCopy(found == ViewFile::Read ? &before : nullptr, group, edit, &after, &error))
        return false;
    if (!after.exists || (found == ViewFile::Read && after.text == before))
        return true;
    if (!replaceFileContents(file, after.text, ForeignEntry::Refuse)) {
        error = file + QStringLiteral(": ") + qt_error_string(errno);
        return false;
    }
    return true;
}

bool RegistryKey::contains(const QString &name) const
{
    bool found = false;
    inspect([&](QSettings &settings) { found = settings.contains(name); });
    return found;
}

QVariant RegistryKey::value(const QString &name) const
{
    QVariant stored;
    inspect([&](QSettings &settings) { stored = settings.value(name); });
    if (!stored.isValid())
        return stored;
    return decode(stored.toString());
}

bool RegistryKey::setValue(const QString &name, const QVariant &value)
{
    const QString encoded = encode(value);
    return change([&](QSettings &settings) { settings.setValue(name, encoded); });
}

void RegistryKey::clear()
{
    bool present = false;
    inspect([&present](QSettings &settings) {
        present = !settings.childKeys().isEmpty() || !settings.childGroups().isEmpty();
    });
    // Reading must not leave a store, nor even a lock, where there was nothing to remove.
    if (present)
        change([](QSettings &settings) { settings.remove(QString()); });
}

} // namespace platform
