#include "registry.h"

#include "files.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A DWORD is stored as "dword:" and eight hex digits, as registry exports write it. A string
// that would read back as something else gets the "sz:" escape, so every string round-trips.
const QString kDwordTag = QStringLiteral("dword:");
const QString kStringTag = QStringLiteral("sz:");
// QSettings' UTF-8 writer converts one UTF-16 unit at a time and so drops every character
// outside the Basic Multilingual Plane, and its reader takes a U+FEFF at the start of a value
// for a byte-order mark and drops it. Text with such characters is stored under this tag with
// them, every U+FEFF and every "%" as percent-encoded UTF-8; the rest stays as readable as ever.
const QString kEncodedTag = QStringLiteral("szpct:");
constexpr QChar kFeff(0xFEFF);

// The private copies live in folders of this name in the temporary folder; no other
// program's folders look like it, so a later run may remove the ones a killed run left.
const QString kCopyFolderPrefix = QStringLiteral("tarvix-registry-copy-");

QString percentEncoded(const QString &text)
{
    QString encoded;
    for (int i = 0; i < text.size(); ++i) {
        const bool pair =
                text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (!pair && text.at(i) != QLatin1Char('%') && text.at(i) != kFeff) {
            encoded += text.at(i);
            continue;
        }
        for (const char byte : text.mid(i, pair ? 2 : 1).toUtf8())
            encoded += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
        if (pair)
            ++i;
    }
    return encoded;
}

QString encode(const QVariant &value)
{
    if (value.userType() == QMetaType::UInt)
        return kDwordTag + QStringLiteral("%1").arg(value.toUInt(), 8, 16, QLatin1Char('0'));
    const QString text = value.toString();
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate() || c == kFeff; }))
        return kEncodedTag + percentEncoded(text);
    if (text.startsWith(kDwordTag) || text.startsWith(kStringTag) || text.startsWith(kEncodedTag))
        return kStringTag + text;
    return text;
}

// UTF-8 bytes as text with a leading U+FEFF kept: QString::fromUtf8 takes one for a
// byte-order mark and drops it, and a value that begins with it would lose its first character.
QString fromUtf8KeepingLeadingFeff(const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
}

QVariant decode(const QString &stored)
{
    if (stored.startsWith(kStringTag))
        return stored.mid(kStringTag.size());
    if (stored.startsWith(kEncodedTag))
        return fromUtf8KeepingLeadingFeff(
                QByteArray::fromPercentEncoding(stored.mid(kEncodedTag.size()).toUtf8()));
    if (stored.startsWith(kDwordTag)) {
        bool ok = false;
        const uint dword = stored.mid(kDwordTag.size()).toUInt(&ok, 16);
        if (ok)
            return dword;
    }
    return stored;
}

// What stands at a view's name. The store is read without following a link and without
// waiting on a pipe; anything but a regular file with no other name is unusable, for reading
// and for writing: through a second name another file would be read, and a write would part
// the two.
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
    struct stat info;
    if (::fstat(file.handle(), &info) != 0 || info.st_nlink != 1) {
        *why = path + QStringLiteral(": the file has further hard links");
        return ViewFile::Unusable;
    }
    *text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return ViewFile::Unusable;
    }
    return ViewFile::Read;
}

// Every value of a parsed view, by its full key.
using Values = QMap<QString, QVariant>;

