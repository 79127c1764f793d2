// The file stand-ins used by extraction: directories, attributes, FILETIME conversion, and
// the opens and whole-file replacements that never write through a planted link (at the
// name, or at a folder inside an install folder) or block on a pipe.
#include "failinglocks.h"
#include "files.h"
#include "testsupport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The folder syncs of this process, as fsync below sees them.
struct FolderSyncs
{
    bool fail = false; // answer them with EIO
    QString watched; // a file whose content is noted at each of them
    QList<QByteArray> seen; // that content, one entry per folder sync
    QList<ino_t> folders; // the folders synced
    std::function<void()> onFileSync; // runs at the sync of a regular file
};
FolderSyncs folderSyncs;

// A file renamed over a name just before this process's next openat() of that name, as
// another program may do between a look at the name and its open.
struct OpenSwap
{
    QByteArray name; // as the open names it
    QByteArray replacement; // the file that takes the name
    bool done = false;
};
OpenSwap openSwap;

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// FILETIME ticks of a UTC instant, taken from Qt's own calendar.
quint64 fileTimeOf(const QDateTime &utc)
{
    const QDateTime origin(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    return quint64(origin.msecsTo(utc)) * 10000;
}

} // namespace

class tst_PlatformFiles : public QObject
{
    Q_OBJECT

private slots:
    void fileTimeToSystemTime_data();
    void fileTimeToSystemTime();
    void fileTimeEdges();
    void fileTimeRejectsTopBit();
    void setFileAttributes_data();
    void setFileAttributes();
    void openForWriting_data();
    void openForWriting();
    void openForWritingIntoFolder();
    void openForReading_data();
    void openForReading();
    void openBelow_data();
    void openBelow();
    void makeFoldersBelow();
    void replaceContents_data();
    void replaceContents();
    void replaceContentsShortWrite();
    void replaceContentsLeftovers_data();
    void replaceContentsLeftovers();
    void replaceSyncsTheFolder_data();
    void replaceSyncsTheFolder();
    void replaceOutlivesACleanUp();
    void cleanUpBetweenMakeAndLock();
    void lockThatCannotBeHad();
    void cleanUpTakesOnlyWhatItChecked();
    void cleanUpOncePerFolder();
    void temporaryTails_data();
    void temporaryTails();
};

void tst_PlatformFiles::fileTimeToSystemTime_data()
{
    QTest::addColumn<QDateTime>("utc");
    const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    QTest::newRow("origin") << at(1601, 1, 1, 0, 0, 0, 0);
    QTest::newRow("end of first year") << at(1601, 12, 31, 23, 59, 59, 999);
    QTest::newRow("1700 not leap") << at(1700, 3, 1, 0, 0, 0, 0);
    QTest::newRow("unix epoch") << at(1970, 1, 1, 0, 0, 0, 0);
    QTest::newRow("leap day 2000") << at(2000, 2, 29, 8, 15, 30, 250);
    QTest::newRow("day after leap day") << at(2000, 3, 1, 0, 0, 0, 1);
    QTest::newRow("2100 not leap") << at(2100, 2, 28, 23, 59, 59, 0);
    QTest::newRow("fixture stamp") << at(2021, 5, 6, 12, 34, 56, 789);
    QTest::newRow("new year's eve 2024") << at(2024, 12, 31, 23, 59, 59, 500);
    QTest::newRow("far future") << at(9999, 12, 31, 23, 59, 59, 999);
}

void tst_PlatformFiles::fileTimeToSystemTime()
{
    QFETCH(QDateTime, utc);
    platform::SystemTime parts;
    QVERIFY(platform::fileTimeToSystemTime(fileTimeOf(utc), &parts));
    QCOMPARE(parts.year, utc.date().year());
    QCOMPARE(parts.month, utc.date().month());
    QCOMPARE(parts.day, utc.date().day());
    QCOMPARE(parts.dayOfWeek, utc.date().dayOfWeek() % 7);
    QCOMPARE(parts.hour, utc.time().hour());
    QCOMPARE(parts.minute, utc.time().minute());
    QCOMPARE(parts.second, utc.time().second());
    QCOMPARE(parts.milliseconds, utc.time().msec());
}

void tst_PlatformFiles::fileTimeEdges()
{
    platform::SystemTime parts;
    QVERIFY(platform::fileTimeToSystemTime(9999, &parts)); // 999.9 microseconds
    QCOMPARE(parts.milliseconds, 0);
    // The largest accepted value: 30828-09-14 02:48:05.477 UTC.
    QVERIFY(platform::fileTimeToSystemTime(0x7FFFFFFFFFFFFFFFull, &parts));
    QCOMPARE(parts.year, 30828);
    QCOMPARE(parts.month, 9);
    QCOMPARE(parts.day, 14);
    QCOMPARE(parts.hour, 2);
    QCOMPARE(parts.minute, 48);
    QCOMPARE(parts.second, 5);
    QCOMPARE(parts.milliseconds, 477);
}

