// Free space of the install drive and the low-space rule of the failure report.
#include "diskspace.h"
#include "systeminfo.h"
#include "installerreport.h"
#include "testsupport.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

// Free space moves while the test runs (other tests write); measurements taken a moment
// apart agree within this much.
constexpr qint64 kTolerance = 64 * 1024 * 1024;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

} // namespace

class DiskSpaceTest : public QObject
{
    Q_OBJECT

private slots:
    void threshold_data();
    void threshold();
    void freeBytesOfExistingAndFutureFolders_data();
    void freeBytesOfExistingAndFutureFolders();
    void failedQuery();
};

// Rows bracket the 10 MiB rule, where 10 * 1024 * 1024 = 10485760: one byte below is low and
// exactly 10485760 is not. The maximum quint64, which a failed query returns, must not count as
// low.
void DiskSpaceTest::threshold_data()
{
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<bool>("low");
    QTest::newRow("nothing free") << quint64(0) << true;
    QTest::newRow("one byte under 10 MiB") << quint64(10485759) << true;
    QTest::newRow("exactly 10 MiB") << quint64(10485760) << false;
    QTest::newRow("failed query") << std::numeric_limits<quint64>::max() << false;
}

void DiskSpaceTest::threshold()
{
    QFETCH(quint64, freeBytes);
    QFETCH(bool, low);
    QCOMPARE(tarvixreport::isFreeSpaceLow(freeBytes), low);
}

void DiskSpaceTest::freeBytesOfExistingAndFutureFolders_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("existing folder") << QString();
    QTest::newRow("folder not made yet") << QStringLiteral("TarVix_Acc/a/b");
    QTest::newRow("below a file") << QStringLiteral("file/below");
    QTest::newRow("dot-dot inside") << QStringLiteral("x/../y");
}

// Every path, whether it exists, is not made yet, lies below a regular file or contains "..", must
// report the free space of the temporary folder's drive. That figure is compared with QStorageInfo
// within kTolerance, which is 67108864 bytes.
void DiskSpaceTest::freeBytesOfExistingAndFutureFolders()
{
    QFETCH(QString, relative);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // An empty relative path stands for the temporary folder itself.
    const QString path = relative.isEmpty() ? dir.path() : dir.filePath(relative);
    const quint64 measured = getDiskFreeBytes(wide(path).c_str());
    const qint64 reference = QStorageInfo(dir.path()).bytesAvailable();
    QVERIFY(reference >= 0);
    QVERIFY(measured != platform::kFreeBytesUnknown);
    QVERIFY2(qAbs(qint64(measured) - reference) < kTolerance,
             qPrintable(QStringLiteral("%1 vs %2").arg(measured).arg(reference)));
    // The low-space verdict for the same path must follow the 10 MiB rule applied to the reference
    // figure.
    QCOMPARE(isDiskSpaceLow(wide(path)), reference < 10485760);
}

// Both an empty path and a null pointer return the maximum quint64, and an empty wide path is not
// reported as low space.
void DiskSpaceTest::failedQuery()
{
    QCOMPARE(getDiskFreeBytes(L""), std::numeric_limits<quint64>::max());
    QCOMPARE(getDiskFreeBytes(nullptr), std::numeric_limits<quint64>::max());
    QVERIFY(!isDiskSpaceLow(std::wstring()));
}

TARVIX_TEST_GUILESS_MAIN(DiskSpaceTest)
#include "tst_diskspace.moc"