Values allValues(const QSettings &settings)
{
    Values values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// A key as QSettings keeps it: levels joined by one "/", none at either end.
QString settingsKey(const QString &group, const QString &name = QString())
{
    return (group + QLatin1Char('/') + name)
            .split(QLatin1Char('/'), Qt::SkipEmptyParts)
            .join(QLatin1Char('/'));
}

// The one change a write makes: a value set, or a key removed with everything below it.
struct Change
{
    QString group;
    QString name; // empty: the whole key goes
    QString stored; // the encoded value
    QVariant readBack; // what a reader of the value must get: a QString or a uint

    Values appliedTo(Values values) const
    {
        if (!name.isEmpty()) {
            values.insert(settingsKey(group, name), stored);
            return values;
        }
        const QString key = settingsKey(group);
        for (auto it = values.begin(); it != values.end();) {
            if (it.key() == key || it.key().startsWith(key + QLatin1Char('/')))
                it = values.erase(it);
            else
                ++it;
        }
        return values;
    }
};

// Why the text meant to replace a view does not hold what the change meant; empty when it
// does. copy names the file that holds that text.
QString differences(const Values &expected, const Values &found, const Change &change, const QString &copy)
{
    const QString changedKey = change.name.isEmpty() ? QString() : settingsKey(change.group, change.name);
    int lost = 0;
    int changed = 0;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it.key() == changedKey)
            continue;
        if (!found.contains(it.key()))
            ++lost;
        else if (found.value(it.key()) != it.value())
            ++changed;
    }
    const int added = int(std::count_if(found.keyBegin(), found.keyEnd(), [&](const QString &key) {
        return key != changedKey && !expected.contains(key);
    }));
    if (lost != 0 || changed != 0 || added != 0)
        return QStringLiteral("its edited copy %1 would lose %2, change %3 and add %4 of the other values "
                              "(is the temporary folder full?)")
                .arg(copy)
                .arg(lost)
                .arg(changed)
                .arg(added);
    // Equal text is not enough: what counts is what a reader decodes from it.
    if (!changedKey.isEmpty()
        && (found.value(changedKey) != expected.value(changedKey)
            || decode(found.value(changedKey).toString()) != change.readBack))
        return QStringLiteral(
                "the value would not read back as written (text that the store's format cannot keep)");
    return QString();
}

// Why an entry of a view's text would not go back byte for byte once QSettings has read and
// written the view, named by its "section/key" as the file spells it; empty when none is
// such. Bytes that are not UTF-8 are read as U+FFFD; a U+FEFF (raw in the text: the store
// writes its own percent-encoded) may be dropped.
QString unkeepableEntry(QByteArray text)
{
    const QByteArray utf8Feff("\xef\xbb\xbf");
    if (text.startsWith(utf8Feff))
        text.remove(0, utf8Feff.size()); // the file's own byte-order mark
    QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    QByteArray section;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        utf8->toUnicode(line.constData(), line.size(), &state);
        const bool valid = state.invalidChars == 0 && state.remainingChars == 0;
        if (valid && !line.contains(utf8Feff)) {
            if (line.startsWith('['))
                section = line.mid(1, line.indexOf(']') - 1);
            continue;
        }
        const QByteArray key = line.startsWith('[') ? QByteArray() : line.left(line.indexOf('=')).trimmed();
        const QByteArray name = section.isEmpty() || key.isEmpty() ? section + key : section + '/' + key;
        return QStringLiteral("the value \"%1\" %2")
                .arg(QString::fromUtf8(name).replace(QLatin1Char('\\'), QLatin1Char('/')),
                     valid ? QStringLiteral("holds a raw U+FEFF, which the store's reader may drop")
                           : QStringLiteral(
                                   "is not UTF-8 text, and the store could only write it back changed"));
    }
    return QString();
}

// Why another program's value in the view cannot go back as it stands when QSettings writes
// the view again; empty when every one can. text is the view's file, values what must stay.
QString unkeepableValue(const QByteArray &text, const Values &values, const QString &changedKey)
{
    const QString entry = unkeepableEntry(text);
    if (!entry.isEmpty())
        return entry;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key() == changedKey)
            continue;
        // Ours are percent-encoded; raw ones were written by hand, and QSettings' writer drops them.
        const QStringList texts = it.value().toStringList();
        const bool outsideBmp = std::any_of(texts.begin(), texts.end(), [](const QString &part) {
            return std::any_of(part.begin(), part.end(), [](QChar c) { return c.isSurrogate(); });
        });
        if (outsideBmp)
            return QStringLiteral("the value \"%1\" holds characters outside the Basic Multilingual Plane "
                                  "as raw UTF-8, which the store's writer would drop")
                    .arg(it.key());
    }
    return QString();
}