void tst_PlatformFiles::fileTimeRejectsTopBit()
{
    platform::SystemTime parts;
    parts.year = 1234;
    QVERIFY(!platform::fileTimeToSystemTime(0x8000000000000000ull, &parts));
    QCOMPARE(parts.year, 1234);
}

void tst_PlatformFiles::setFileAttributes_data()
{
    QTest::addColumn<int>("startMode");
    QTest::addColumn<uint>("attributes");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<int>("endMode");

    QTest::newRow("archive bit only") << 0640 << 0x20u << -1 << 0640;
    QTest::newRow("read-only") << 0664 << 0x21u << -1 << 0444;
    QTest::newRow("executable mode") << 0644 << 0x20u << 0755 << 0755;
    QTest::newRow("mode without exec") << 0755 << 0x20u << 0600 << 0600;
    QTest::newRow("read-only with mode") << 0644 << 0x01u << 0775 << 0555;
}

void tst_PlatformFiles::setFileAttributes()
{
    QFETCH(int, startMode);
    QFETCH(uint, attributes);
    QFETCH(int, permissions);
    QFETCH(int, endMode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("file.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(startMode)), 0);
    // A link that replaced the name meanwhile is not what gets the attributes.
    const QString moved = dir.filePath(QStringLiteral("moved.txt"));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    QVERIFY(QFile(victim).open(QIODevice::WriteOnly));
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0640), 0);
    QVERIFY(QFile::rename(path, moved));
    QVERIFY(QFile::link(victim, path));

    QVERIFY(platform::setFileAttributes(file.handle(), attributes, permissions));
    QCOMPARE(int(modeOf(moved)), endMode);
    QCOMPARE(int(modeOf(victim)), 0640);
}

namespace {

// What sits at the target path before the open.
enum class Planted {
    Nothing, OwnFile, OtherUsersFile, LinkToVictim, DanglingLink, Pipe, PipeWithReader, HardLink, Device, Folder
};

// Puts planted at target; a file holds "old", a link points to or shares victim. For a pipe
// with a reader, *reader is its read end, else -1.
bool plantAt(Planted planted, const QString &target, const QString &victim, int *reader)
{
    const QByteArray targetName = QFile::encodeName(target);
    *reader = -1;
    switch (planted) {
    case Planted::Nothing:
        return true;
    case Planted::OwnFile:
    case Planted::OtherUsersFile: {
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write("old") != 3)
            return false;
        return planted == Planted::OwnFile || ::chown(targetName.constData(), 64998, 64998) == 0;
    }
    case Planted::LinkToVictim:
        return QFile::link(victim, target);
    case Planted::DanglingLink:
        return QFile::link(victim + QStringLiteral(".missing"), target);
    case Planted::Pipe:
    case Planted::PipeWithReader:
        if (::mkfifo(targetName.constData(), 0666) != 0)
            return false;
        if (planted == Planted::PipeWithReader)
            *reader = ::open(targetName.constData(), O_RDONLY | O_NONBLOCK);
        return planted == Planted::Pipe || *reader >= 0;
    case Planted::HardLink:
        return ::link(QFile::encodeName(victim).constData(), targetName.constData()) == 0;
    case Planted::Device:
        return ::mknod(targetName.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; // like /dev/null
    case Planted::Folder:
        return QDir().mkpath(target + QStringLiteral("/inner"));
    }
    return false;
}

// A folder with "victim" holding "victim", and planted at "target" beside it.
struct PlantedTarget
{
    QTemporaryDir dir;
    QString target = dir.filePath(QStringLiteral("target"));
    QString victim = dir.filePath(QStringLiteral("victim"));
    int reader = -1;

