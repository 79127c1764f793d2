// The file stand-ins used by extraction: directories, attributes and FILETIME conversion.
#include "files.h"
#include "testsupport.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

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
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(startMode)), 0);

    QVERIFY(platform::setFileAttributes(path, attributes, permissions));
    QCOMPARE(int(modeOf(path)), endMode);
}

TARVIX_TEST_GUILESS_MAIN(tst_PlatformFiles)
#include "tst_platformfiles.moc"
