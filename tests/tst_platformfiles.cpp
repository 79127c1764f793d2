// The file stand-ins used by extraction: directories, attributes, FILETIME conversion, and
// the opens that never write through a planted link or block on a pipe.
#include "files.h"
#include "testsupport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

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
    void createDirectory();
    void setFileAttributes_data();
    void setFileAttributes();
    void openForWriting_data();
    void openForWriting();
    void openForWritingIntoFolder();
    void openForReading_data();
    void openForReading();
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

void tst_PlatformFiles::createDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString made = dir.filePath(QStringLiteral("新建"));
    QVERIFY(platform::createDirectory(made));
    QVERIFY(QFileInfo(made).isDir());
    QVERIFY(!platform::createDirectory(made));                                // exists
    QVERIFY(!platform::createDirectory(dir.filePath(QStringLiteral("a/b")))); // no parent
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("a"))));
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
    Nothing, OwnFile, OtherUsersFile, LinkToVictim, DanglingLink, Pipe, PipeWithReader, HardLink, Device
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(platform::ForeignEntry)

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

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    const QByteArray targetName = QFile::encodeName(target);
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("victim");
    }
    int reader = -1;
    switch (planted) {
    case Planted::Nothing:
        break;
    case Planted::OwnFile:
    case Planted::OtherUsersFile: {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
        if (planted == Planted::OtherUsersFile)
            QCOMPARE(::chown(targetName.constData(), 64998, 64998), 0);
        break;
    }
    case Planted::LinkToVictim:
        QVERIFY(QFile::link(victim, target));
        break;
    case Planted::DanglingLink:
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), target));
        break;
    case Planted::Pipe:
    case Planted::PipeWithReader:
        QCOMPARE(::mkfifo(targetName.constData(), 0666), 0);
        if (planted == Planted::PipeWithReader) {
            reader = ::open(targetName.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
        break;
    case Planted::HardLink:
        QCOMPARE(::link(QFile::encodeName(victim).constData(), targetName.constData()), 0);
        break;
    case Planted::Device:
        QCOMPARE(::mknod(targetName.constData(), S_IFCHR | 0666, makedev(1, 3)), 0); // like /dev/null
        break;
    }

    QFile file(target);
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append
                                            : QIODevice::WriteOnly | QIODevice::Truncate;
    const bool opened = platform::openRegularFileForWriting(file, mode, foreign);
    const int error = errno;
    if (opened) {
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
    }
    if (reader >= 0) {
        char byte;
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0)); // nothing went down the pipe
        ::close(reader);
    }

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
    QTest::addColumn<bool>("opens");
    QTest::newRow("regular file") << Planted::OwnFile << true;
    QTest::newRow("link to a regular file") << Planted::LinkToVictim << true;
    QTest::newRow("missing") << Planted::Nothing << false;
    QTest::newRow("pipe without writer") << Planted::Pipe << false;
}

void tst_PlatformFiles::openForReading()
{
    QFETCH(Planted, planted);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("target"));
    {
        QFile file(dir.filePath(QStringLiteral("content")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
    }
    if (planted == Planted::OwnFile)
        QVERIFY(QFile::copy(dir.filePath(QStringLiteral("content")), target));
    else if (planted == Planted::LinkToVictim)
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("content")), target));
    else if (planted == Planted::Pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0666), 0);

    // A pipe would hold a plain open until a writer came; this one must return at once.
    QFile file(target);
    QCOMPARE(platform::openRegularFileForReading(file), opens);
    if (opens)
        QCOMPARE(file.readAll(), QByteArray("content"));
}

TARVIX_TEST_GUILESS_MAIN(tst_PlatformFiles)
#include "tst_platformfiles.moc"