    bool plant(Planted planted)
    {
        if (!dir.isValid())
            return false;
        {
            QFile file(victim);
            if (!file.open(QIODevice::WriteOnly) || file.write("victim") != 6)
                return false;
        }
        return plantAt(planted, target, victim, &reader);
    }
};

// Nothing went down a pipe with a reader; closes its read end.
bool pipeStayedEmpty(int reader)
{
    if (reader < 0)
        return true;
    char byte;
    const ssize_t got = ::read(reader, &byte, 1);
    ::close(reader);
    return got == 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(platform::ForeignEntry)
Q_DECLARE_METATYPE(platform::LinkAtName)

void tst_PlatformFiles::openForWriting_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<platform::ForeignEntry>("foreign");
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("content"); // of the target afterwards, when it opens

    using F = platform::ForeignEntry;
    QTest::newRow("new file") << Planted::Nothing << F::Replace << false << true << QByteArray("new");
    QTest::newRow("own file truncated") << Planted::OwnFile << F::Replace << false << true << QByteArray("new");
    QTest::newRow("own file appended") << Planted::OwnFile << F::Refuse << true << true << QByteArray("oldnew");
    QTest::newRow("link replaced") << Planted::LinkToVictim << F::Replace << false << true << QByteArray("new");
    QTest::newRow("dangling link replaced") << Planted::DanglingLink << F::Replace << false << true << QByteArray("new");
    QTest::newRow("pipe replaced") << Planted::Pipe << F::Replace << false << true << QByteArray("new");
    QTest::newRow("pipe with a reader replaced") << Planted::PipeWithReader << F::Replace << false << true
                                                 << QByteArray("new");
    QTest::newRow("hard link replaced") << Planted::HardLink << F::Replace << false << true << QByteArray("new");
    QTest::newRow("link refused") << Planted::LinkToVictim << F::Refuse << true << false << QByteArray();
    QTest::newRow("dangling link refused") << Planted::DanglingLink << F::Refuse << true << false << QByteArray();
    QTest::newRow("pipe refused") << Planted::Pipe << F::Refuse << true << false << QByteArray();
    QTest::newRow("pipe with a reader refused") << Planted::PipeWithReader << F::Refuse << true << false << QByteArray();
    QTest::newRow("hard link refused") << Planted::HardLink << F::Refuse << true << false << QByteArray();
    if (::geteuid() == 0) {
        QTest::newRow("other user's file replaced") << Planted::OtherUsersFile << F::Replace << false << true
                                                    << QByteArray("new");
        QTest::newRow("other user's file appended") << Planted::OtherUsersFile << F::Refuse << true << true
                                                    << QByteArray("oldnew");
        QTest::newRow("device replaced") << Planted::Device << F::Replace << false << true << QByteArray("new");
        QTest::newRow("device refused") << Planted::Device << F::Refuse << true << false << QByteArray();
    }
}

void tst_PlatformFiles::openForWriting()
{
    QFETCH(Planted, planted);
    QFETCH(platform::ForeignEntry, foreign);
    QFETCH(bool, append);
    QFETCH(bool, opens);
    QFETCH(QByteArray, content);

    PlantedTarget fixture;
    QVERIFY(fixture.plant(planted));
    const QString &target = fixture.target;
    const QByteArray targetName = QFile::encodeName(target);
    const QString &victim = fixture.victim;
    const int reader = fixture.reader;

    QFile file(target);
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append
                                            : QIODevice::WriteOnly | QIODevice::Truncate;
    const bool opened = platform::openRegularFileForWriting(file, mode, foreign);
    const int error = errno;
    if (opened) {
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
    }
    QVERIFY(pipeStayedEmpty(reader));

    QCOMPARE(opened, opens);
    QCOMPARE(readFile(victim), QByteArray("victim"));
    struct stat info;
    if (opens) {
        QCOMPARE(::lstat(targetName.constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(int(info.st_nlink), 1);
        QCOMPARE(readFile(target), content);
        // Replaced entries become the writer's own; an appended file keeps its owner.
        QCOMPARE(info.st_uid, planted == Planted::OtherUsersFile && foreign == platform::ForeignEntry::Refuse
                                  ? uid_t(64998) : ::geteuid());
    } else {
        QCOMPARE(error, EPERM);
        // Left as it was.
        QCOMPARE(::lstat(targetName.constData(), &info), 0);
        QVERIFY(!S_ISREG(info.st_mode) || info.st_nlink == 2);
    }
}

void tst_PlatformFiles::openForWritingIntoFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder at the name is never removed; links in the folders above are followed.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder/inner"))));
    QFile atFolder(dir.filePath(QStringLiteral("folder")));
    QVERIFY(!platform::openRegularFileForWriting(atFolder, QIODevice::WriteOnly | QIODevice::Truncate,
                                                 platform::ForeignEntry::Replace));
    QCOMPARE(errno, EISDIR);
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder/inner"))).isDir());

    QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("linked"))));
    QFile below(dir.filePath(QStringLiteral("linked/file")));
    QVERIFY(platform::openRegularFileForWriting(below, QIODevice::WriteOnly | QIODevice::Truncate,
                                                platform::ForeignEntry::Replace));
    below.write("through the folder link");
    below.close();
    QCOMPARE(readFile(dir.filePath(QStringLiteral("folder/file"))), QByteArray("through the folder link"));
}

