// End to end: the built installer against a running instance of the same guard.

#include "installerinfo.h"

#include "helpers/solotesting.h"
#include "installerrun.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>

#include <functional>
#include <QtTest>

namespace {

// Two connection attempts of 2500 ms with 250 ms between, 5000 ms to write, 5000 ms for "ack".
constexpr int kHandOffLimitMs = 2 * 2500 + 250 + 5000 + 5000;

// One start of the installer that meets the guard of this test (the guard lives in the
// user's runtime folder), installing (if it ever does) into "inst" of its sandbox.
class GuardedStart : public tarvixtest::InstallerRun
{
public:
    // prepare runs just before the start.
    explicit GuardedStart(const QStringList &extraArguments = {},
                          const std::function<void(const GuardedStart &)> &prepare = {})
    {
        if (prepare)
            prepare(*this);
        environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        start(QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(),
                          QStringLiteral("/DEBUG")}
              + extraArguments);
    }
    QString installPath() const { return path(QStringLiteral("inst")); }
    bool proceeded() const { return QFile::exists(logPath()); }
    QStringList workingFolderEntries() const
    {
        return QDir(workPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

QString installerId()
{
    return InstallerInfo::instance()->getAppGuid();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(tarvixtest::installerPath()), qPrintable(tarvixtest::installerPath()));
        QVERIFY(!installerId().isEmpty());
    }

    void secondStartHandsOver_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("/VERYSILENT /DIR= /DEBUG") << QStringList();
        QTest::newRow("with -Debug and /START") << QStringList{QStringLiteral("-Debug"), QStringLiteral("/START")};
    }
    void secondStartHandsOver()
    {
        QFETCH(QStringList, extra);
        SoloHelper first({QStringLiteral("app"), installerId(), QStringLiteral("serve")});
        QCOMPARE(first.nextLine(), QByteArray("primary"));

        QElapsedTimer timer;
        timer.start();
        GuardedStart second(extra);
        QVERIFY(second.waitForFinished(kHandOffLimitMs + 5000));
        QVERIFY2(timer.elapsed() < kHandOffLimitMs, QByteArray::number(timer.elapsed()).constData());
        QCOMPARE(second.exitCode(), 0);

        QCOMPARE(first.nextLine(), QByteArray("message:raise_previous_window"));
        QVERIFY(!QFileInfo::exists(second.installPath()));
        QCOMPARE(second.workingFolderEntries(), QStringList());
    }

    void secondStartLeavesTheRunningEntryWhole()
    {
        // The running installer is registering: its uninstall entry has some values and no
        // "InstallLocation" yet. The second start reads the store before it meets the guard,
        // and must change nothing in it.
        SoloHelper first({QStringLiteral("app"), installerId(), QStringLiteral("serve")});
        QCOMPARE(first.nextLine(), QByteArray("primary"));
        GuardedStart second({}, [](const GuardedStart &run) {
            const QString entry = uninstallKeyPath(installerId());
            const auto view = platform::RegistryView::View64;
            QVERIFY(run.setRegistryValue(view, entry, QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器")));
            QVERIFY(run.setRegistryValue(view, entry, QStringLiteral("DisplayVersion"), QStringLiteral("11.2.0.4")));
            QVERIFY(run.setRegistryValue(view, entry, QStringLiteral("EstimatedSize"), 1234u));
            QVERIFY(run.setRegistryValue(view, QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Other"),
                                         QStringLiteral("Kept"), QStringLiteral("yes")));
        });
        const QStringList before = second.registryValues(platform::RegistryView::View64);
        QCOMPARE(before.size(), 4);
        QVERIFY(second.waitForFinished(kHandOffLimitMs + 5000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.nextLine(), QByteArray("message:raise_previous_window"));
        QCOMPARE(second.registryValues(platform::RegistryView::View64), before);
    }

    void killedPrimaryDoesNotBlockTheNextStart()
    {
        {
            SoloHelper first({QStringLiteral("app"), installerId(), QStringLiteral("serve")});
            QCOMPARE(first.nextLine(), QByteArray("primary"));
            first.killHard();
        }
        GuardedStart next;
        QVERIFY(next.waitForFinished(120000));
        QVERIFY2(next.proceeded(), "the start after a killed primary took itself for a second start");
        QFile log(next.logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("日志初始化成功")));
    }
};

TARVIX_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