// Every file that QSettings reads here has a name never used before in this process:
// QSettings keeps the files it has seen in a process-wide cache and takes their content
// from there while their size and time stamp look unchanged.
QString freshName(const QString &what)
{
    static QAtomicInt serial;
    return QStringLiteral("%1-%2.ini").arg(what).arg(serial.fetchAndAddRelaxed(1));
}

std::unique_ptr<QSettings> openSettings(const QString &path)
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

// Writes bytes to path (a new file in a private folder) and reads them back: a copy that a
// full disk cut short must not pass for the view.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *why)
{
    {
        // Unbuffered, and written on after a short write, so that a full disk shows with its
        // own reason.
        QFile file(path);
        qint64 written = 0;
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            for (qint64 done = 0; written < bytes.size(); written += done) {
                done = file.write(bytes.constData() + written, bytes.size() - written);
                if (done <= 0)
                    break;
            }
        }
        if (written != bytes.size()) {
            *why = QStringLiteral("its copy %1 cannot be written: %2").arg(path, file.errorString());
            return false;
        }
        file.close();
        if (file.error() != QFileDevice::NoError) {
            *why = QStringLiteral("its copy %1 cannot be written: %2").arg(path, file.errorString());
            return false;
        }
    }
    QFile back(path);
    if (!back.open(QIODevice::ReadOnly) || back.readAll() != bytes) {
        *why = QStringLiteral("its copy %1 does not read back whole").arg(path);
        return false;
    }
    return true;
}

// QSettings keeps the store's text format, but it would follow a link at its file, wait on
// a pipe there and wait without end for its own lock file beside it. So it only ever works on
// a copy of the view in a folder of this process's own. original null: the view has no file.
struct PrivateCopy
{
    HeldTemporaryFolder folder{kCopyFolderPrefix};
    QString path = folder.path() + QLatin1Char('/') + freshName(QStringLiteral("view"));