void tst_PlatformFiles::openForReading_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<platform::LinkAtName>("link");
    QTest::addColumn<bool>("opens");
    using L = platform::LinkAtName;
    QTest::newRow("regular file") << Planted::OwnFile << L::Follow << true;
    QTest::newRow("link to a regular file") << Planted::LinkToVictim << L::Follow << true;
    QTest::newRow("missing") << Planted::Nothing << L::Follow << false;
    QTest::newRow("pipe without writer") << Planted::Pipe << L::Follow << false;
    QTest::newRow("regular file, links refused") << Planted::OwnFile << L::Refuse << true;
    QTest::newRow("link refused") << Planted::LinkToVictim << L::Refuse << false;
    QTest::newRow("pipe without writer, links refused") << Planted::Pipe << L::Refuse << false;
}

void tst_PlatformFiles::openForReading()
{
    QFETCH(Planted, planted);
    QFETCH(platform::LinkAtName, link);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    {
        QFile file(dir.filePath(QStringLiteral("content")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    int reader = -1;
    if (planted == Planted::OwnFile)
        QVERIFY(QFile::copy(dir.filePath(QStringLiteral("content")), target));
    else
        QVERIFY(plantAt(planted, target, dir.filePath(QStringLiteral("content")), &reader));

    // A pipe would hold a plain open until a writer came; this one must return at once.
    QFile file(target);
    QCOMPARE(platform::openRegularFileForReading(file, link), opens);
    if (opens)
        QCOMPARE(file.readAll(), QByteArray("content"));
    else if (planted == Planted::LinkToVictim)
        QCOMPARE(errno, ELOOP);
}

void tst_PlatformFiles::openBelow_data()
{
    QTest::addColumn<Planted>("planted"); // at "a" of "a/b/file" below the base folder
    QTest::addColumn<int>("error");       // 0: "a" is now a real folder and the file is in it

    QTest::newRow("missing") << Planted::Nothing << 0;
    QTest::newRow("real folder") << Planted::Folder << 0;
    QTest::newRow("link to a folder outside") << Planted::LinkToVictim << 0;
    QTest::newRow("dangling link") << Planted::DanglingLink << 0;
    QTest::newRow("regular file") << Planted::OwnFile << ENOTDIR;
    QTest::newRow("pipe with a reader") << Planted::PipeWithReader << ENOTDIR;
    if (::geteuid() == 0)
        QTest::newRow("device") << Planted::Device << ENOTDIR;
}

// A link at a folder on the way is replaced by a real folder for writing and refused for
// reading; its target, outside, keeps what it had. Anything else there fails the open.
void tst_PlatformFiles::openBelow()
{
    QFETCH(Planted, planted);
    QFETCH(int, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("install"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    const QString victim = outside + QStringLiteral("/b/file");
    QVERIFY(QDir().mkpath(base));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/b")));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("victim"), qint64(6));
    }
    const QString at = base + QStringLiteral("/a");
    int reader = -1;
    QVERIFY(plantAt(planted, at, outside, &reader));
    struct stat before;
    QCOMPARE(::lstat(QFile::encodeName(at).constData(), &before) == 0, planted != Planted::Nothing);

    QFile reading(QStringLiteral("a/b/file"));
    QVERIFY(!platform::openRegularFileBelowForReading(reading, base));
    if (planted == Planted::LinkToVictim || planted == Planted::DanglingLink)
        QCOMPARE(errno, ELOOP);

    QFile file(QStringLiteral("a/b/file"));
    const bool opened = platform::openRegularFileBelowForWriting(file, base, QIODevice::WriteOnly | QIODevice::Truncate,
                                                                 platform::ForeignEntry::Replace);
    const int openError = errno;
    if (opened) {
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
    }
    QVERIFY(pipeStayedEmpty(reader));
    QCOMPARE(readFile(victim), QByteArray("victim"));
    QCOMPARE(QDir(outside + QStringLiteral("/b")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("file")});

    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(at).constData(), &after), 0);
    if (error == 0) {
        QVERIFY2(opened, qPrintable(qt_error_string(openError)));
        QVERIFY(S_ISDIR(after.st_mode));
        QCOMPARE(readFile(at + QStringLiteral("/b/file")), QByteArray("new"));
        QFile again(QStringLiteral("a/b/file"));
        QVERIFY(platform::openRegularFileBelowForReading(again, base));
        QCOMPARE(again.readAll(), QByteArray("new"));
    } else {
        QVERIFY(!opened);
        QCOMPARE(openError, error);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
    }
}

void tst_PlatformFiles::makeFoldersBelow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.filePath(QStringLiteral("install"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/文档")));
    QVERIFY(QDir().mkpath(outside));
    // The last level counts as much as those before it.
    QVERIFY(QFile::link(outside, base + QStringLiteral("/文档/links")));
    QVERIFY(platform::makeFoldersBelow(base, QStringLiteral("文档/links/deeper")));
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(base + QStringLiteral("/文档/links")).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QVERIFY(QFileInfo(base + QStringLiteral("/文档/links/deeper")).isDir());
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList());

    QVERIFY(QFile::link(outside, base + QStringLiteral("/last")));
    QVERIFY(platform::makeFoldersBelow(base, QStringLiteral("last")));
    QCOMPARE(::lstat(QFile::encodeName(base + QStringLiteral("/last")).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));

    // Nothing outside the folder is reached.
    for (const QString &away : {QStringLiteral("../away"), QStringLiteral("文档/../../away"), dir.filePath(QStringLiteral("away"))}) {
        QVERIFY(!platform::makeFoldersBelow(base, away));
        QCOMPARE(errno, EINVAL);
        QFile file(away + QStringLiteral("/file"));
        QVERIFY(!platform::openRegularFileBelowForWriting(file, base, QIODevice::WriteOnly, platform::ForeignEntry::Replace));
        QCOMPARE(errno, EINVAL);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("away"))));
    }
}

