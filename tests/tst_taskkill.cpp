// The taskkill stand-in on its own: which processes it ends, which it leaves, its exit codes.
#include "runningcopy.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

// The test starts copies of the sleeper under chosen names and runs the taskkill program against
// them. The paths of both built programs come from build-time macros.
const QString kSleeper = QStringLiteral(TARVIX_PROGRAM_SLEEPER);
const QString kTaskkill = QStringLiteral(TARVIX_PROGRAM_TASKKILL);

// Every process of this user with the name given is ended, test runs of others included: the
// copies here carry a mark of this run in their names.
QString runName(const char *pattern)
{
    // The mark is static, so it is drawn once per test process and written in base 36. Every name
    // built in one run shares it: if the mark were "k3z", runName("tarvix%1.exe") would give
    // "tarvixk3z.exe" in every test.
    static const QString mark = QString::number(QRandomGenerator::global()->generate(), 36);
    return QString::fromUtf8(pattern).arg(mark);
}

// exitCode stays -1 when the program did not finish normally. Any comparison with 0, 1 or 128 then
// fails instead of passing by accident.
struct Outcome
{
    int exitCode = -1;
    QString output;
    QString errors;
};

Outcome runTaskkill(const QStringList &arguments, const QString &program = kTaskkill)
{
    QProcess process;
    process.start(program, arguments);
    Outcome outcome;
    // The wait is up to 60 s. On a timeout or a crash the program is killed and reaped, and the
    // outcome goes back with exitCode -1 and empty texts.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    // Both streams are read only after the process has ended, so they hold everything it wrote.
    outcome.exitCode = process.exitCode();
    outcome.output = QString::fromUtf8(process.readAllStandardOutput());
    outcome.errors = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

} // namespace

class tst_Taskkill : public QObject
{
    Q_OBJECT

private slots:
    void badArguments_data();
    void badArguments();
    void endsExactNameOnly();
    void noneFound();
    void neverEndsItself();
    void leavesOtherUsers();
};

// The only accepted form is exactly "/F /IM <name>", as the other tests use it. Each row breaks
// that form in one way: nothing given, no name, no /F, an empty name, a fourth argument, or the
// switches in the other order.
void tst_Taskkill::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("name missing") << QStringList{"/F", "/IM"};
    QTest::newRow("no /F") << QStringList{"/IM", runName("tarvix%1.exe")};
    QTest::newRow("empty name") << QStringList{"/F", "/IM", ""};
    QTest::newRow("extra argument") << QStringList{"/F", "/IM", runName("tarvix%1.exe"), "/T"};
    QTest::newRow("switches swapped") << QStringList{"/IM", "/F", runName("tarvix%1.exe")};
}

void tst_Taskkill::badArguments()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A running copy must survive a call that names it with wrong switches.
    tarvixtest::RunningCopy copy(kSleeper, folder.path(), runName("tarvix%1.exe"));
    QVERIFY(copy.isReady());

    const Outcome outcome = runTaskkill(arguments);
    // Every malformed call must fail with exit code 1 and print the usage line on standard error.
    QCOMPARE(outcome.exitCode, 1);
    QVERIFY2(outcome.errors.startsWith(QStringLiteral("usage: taskkill /F /IM")), qPrintable(outcome.errors));
    // Still running after 200 ms shows the wrongly switched call ended nothing.
    QVERIFY(!copy.waitForEnd(200));
}

void tst_Taskkill::endsExactNameOnly()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("second")));
    // The five copies differ in exactly one respect. first and second share a name but run from
    // different folders; upper differs only in case; cut lacks ".exe"; other has another name.
    // Only first and second may end, so matching is on the whole name, case-sensitive, in any
    // folder.
    tarvixtest::RunningCopy first(kSleeper, folder.path(), runName("tarvix_launcher%1.exe"));
    tarvixtest::RunningCopy second(kSleeper, folder.filePath(QStringLiteral("second")),
                                   runName("tarvix_launcher%1.exe"));
    tarvixtest::RunningCopy upper(kSleeper, folder.path(), runName("tarvix_launcher%1.exe").toUpper());
    tarvixtest::RunningCopy cut(kSleeper, folder.path(), runName("tarvix_launcher%1"));
    tarvixtest::RunningCopy other(kSleeper, folder.path(), runName("tarvix%1.exe"));
    for (const tarvixtest::RunningCopy *copy : {&first, &second, &upper, &cut, &other})
        QVERIFY(copy->isReady());

    // The pids are taken while the copies run, because the output is checked afterwards for each
    // ended pid.
    const qint64 firstPid = first.pid();
    const qint64 secondPid = second.pid();

    const Outcome outcome = runTaskkill({"/F", "/IM", runName("tarvix_launcher%1.exe")});
    QCOMPARE(outcome.exitCode, 0);
    QVERIFY(first.waitForEnd(10000));
    QVERIFY(second.waitForEnd(10000));
    // Spaces around the pid keep, for example, pid 123 from matching inside 1234.
    QVERIFY2(outcome.output.contains(QStringLiteral(" %1 ").arg(firstPid)), qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(QStringLiteral(" %1 ").arg(secondPid)), qPrintable(outcome.output));
    QVERIFY(upper.isRunning());
    QVERIFY(cut.isRunning());
    QVERIFY(other.isRunning());
}

void tst_Taskkill::noneFound()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy other(kSleeper, folder.path(), runName("tarvix%1.exe").toUpper());
    QVERIFY(other.isReady());
    const Outcome outcome = runTaskkill({"/F", "/IM", runName("tarvix%1.exe")});
    // Exit code 128 means no process matched. The copy whose name differs only in case must
    // survive.
    QCOMPARE(outcome.exitCode, 128);
    QVERIFY(other.isRunning());
}

void tst_Taskkill::neverEndsItself()
{
    // The stand-in started under the very name it is told to end.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString self = folder.filePath(runName("corvaneSdk%1.exe"));
    // The taskkill program is copied under the very name it will be asked to end. The sleeper copy
    // runs from the "product" subfolder.
    QVERIFY(QFile::copy(kTaskkill, self));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("product")));
    {
        tarvixtest::RunningCopy copy(kSleeper, folder.filePath(QStringLiteral("product")),
                                     runName("corvaneSdk%1.exe"));
        QVERIFY(copy.isReady());
        const Outcome outcome = runTaskkill({"/F", "/IM", runName("corvaneSdk%1.exe")}, self);
        // Exit 0 and the sleeper ending show the target was found. Reaching a normal exit at all
        // shows the caller was not among the processes ended; otherwise runTaskkill would report
        // -1.
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(copy.waitForEnd(10000));
    }
    // Alone, it finds nothing to end, and it is still alive to say so.
    QCOMPARE(runTaskkill({"/F", "/IM", runName("corvaneSdk%1.exe")}, self).exitCode, 128);
}

void tst_Taskkill::leavesOtherUsers()
{
    // Starting a copy under another user id needs root, so the test is skipped for other users.
    if (::getuid() != 0)
        QSKIP("a copy of another user needs root");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    tarvixtest::RunningCopy theirs(kSleeper, folder.path(), runName("tarvix%1.exe"),
                                   {QStringLiteral("--as"), QStringLiteral("65534:65534")});
    QVERIFY(theirs.isReady());
    // A same-named process of another user does not count as found: the result is 128, and that
    // process keeps running.
    QCOMPARE(runTaskkill({"/F", "/IM", runName("tarvix%1.exe")}).exitCode, 128);
    QVERIFY(theirs.isRunning());
}

TARVIX_TEST_GUILESS_MAIN(tst_Taskkill)
#include "tst_taskkill.moc"