    bool make(const QByteArray *original, QString *why)
    {
        if (!folder.isValid()) {
            *why = QStringLiteral("no private folder for its copy: ") + folder.errorString();
            return false;
        }
        return !original || writeWhole(path, *original, why);
    }
};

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
        // Held to the rules of the single-instance guard's files: another user's file, or a
        // second name of some other file, would let others hold every writer off or take
        // turns on a file that is not the store's.
        fd = openOwnPlainFileAt(AT_FDCWD, QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            *why = path + QStringLiteral(": ") + ownPlainFileFailure(errno);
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

RegistryKey::Read RegistryKey::inspect(const std::function<void(QSettings &)> &look) const
{
    error.clear();
    const QString file = storeFile(view);
    QByteArray text;
    switch (readView(file, &text, &error)) {
    case ViewFile::Missing:
        return Read::Absent;
    case ViewFile::Unusable:
        return Read::Failed;
    case ViewFile::Read:
        break;
    }
    PrivateCopy copy;
    QString why;
    if (!copy.make(&text, &why)) {
        error = file + QStringLiteral(": ") + why;
        return Read::Failed;
    }
    const std::unique_ptr<QSettings> settings = openSettings(copy.path);
    if (settings->status() == QSettings::FormatError) {
        error = file + QStringLiteral(": the store's text cannot be parsed");
        return Read::Failed;
    }
    settings->beginGroup(group);
    look(*settings);
    return Read::Found;
}

bool RegistryKey::change(const QString &name, const QString &stored, const QVariant &readBack)
{
    error.clear();
    const QString folder = storeDirectory();
    const QString file = storeFile(view);
    const auto fail = [this, &file](const QString &why) {
        error = file + QStringLiteral(": ") + why;
        return false;
    };
    QString why;
    if (!makeFolderPath(folder, &why)) {
        error = QStringLiteral("the store's folder cannot be made: ") + why;
        return false;
    }
    WritersLock lock;
    if (!lock.take(folder, &error))
        return false;
    // What killed writers of this store left behind; live ones hold theirs locked. Once per
    // process is enough: while this one lives, the killed runs before it left all there is.
    HeldTemporaryFolder::removeUnheld(kCopyFolderPrefix);
    removeStaleReplacements(folder);

    QByteArray before;
    const ViewFile found = readView(file, &before, &error);
    if (found == ViewFile::Unusable)
        return false;
    PrivateCopy copy;
    if (!copy.make(found == ViewFile::Read ? &before : nullptr, &why))
        return fail(why);

    // The text that goes back must hold every value that was there, with this one change:
    // QSettings reports success for a save that a full disk cut short, and writes some
    // text differently from what it reads back.
    const Change meant{group, name, stored, readBack};
    Values expected;
    {
        const std::unique_ptr<QSettings> settings = openSettings(copy.path);
        if (settings->status() == QSettings::FormatError)
            return fail(QStringLiteral("the store's text cannot be parsed"));
        const Values was = allValues(*settings);
        expected = meant.appliedTo(was);
        if (expected == was)
            return true;
        const QString unkeepable =
                unkeepableValue(before, expected, name.isEmpty() ? QString() : settingsKey(group, name));
        if (!unkeepable.isEmpty())
            return fail(unkeepable);
        settings->beginGroup(group);
        if (name.isEmpty())
            settings->remove(QString());
        else
            settings->setValue(name, stored);
        settings->endGroup();
        settings->sync();
        if (settings->status() != QSettings::NoError)
            return fail(QStringLiteral("its copy %1 cannot be saved (is the temporary folder full?)")
                                .arg(copy.path));
    }
    // A second name of the edited copy: same bytes, but a file that QSettings has not seen.
    const QString check = copy.folder.path() + QLatin1Char('/') + freshName(QStringLiteral("check"));
    if (::link(QFile::encodeName(copy.path).constData(), QFile::encodeName(check).constData()) != 0)
        return fail(
                QStringLiteral("its copy %1 cannot be checked: %2").arg(copy.path, qt_error_string(errno)));
    QByteArray after;
    {
        QFile text(check);
        if (!text.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("its copy %1 cannot be read back: %2").arg(check, text.errorString()));
        after = text.readAll();
    }
    Values got;
    {
        const std::unique_ptr<QSettings> settings = openSettings(check);
        if (settings->status() == QSettings::FormatError)
            return fail(QStringLiteral("the view's new text cannot be parsed"));
        got = allValues(*settings);
    }
    const QString wrong = differences(expected, got, meant, copy.path);
    if (!wrong.isEmpty())
        return fail(wrong);
    if (found == ViewFile::Read && after == before)
        return true;
    if (!replaceFileContents(file, after, ForeignEntry::Refuse))
        return fail(qt_error_string(errno));
    return true;
}

bool RegistryKey::contains(const QString &name) const
{
    bool found = false;
    inspect([&](QSettings &settings) { found = settings.contains(name); });
    return found;
}

RegistryKey::Read RegistryKey::read(const QString &name, QVariant *value) const
{
    QVariant stored;
    const Read result = inspect([&](QSettings &settings) { stored = settings.value(name); });
    if (result != Read::Found || !stored.isValid()) {
        *value = QVariant();
        return result == Read::Failed ? Read::Failed : Read::Absent;
    }
    *value = decode(stored.toString());
    return Read::Found;
}

QVariant RegistryKey::value(const QString &name) const
{
    QVariant found;
    read(name, &found);
    return found;
}

bool RegistryKey::setValue(const QString &name, const QVariant &value)
{
    if (name.isEmpty()) {
        error = storeFile(view) + QStringLiteral(": a value needs a name");
        return false;
    }
    const QVariant readBack = value.userType() == QMetaType::UInt ? value : QVariant(value.toString());
    return change(name, encode(value), readBack);
}

void RegistryKey::clear()
{
    bool present = false;
    inspect([&present](QSettings &settings) {
        present = !settings.childKeys().isEmpty() || !settings.childGroups().isEmpty();
    });
    // Reading must not leave a store, nor even a lock, where there was nothing to remove.
    if (present)
        change(QString(), QString(), QVariant());
}

} // namespace platform