void tst_PlatformFiles::replaceContents_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<platform::ForeignEntry>("foreign");
    QTest::addColumn<int>("error"); // 0: the target is now a file of ours holding the new bytes

    using F = platform::ForeignEntry;
    for (const F foreign : {F::Replace, F::Refuse}) {
        const bool refuse = foreign == F::Refuse;
        const QString mode = refuse ? QStringLiteral(", refusing") : QStringLiteral(", replacing");
        const auto row = [&mode](const char *name) { return (QLatin1String(name) + mode).toUtf8(); };
        QTest::newRow(row("new file").constData()) << Planted::Nothing << foreign << 0;
        QTest::newRow(row("own file").constData()) << Planted::OwnFile << foreign << 0;
        QTest::newRow(row("link").constData()) << Planted::LinkToVictim << foreign << (refuse ? EPERM : 0);
        QTest::newRow(row("dangling link").constData()) << Planted::DanglingLink << foreign << (refuse ? EPERM : 0);
        QTest::newRow(row("pipe").constData()) << Planted::Pipe << foreign << (refuse ? EPERM : 0);
        QTest::newRow(row("pipe with a reader").constData()) << Planted::PipeWithReader << foreign << (refuse ? EPERM : 0);
        QTest::newRow(row("hard link").constData()) << Planted::HardLink << foreign << (refuse ? EPERM : 0);
        QTest::newRow(row("folder").constData()) << Planted::Folder << foreign << EISDIR;
        if (::geteuid() == 0) {
            QTest::newRow(row("device").constData()) << Planted::Device << foreign << (refuse ? EPERM : 0);
            QTest::newRow(row("other user's file").constData()) << Planted::OtherUsersFile << foreign << 0;
        }
    }
}

// The new bytes arrive whole under the name, or nothing changes; nothing at the name is
// written through or waited on, and no temporary file stays behind.
void tst_PlatformFiles::replaceContents()
{
    QFETCH(Planted, planted);
    QFETCH(platform::ForeignEntry, foreign);
    QFETCH(int, error);

    PlantedTarget fixture;
    QVERIFY(fixture.plant(planted));
    const QTemporaryDir &dir = fixture.dir;
    const QString &target = fixture.target;
    const QByteArray targetName = QFile::encodeName(target);
    const QString &victim = fixture.victim;
    const int reader = fixture.reader;
    if (planted == Planted::OwnFile)
        QCOMPARE(::chmod(targetName.constData(), 0640), 0);
    struct stat before;
    const bool existed = ::lstat(targetName.constData(), &before) == 0;

    const bool replaced = platform::replaceFileContents(target, "new bytes", foreign);
    const int errorSeen = errno;
    QVERIFY(pipeStayedEmpty(reader));

    QCOMPARE(replaced, error == 0);
    QCOMPARE(readFile(victim), QByteArray("victim"));
    QStringList expectedNames{QStringLiteral("target"), QStringLiteral("victim")};
    if (planted == Planted::Nothing && error != 0)
        expectedNames.removeFirst();
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             expectedNames);
    struct stat after;
    QCOMPARE(::lstat(targetName.constData(), &after), 0);
    if (error == 0) {
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(int(after.st_nlink), 1);
        QCOMPARE(after.st_uid, ::geteuid());
        QCOMPARE(readFile(target), QByteArray("new bytes"));
        // Our own file keeps its mode; what replaces anything else gets the default.
        if (planted == Planted::OwnFile)
            QCOMPARE(int(after.st_mode & 07777), 0640);
    } else {
        QCOMPARE(errorSeen, error);
        QVERIFY(existed);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
    }
}

