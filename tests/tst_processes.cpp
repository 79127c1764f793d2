// Finding running programs by the name of their executable file, with copies of a small
// program started under product names.
#include "processes.h"
#include "runningcopy.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Program that every RunningCopy below is started from, under a file name chosen per case; its
// path comes in as a macro.
const QString kSleeper = QStringLiteral(TARVIX_PROGRAM_SLEEPER);

// Other programs on this machine (other test runs among them) may run under product names;
// the copies here carry a mark of this run in theirs.
QString runName(const char *pattern)
{
    // Static, so the mark is drawn once per test process and every runName call shares it. Base 36
    // turns the 32-bit number into at most seven digits and lower-case letters.
    static const QString mark = QString::number(QRandomGenerator::global()->generate(), 36);
    // Puts the mark where the pattern has %1. For example, "tarvix%1.exe" with mark "k3f9" gives
    // "tarvixk3f9.exe", so a row's started and asked names agree while names from other runs
    // differ.
    return QString::fromUtf8(pattern).arg(mark);
}

// The processes named so (in the file system's encoding).
std::vector<platform::ProcessEntry> named(const QString &name)
{
    // The lookup takes bytes, so the name goes through QFile::encodeName rather than a fixed
    // Latin-1 or UTF-8 conversion.
    return platform::findProcessesByExeName(QFile::encodeName(name).toStdString());
}

// Plain linear scan over the entries; an empty result gives false.
bool containsPid(const std::vector<platform::ProcessEntry> &found, qint64 pid)
{
    for (const platform::ProcessEntry &process : found) {
        if (process.pid == pid)
            return true;
    }
    return false;
}

} // namespace

// QtTest runs each slot that has a _data partner once for every row the partner adds, and the slot
// reads that row's columns with QFETCH.
class tst_Processes : public QObject
{
    Q_OBJECT

private slots:
    void findsByExactName_data();
    void findsByExactName();
    void findsCopyWhoseFileWasRemoved();
    void reportsTheUser();
    void killerBesideTheProgram_data();
    void killerBesideTheProgram();
};

void tst_Processes::findsByExactName_data()
{
    QTest::addColumn<QString>("started");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("same name") << runName("tarvix%1.exe") << runName("tarvix%1.exe") << true;
    // Matching is case-sensitive in both directions, as this row and the next one check.
    QTest::newRow("other letter case") << runName("tarvix%1.exe") << runName("tarvix%1.exe").toUpper() << false;
    QTest::newRow("upper-case copy, lower-case name") << runName("tarvix%1.exe").toUpper()
                                                      << runName("tarvix%1.exe") << false;
    // Longer than the 15 bytes the kernel keeps as the task name.
    QTest::newRow("long name") << runName("tarvix_launcher%1.exe") << runName("tarvix_launcher%1.exe") << true;
    // left(15) cuts "tarvix_launcher<mark>.exe" down to "tarvix_launcher", the bare prefix, which
    // must not match the long name.
    QTest::newRow("first 15 bytes of a long name") << runName("tarvix_launcher%1.exe")
                                                   << runName("tarvix_launcher%1.exe").left(15) << false;
    // Asked without ".exe": a name that is only the start of the file name is no match.
    QTest::newRow("prefix") << runName("corvaneSdk%1.exe") << runName("corvaneSdk%1") << false;
    QTest::newRow("longer name") << runName("tarvix%1.exe") << runName("tarvix%1.exe.bak") << false;
    QTest::newRow("name with a blank") << runName("tarvix copy%1.exe") << runName("tarvix copy%1.exe") << true;
    QTest::newRow("non-ASCII name") << runName("朔岚%1.exe") << runName("朔岚%1.exe") << true;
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

    // The found column decides whether the copy's pid must be in the result or absent from it.
    QCOMPARE(containsPid(named(asked), copy.pid()), found);
    // The folder is no part of the name.
    QVERIFY(!containsPid(named(copy.path()), copy.pid()));
}

void tst_Processes::findsCopyWhoseFileWasRemoved()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy copy(kSleeper, folder.path(), runName("corvaneSdk%1.exe"));
    QVERIFY(copy.isReady());
    // The copy keeps running after its file is gone, and the lookup is still expected to report it
    // under its plain name.
    QVERIFY(QFile::remove(copy.path()));

    const std::vector<platform::ProcessEntry> found = named(runName("corvaneSdk%1.exe"));
    QVERIFY(containsPid(found, copy.pid()));
    // The same name with a " (deleted)" suffix must not find the copy.
    QVERIFY(!containsPid(named(runName("corvaneSdk%1.exe (deleted)")), copy.pid()));
}

void tst_Processes::reportsTheUser()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy mine(kSleeper, folder.path(), runName("tarvix%1.exe"));
    QVERIFY(mine.isReady());
    const std::vector<platform::ProcessEntry> found = named(runName("tarvix%1.exe"));
    // The run mark makes the name unique, so exactly one entry is expected: the copy's own.
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found.front().pid, mine.pid());
    // The entry's uid is compared with the real uid of this test process.
    QCOMPARE(found.front().uid, static_cast<unsigned int>(::getuid()));

    if (::getuid() != 0)
        QSKIP("a copy of another user needs root");
    // The "--as 65534:65534" arguments go to the copy, and the test then expects its entry to
    // report uid 65534.
    tarvixtest::RunningCopy theirs(kSleeper, folder.path(), runName("tarvix_launcher%1.exe"),
                                   {QStringLiteral("--as"), QStringLiteral("65534:65534")});
    QVERIFY(theirs.isReady());
    const std::vector<platform::ProcessEntry> other = named(runName("tarvix_launcher%1.exe"));
    QCOMPARE(other.size(), size_t(1));
    QCOMPARE(other.front().pid, theirs.pid());
    QCOMPARE(other.front().uid, 65534u);
}

void tst_Processes::killerBesideTheProgram_data()
{
    QTest::addColumn<int>("beside"); // 0 none, 1 executable file, 2 file not executable, 3 folder
    QTest::addColumn<bool>("taken");
    QTest::newRow("none beside") << 0 << false;
    QTest::newRow("executable beside") << 1 << true;
    QTest::newRow("not executable") << 2 << false;
    QTest::newRow("a folder of that name") << 3 << false;
}

void tst_Processes::killerBesideTheProgram()
{
    QFETCH(int, beside);
    QFETCH(bool, taken);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The killer program is copied under the name QTarvixInstaller and made readable and
    // executable for its owner only.
    const QString program = folder.filePath(QStringLiteral("QTarvixInstaller"));
    QVERIFY(QFile::copy(QStringLiteral(TARVIX_PROGRAM_KILLER_PROGRAM), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    const QString killer = folder.filePath(QStringLiteral("taskkill"));
    // Rows 1 and 2 put an empty file named taskkill beside the program, with or without the
    // owner's execute bit. Row 3 puts a folder of that name there instead.
    if (beside == 1 || beside == 2) {
        QFile file(killer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(beside == 1 ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner));
    } else if (beside == 3) {
        QVERIFY(QDir().mkdir(killer));
    }

    QProcess run;
    run.start(program, {});
    // Waits at most 30 s for the program to end.
    QVERIFY(run.waitForFinished(30000));
    // The program is expected to print that file's full path only when an executable file is
    // beside it, and the bare name "taskkill" otherwise.
    QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()).trimmed(),
             taken ? killer : QStringLiteral("taskkill"));
}

TARVIX_TEST_GUILESS_MAIN(tst_Processes)
#include "tst_processes.moc"
