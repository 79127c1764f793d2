// Finding running programs by the name of their executable file, with copies of a small
// program started under product names.
#include "processes.h"
#include "runningcopy.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QString kSleeper = QStringLiteral(SLEEPER);

bool containsPid(const QVector<platform::ProcessEntry> &found, qint64 pid)
{
    for (const platform::ProcessEntry &process : found) {
        if (process.pid == pid)
            return true;
    }
    return false;
}

} // namespace

class tst_Processes : public QObject
{
    Q_OBJECT

private slots:
    void findsByExactName_data();
    void findsByExactName();
    void findsCopyWhoseFileWasRemoved();
    void reportsTheUser();
};

void tst_Processes::findsByExactName_data()
{
    QTest::addColumn<QString>("started");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("same name") << "tarvix.exe" << "tarvix.exe" << true;
    QTest::newRow("other letter case") << "tarvix.exe" << "TARVIX.EXE" << false;
    QTest::newRow("upper-case copy, lower-case name") << "TARVIX.EXE" << "tarvix.exe" << false;
    // Longer than the 15 bytes the kernel keeps as the task name.
    QTest::newRow("19-byte name") << "tarvix_launcher.exe" << "tarvix_launcher.exe" << true;
    QTest::newRow("first 15 bytes of a long name") << "tarvix_launcher.exe" << "tarvix_launcher" << false;
    QTest::newRow("prefix") << "corvaneSdk.exe" << "corvaneSdk" << false;
    QTest::newRow("longer name") << "tarvix.exe" << "tarvix.exe.bak" << false;
    QTest::newRow("name with a blank") << "tarvix copy.exe" << "tarvix copy.exe" << true;
    QTest::newRow("non-ASCII name") << "朔岚.exe" << "朔岚.exe" << true;
}

void tst_Processes::findsByExactName()
{
    QFETCH(QString, started);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy copy(kSleeper, folder.path(), started);
    QVERIFY(copy.isReady());

    QCOMPARE(containsPid(platform::findProcessesByExeName(asked), copy.pid()), found);
    // The folder is no part of the name.
    QVERIFY(!containsPid(platform::findProcessesByExeName(copy.path()), copy.pid()));
}

void tst_Processes::findsCopyWhoseFileWasRemoved()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy copy(kSleeper, folder.path(), QStringLiteral("corvaneSdk.exe"));
    QVERIFY(copy.isReady());
    QVERIFY(QFile::remove(copy.path()));

    const QVector<platform::ProcessEntry> found = platform::findProcessesByExeName(QStringLiteral("corvaneSdk.exe"));
    QVERIFY(containsPid(found, copy.pid()));
    QVERIFY(!containsPid(platform::findProcessesByExeName(QStringLiteral("corvaneSdk.exe (deleted)")),
                         copy.pid()));
}

void tst_Processes::reportsTheUser()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy mine(kSleeper, folder.path(), QStringLiteral("tarvix.exe"));
    QVERIFY(mine.isReady());
    const QVector<platform::ProcessEntry> found = platform::findProcessesByExeName(QStringLiteral("tarvix.exe"));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().pid, mine.pid());
    QCOMPARE(found.first().uid, quint32(::getuid()));

    if (::getuid() != 0)
        QSKIP("a copy of another user needs root");
    tarvixtest::RunningCopy theirs(kSleeper, folder.path(), QStringLiteral("tarvix_launcher.exe"),
                                   {QStringLiteral("--as"), QStringLiteral("65534:65534")});
    QVERIFY(theirs.isReady());
    const QVector<platform::ProcessEntry> other =
        platform::findProcessesByExeName(QStringLiteral("tarvix_launcher.exe"));
    QCOMPARE(other.size(), 1);
    QCOMPARE(other.first().pid, theirs.pid());
    QCOMPARE(other.first().uid, quint32(65534));
}

TARVIX_TEST_GUILESS_MAIN(tst_Processes)
#include "tst_processes.moc"