// A write that stops short (here at a file size limit) is noticed, and the old file stays
// whole: it is never emptied first.
void tst_PlatformFiles::replaceContentsShortWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("user.ini"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[set]\r\nsrc_channel=old");
    }

    rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 8;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool replaced = platform::replaceFileContents(target, "[set]\r\nsrc_channel=new-channel", 
                                                        platform::ForeignEntry::Replace);
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);

    QVERIFY(!replaced);
    QCOMPARE(error, EFBIG);
    QCOMPARE(readFile(target), QByteArray("[set]\r\nsrc_channel=old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("user.ini")});
}

void tst_PlatformFiles::replaceContentsLeftovers_data()
{
    QTest::addColumn<QString>("name"); // beside "target"
    // "file", a file "held" by a second descriptor or "held elsewhere" by another process, a
    // file kept "open" by a descriptor without a lock,
    // a "link" or "hard link" to the victim, a "folder", or "foreign" (another user's file)
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    const QString ours = QStringLiteral(".target.tarvix~0a1b2c3d4e5f6g7h");
    QTest::newRow("temporary") << ours << "file" << true;
    QTest::newRow("temporary of another file in the folder") << ".victim.tarvix~zz09aa11bb22cc33"
                                                             << "file" << true;
    QTest::newRow("temporary kept open without a lock") << ours << "open" << true;
    QTest::newRow("held") << ours << "held" << false;
    QTest::newRow("held elsewhere") << ours << "held elsewhere" << false;
    QTest::newRow("link") << ours << "link" << false;
    QTest::newRow("hard link") << ours << "hard link" << false;
    QTest::newRow("folder") << ours << "folder" << false;
    if (::geteuid() == 0)
        QTest::newRow("another user's") << ours << "foreign" << false;
    // What people and other programs put beside a file, held open or not.
    QTest::newRow("editor's swap file kept open") << ".target.swp"
                                                  << "open" << false;
    QTest::newRow("numbered copy") << ".target.1"
                                   << "file" << false;
    QTest::newRow("original") << ".target.orig"
                              << "file" << false;
    QTest::newRow("backup held") << ".target.bak"
                                 << "held" << false;
    QTest::newRow("temporary of the release before") << ".target.1x9z"
                                                     << "file" << false;
    QTest::newRow("random part one short") << ours.chopped(1) << "file" << false;
    QTest::newRow("random part one long") << ours + QStringLiteral("0") << "file" << false;
    QTest::newRow("upper-case random part") << ".target.tarvix~0A1B2C3D4E5F6G7H"
                                            << "file" << false;
    QTest::newRow("another marker") << ".target.tarvix-0a1b2c3d4e5f6g7h"
                                    << "file" << false;
    QTest::newRow("no file name") << "..tarvix~0a1b2c3d4e5f6g7h"
                                  << "file" << false;
    QTest::newRow("not hidden") << "target.tarvix~0a1b2c3d4e5f6g7h"
                                << "file" << false;
    QTest::newRow("no dot before the marker") << ".targettarvix~0a1b2c3d4e5f6g7h"
                                              << "file" << false;
}

// A hidden temporary that a killed writer left beside the file goes with the next write of
// that file, when nobody holds it and it is one of the writer's own; anything else stays, and
// no link is followed.
void tst_PlatformFiles::replaceContentsLeftovers()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    PlantedTarget fixture;
    QVERIFY(fixture.plant(Planted::OwnFile));
    const QString leftover = fixture.dir.filePath(name);
    const QByteArray leftoverName = QFile::encodeName(leftover);
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(fixture.victim, leftover));
    } else if (kind == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(fixture.victim).constData(), leftoverName.constData()), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(leftover + QStringLiteral("/inner")));
    } else {
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("half"), qint64(4));
    }
    if (kind == QLatin1String("foreign"))
        QCOMPARE(::chown(leftoverName.constData(), 64998, 64998), 0);
    int holder = -1;
    tarvixtest::LockHolder elsewhere;
    if (kind == QLatin1String("held elsewhere")) {
        QVERIFY(elsewhere.hold(leftover));
    } else if (kind == QLatin1String("held") || kind == QLatin1String("open")) {
        holder = ::open(leftoverName.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        if (kind == QLatin1String("held"))
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    struct stat before;
    QCOMPARE(::lstat(leftoverName.constData(), &before), 0);

    QVERIFY(platform::replaceFileContents(fixture.target, "new bytes", platform::ForeignEntry::Replace));
    if (holder >= 0)
        ::close(holder);

    QCOMPARE(readFile(fixture.target), QByteArray("new bytes"));
    QCOMPARE(readFile(fixture.victim), QByteArray("victim"));
    struct stat after;
    const bool stays = ::lstat(leftoverName.constData(), &after) == 0;
    QCOMPARE(stays, !removed);
    if (stays) {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (kind == QLatin1String("file") || kind == QLatin1String("open")
            || kind.startsWith(QLatin1String("held")))
            QCOMPARE(readFile(leftover), QByteArray("half"));
    }
    // The write's own temporary is gone too.
    QStringList names{QStringLiteral("target"), QStringLiteral("victim")};
    if (stays)
        names << name;
    names.sort();
    QCOMPARE(QDir(fixture.dir.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             names);
}

void tst_PlatformFiles::replaceSyncsTheFolder_data()
{
    QTest::addColumn<bool>("syncFails");
    QTest::newRow("synced") << false;
    QTest::newRow("sync fails") << true;
}

// The folder is synced once the file has its new name, so that a power cut cannot bring the
// old one back; a failed sync is reported, though the new bytes are in place by then.
void tst_PlatformFiles::replaceSyncsTheFolder()
{
    QFETCH(bool, syncFails);
    PlantedTarget fixture;
    QVERIFY(fixture.plant(Planted::OwnFile));
    struct stat folder;
    QCOMPARE(::stat(QFile::encodeName(fixture.dir.path()).constData(), &folder), 0);

    folderSyncs = FolderSyncs();
    folderSyncs.fail = syncFails;
    folderSyncs.watched = fixture.target;
    const bool replaced =
            platform::replaceFileContents(fixture.target, "new bytes", platform::ForeignEntry::Replace);
    const int error = errno;
    const FolderSyncs seen = folderSyncs;
    folderSyncs = FolderSyncs();

    QCOMPARE(seen.seen, QList<QByteArray>{QByteArray("new bytes")});
    QCOMPARE(seen.folders, QList<ino_t>{folder.st_ino});
    QCOMPARE(replaced, !syncFails);
    if (syncFails)
        QCOMPARE(error, EIO);
    QCOMPARE(readFile(fixture.target), QByteArray("new bytes"));
}

// Another run's clean-up while the new file is being written leaves it alone: the writer
// holds it.
void tst_PlatformFiles::replaceOutlivesACleanUp()
{
    PlantedTarget fixture;
    QVERIFY(fixture.plant(Planted::OwnFile));
    QStringList during;
    folderSyncs.onFileSync = [&] {
        platform::removeStaleReplacements(fixture.dir.path(), platform::CleanUp::EveryTime);
        during = QDir(fixture.dir.path()).entryList(QDir::Files | QDir::Hidden);
    };
    const bool replaced =
            platform::replaceFileContents(fixture.target, "new bytes", platform::ForeignEntry::Replace);
    folderSyncs = FolderSyncs();

    QVERIFY(replaced);
    QCOMPARE(during.size(), 3); // the target, the victim and the new file
    QCOMPARE(readFile(fixture.target), QByteArray("new bytes"));
}

// What the seam between making and locking saw: the path made first, and whether it was
// still there after the clean-up that ran at that moment.
struct MadeUnlocked
{
    std::function<void()> cleanUp;
    QList<QByteArray> made;
    bool firstSurvived = true;
};
MadeUnlocked madeUnlocked;

void cleanUpOnce(const QByteArray &path)
{
    madeUnlocked.made << path;
    if (madeUnlocked.made.size() == 1) {
        madeUnlocked.cleanUp();
        struct stat info;
        madeUnlocked.firstSurvived = ::lstat(path.constData(), &info) == 0;
    }
}

// Another run's clean-up that comes between the making of a temporary and its lock finds it
// unheld and removes it; the maker then makes another one and goes on as if nothing happened.
void tst_PlatformFiles::cleanUpBetweenMakeAndLock()
{
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const QString target = temporary.filePath(QStringLiteral("user.ini"));
    madeUnlocked = MadeUnlocked();
    madeUnlocked.cleanUp = [&] {
        platform::removeStaleReplacements(temporary.path(), platform::CleanUp::EveryTime);
    };
    platform::setMadeUnlockedHook(cleanUpOnce);
    const auto restore = qScopeGuard([] { platform::setMadeUnlockedHook(nullptr); });

    QVERIFY(platform::replaceFileContents(target, "new bytes", platform::ForeignEntry::Replace));
    QCOMPARE(readFile(target), QByteArray("new bytes"));
    const MadeUnlocked seen = madeUnlocked;
    QCOMPARE(seen.made.size(), 2);
    QVERIFY(!seen.firstSurvived);
    // Nothing of either attempt is left.
    QCOMPARE(QDir(temporary.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList(QStringLiteral("user.ini")));
}

// A lock that cannot be had at all (a file system without locks) is no clean-up's hold: the
// write ends at once with that reason, and its temporary goes instead of staying for a
// clean-up that could never lock it either.
void tst_PlatformFiles::lockThatCannotBeHad()
{
    PlantedTarget fixture;
    QVERIFY(fixture.plant(Planted::OwnFile));
    const QByteArray before = readFile(fixture.target);
    tarvixtest::failLocksOn(".target.tarvix~", ENOLCK);
    const bool replaced =
            platform::replaceFileContents(fixture.target, "new bytes", platform::ForeignEntry::Replace);
    const int error = errno;
    const int failed = tarvixtest::failedLocks();
    tarvixtest::failLocksOn(QByteArray(), 0);

    QVERIFY(!replaced);
    QCOMPARE(error, ENOLCK);
    QCOMPARE(failed, 1);
    QCOMPARE(readFile(fixture.target), before);
    QCOMPARE(QDir(fixture.dir.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("target"), QStringLiteral("victim")}));
}

// A clean-up removes only the very file it looked at: one that takes the name between the
// look and the open is someone else's, even when it is a plain file of the same user.
void tst_PlatformFiles::cleanUpTakesOnlyWhatItChecked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString leftover = dir.filePath(QStringLiteral(".user.ini.tarvix~0a1b2c3d4e5f6g7h"));
    const QString newcomer = dir.filePath(QStringLiteral("newcomer"));
    QVERIFY(writeFile(leftover, "left by a killed run"));
    QVERIFY(writeFile(newcomer, "put there since"));
    openSwap =
            OpenSwap{QFile::encodeName(QFileInfo(leftover).fileName()), QFile::encodeName(newcomer), false};
    platform::removeStaleReplacements(dir.path(), platform::CleanUp::EveryTime);
    const bool swapped = openSwap.done;
    openSwap = OpenSwap();

    QVERIFY(swapped);
    QCOMPARE(readFile(leftover), QByteArray("put there since"));
}

// A process cleans up a folder once: leftovers that appear later wait for the next run, so a
// crowded folder is listed once and not at every write. A new folder under the same name is
// another folder.
void tst_PlatformFiles::cleanUpOncePerFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("user.ini"));
    const QString leftover = dir.filePath(QStringLiteral(".user.ini.tarvix~0a1b2c3d4e5f6g7h"));
    QVERIFY(QFile(leftover).open(QIODevice::WriteOnly));
    QVERIFY(platform::replaceFileContents(target, "first", platform::ForeignEntry::Replace));
    QVERIFY(!QFileInfo::exists(leftover));

    QVERIFY(QFile(leftover).open(QIODevice::WriteOnly));
    QVERIFY(platform::replaceFileContents(target, "second", platform::ForeignEntry::Replace));
    QVERIFY(QFileInfo::exists(leftover));
    QCOMPARE(readFile(target), QByteArray("second"));

    platform::removeStaleReplacements(dir.path(), platform::CleanUp::EveryTime);
    QVERIFY(!QFileInfo::exists(leftover));
}

void tst_PlatformFiles::temporaryTails_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("ours");
    QTest::newRow("full form") << QByteArray("tarvix~0123456789abcdef") << true;
    QTest::newRow("one short") << QByteArray("tarvix~0123456789abcde") << false;
    QTest::newRow("one long") << QByteArray("tarvix~0123456789abcdefg") << false;
    QTest::newRow("upper case") << QByteArray("tarvix~0123456789ABCDEF") << false;
    QTest::newRow("a dot inside") << QByteArray("tarvix~0123456789abcd.f") << false;
    QTest::newRow("no marker") << QByteArray("0123456789abcdef0123456") << false;
    QTest::newRow("marker alone") << QByteArray("tarvix~") << false;
    QTest::newRow("editor's swap") << QByteArray("swp") << false;
}

// Only the full form is ours; each fresh tail is of that form and differs from the last.
void tst_PlatformFiles::temporaryTails()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, ours);
    QCOMPARE(platform::isTemporaryTail(tail), ours);
    const QByteArray fresh = platform::freshTemporaryTail();
    QVERIFY2(platform::isTemporaryTail(fresh), fresh.constData());
    QVERIFY(fresh != platform::freshTemporaryTail());
}

// Every fsync of this program, the platform layer's included, comes here first: a folder's
// is noted and, when a case asks for it, fails.
extern "C" int fsync(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && folderSyncs.onFileSync)
        folderSyncs.onFileSync();
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        folderSyncs.seen << readFile(folderSyncs.watched);
        folderSyncs.folders << info.st_ino;
        if (folderSyncs.fail) {
            errno = EIO;
            return -1;
        }
    }
    return int(::syscall(SYS_fsync, fd));
}

// Every openat of this program comes here first, for the swap above.
extern "C" int openat(int dirFd, const char *path, int flags, ...)
{
    int mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, int);
        va_end(arguments);
    }
    if (!openSwap.done && !openSwap.name.isEmpty() && openSwap.name == path) {
        openSwap.done = true;
        ::renameat(AT_FDCWD, openSwap.replacement.constData(), dirFd, path);
    }
    return int(::syscall(SYS_openat, dirFd, path, flags, mode));
}

TARVIX_TEST_GUILESS_MAIN(tst_PlatformFiles)
#include "tst_platformfiles.moc"
