// The start-up without "/VERYSILENT": in this process (binding, size, show, report, loop and
// its result) and end to end with the built installer (its show-install report, a second
// start handed over to a running window, a start without a display, a real X server).
#include "installerinfo.h"
#include "interactivestartup.h"
#include "mainwindow.h"

#include "recordingserver.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString kInstaller = QStringLiteral(TARVIX_INSTALLER);
const QString kWindowPrimary = QStringLiteral(TARVIX_WINDOW_PRIMARY);
const QString kWindowProbe = QStringLiteral(TARVIX_X_WINDOW_PROBE);
const QString kHardwareId = QStringLiteral("aa:bb:cc:0d:ee:13");
const QByteArray kNoDisplayLine =
    "no display for the installer's window; start it on a desktop or with /VERYSILENT\n";
// A second start's hand-off: two connection attempts of 2500 ms with 250 ms between, then
// 5000 ms to write and 5000 ms for the answer.
constexpr int kHandOffLimitMs = 2 * 2500 + 250 + 5000 + 5000;

// A folder of this run for one installer start: its working folder and an install folder
// inside it that exists only if something was installed.
class RunFolder
{
public:
    QString path(const QString &name) const { return folder.filePath(name); }
    QString installPath() const { return path(QStringLiteral("inst")); }
    QString logPath() const { return path(QStringLiteral("TarvixInstaller.log")); }
    QTemporaryDir folder;
};

// The environment of a start of the built installer: this test's sandbox, with the plain-HTTP
// report host at the given server (or left at the sandbox's closed port).
QProcessEnvironment installerEnvironment(const RecordingServer *server = nullptr)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (server)
        environment.insert(QStringLiteral("TARVIX_REPORT_HTTP_HOST"), server->hostSetting());
    return environment;
}

// Waits for a process while this thread's event loop runs (a server of the test may have
// to answer it meanwhile). False when it is still running after timeoutMs.
bool finishes(QProcess &process, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning;
}

// Ends a process that is not meant to end by itself, and waits for it.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
}

QByteArray nextLine(QProcess &process, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < timeoutMs)
        process.waitForReadyRead(50);
    return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
}

// The window that the start-up made, while it exists.
MainWindow *startUpWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

} // namespace

class tst_InteractiveStartUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // In this process.
    void windowBoundFixedShownThenReported();
    void closingTheWindowEndsWithZero();
    void closedDuringTheReportEndsWithoutWaiting();

    // The built installer.
    void showInstallReportOncePerInteractiveRun();
    void silentRunSendsNoReport();
    void secondStartActivatesTheRunningWindow();
    void noDisplay_data();
    void noDisplay();
    void realDisplayShowsAndRaisesTheWindow();
};

void tst_InteractiveStartUp::initTestCase()
{
    QVERIFY2(QFile::exists(kInstaller), qPrintable(kInstaller));
    // The show-install report names the hardware id from the user's profile.
    const QString hardware = QDir::homePath() + QStringLiteral("/.tarvix/hardward.json");
    QVERIFY(QDir().mkpath(QFileInfo(hardware).path()));
    QFile file(hardware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"mac\": \"" + kHardwareId.toUtf8() + "\"}");
}

void tst_InteractiveStartUp::windowBoundFixedShownThenReported()
{
    RecordingServer server;
    QVERIFY(server.start());
    const QByteArray sandboxHost = qgetenv("TARVIX_REPORT_HTTP_HOST");
    qputenv("TARVIX_REPORT_HTTP_HOST", server.hostSetting().toUtf8());
    InstallerInfo::instance()->setDebugMode(true);

    QPointer<QWidget> bound;
    bool visibleWhenBound = true;
    QSize sizeWhenBound;
    bool shownWhenReported = false;
    QSize fixedWhenReported;
    server.onRequest = [&] {
        shownWhenReported = bound && bound->isVisible();
        if (bound)
            fixedWhenReported = bound->maximumSize();
        // Once the report is in, the user closes the window.
        QTimer::singleShot(300, bound.data(), [&bound] { bound->close(); });
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    const int result = runInteractiveStartUp([&](QWidget *window) {
        bound = window;
        visibleWhenBound = window->isVisible();
        sizeWhenBound = window->size();
    });
    server.onRequest = nullptr;
    qputenv("TARVIX_REPORT_HTTP_HOST", sandboxHost);

    QCOMPARE(result, 0);
    QVERIFY(bound.isNull()); // the window is gone with the start-up
    QVERIFY(!visibleWhenBound);
    QCOMPARE(sizeWhenBound, QSize(700, 450));
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(shownWhenReported);
    QCOMPARE(fixedWhenReported, QSize(700, 450));
    QVERIFY(server.requests.first().body.contains("\"event\": \"tarvix_show_install\""));
    QCOMPARE(QApplication::font().family(), QStringLiteral("微软雅黑"));
}

void tst_InteractiveStartUp::closingTheWindowEndsWithZero()
{
    // The finish page closes without asking; the last window closed ends the loop.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&closer] {
        MainWindow *window = startUpWindow();
        if (!window || !window->isVisible())
            return;
        closer.stop();
        window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
        window->close();
    });
    closer.start(50);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    QCOMPARE(runInteractiveStartUp([](QWidget *) {}), 0);
    QVERIFY(!startUpWindow());
}

void tst_InteractiveStartUp::closedDuringTheReportEndsWithoutWaiting()
{
    // A window closed while the show-install report still waits for its answer must not
    // leave the process in an event loop without any window.
    RecordingServer server;
    QVERIFY(server.start());
    server.answers = false;
    const QByteArray sandboxHost = qgetenv("TARVIX_REPORT_HTTP_HOST");
    qputenv("TARVIX_REPORT_HTTP_HOST", server.hostSetting().toUtf8());
    InstallerInfo::instance()->setDebugMode(true);
    server.onRequest = [] {
        MainWindow *window = startUpWindow();
        window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
        window->close();
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(20000);

    const int result = runInteractiveStartUp([](QWidget *) {});
    server.onRequest = nullptr;
    qputenv("TARVIX_REPORT_HTTP_HOST", sandboxHost);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(result, 0);
}

void tst_InteractiveStartUp::showInstallReportOncePerInteractiveRun()
{
    RecordingServer server;
    QVERIFY(server.start());
    RunFolder run;
    QProcess installer;
    installer.setProcessEnvironment(installerEnvironment(&server));
    installer.setWorkingDirectory(run.folder.path());
    installer.start(kInstaller, {QStringLiteral("-Debug"), QStringLiteral("/DIR=") + run.installPath()});
    QVERIFY(installer.waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 20000);
    // The window stays up; no second report follows.
    QTest::qWait(1500);
    const bool running = installer.state() == QProcess::Running;
    stop(installer);
    QVERIFY2(running, installer.readAllStandardError().constData());
    QCOMPARE(server.requests.size(), 1);
    const RecordingServer::Request request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/tools/aliyun/behavior/report"));
    QCOMPARE(request.contentType, QByteArray("application/json"));
    QCOMPARE(request.body, showInstallDocument(kHardwareId, QStringLiteral("channelalpha")));
    QVERIFY(!QFileInfo::exists(run.installPath()));
}

void tst_InteractiveStartUp::silentRunSendsNoReport()
{
    RecordingServer server;
    QVERIFY(server.start());
    RunFolder run;
    QProcess installer;
    installer.setProcessEnvironment(installerEnvironment(&server));
    installer.setWorkingDirectory(run.folder.path());
    installer.start(kInstaller, {QStringLiteral("/VERYSILENT"), QStringLiteral("-Debug"),
                                 QStringLiteral("/DIR=") + run.installPath()});
    QVERIFY(finishes(installer, 120000));
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 0);
    QVERIFY(QFileInfo::exists(run.installPath() + QStringLiteral("/tarvix.exe")));
    QCOMPARE(server.requests.size(), 0);
}

void tst_InteractiveStartUp::secondStartActivatesTheRunningWindow()
{
    // The first instance runs the installer's own start-up with its window minimised.
    QProcess first;
    first.setProcessEnvironment(installerEnvironment());
    first.start(kWindowPrimary, QStringList());
    QCOMPARE(nextLine(first), QByteArray("primary"));
    QCOMPARE(nextLine(first), QByteArray("minimised 1"));

    RecordingServer server;
    QVERIFY(server.start());
    RunFolder run;
    QProcess second;
    second.setProcessEnvironment(installerEnvironment(&server));
    second.setWorkingDirectory(run.folder.path());
    QElapsedTimer clock;
    clock.start();
    second.start(kInstaller, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + run.installPath(),
                              QStringLiteral("/DEBUG"), QStringLiteral("-Debug")});
    const bool ended = finishes(second, kHandOffLimitMs + 10000);
    const qint64 elapsed = clock.elapsed();
    const QByteArray state = nextLine(first);
    stop(second);
    stop(first);

    QVERIFY(ended);
    QVERIFY2(elapsed < kHandOffLimitMs, QByteArray::number(elapsed).constData());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(state, QByteArray("window visible=1 minimised=0 active=1"));
    QVERIFY(!QFileInfo::exists(run.installPath()));
    QVERIFY(!QFileInfo::exists(run.logPath()));
    QCOMPARE(server.requests.size(), 0);
}

void tst_InteractiveStartUp::noDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("silent");
    QTest::newRow("no display, window") << QString() << false;
    QTest::newRow("no display, silent") << QString() << true;
    QTest::newRow("display that cannot be opened, window") << QStringLiteral("no-such-display") << false;
    QTest::newRow("display that cannot be opened, silent") << QStringLiteral("no-such-display") << true;
}

void tst_InteractiveStartUp::noDisplay()
{
    QFETCH(QString, display);
    QFETCH(bool, silent);
    RunFolder run;
    QProcessEnvironment environment = installerEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.setWorkingDirectory(run.folder.path());
    QStringList arguments{QStringLiteral("/DIR=") + run.installPath()};
    if (silent)
        arguments << QStringLiteral("/VERYSILENT");
    installer.start(kInstaller, arguments);
    const bool ended = finishes(installer, 120000);
    stop(installer);
    QVERIFY2(ended, "the installer kept running without a display");
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    const QByteArray errors = installer.readAllStandardError();
    if (silent) {
        QCOMPARE(installer.exitCode(), 0);
        QVERIFY(QFileInfo::exists(run.installPath() + QStringLiteral("/tarvix.exe")));
        QVERIFY(!errors.contains(kNoDisplayLine));
    } else {
        QCOMPARE(installer.exitCode(), 5);
        QVERIFY2(errors.endsWith(kNoDisplayLine), errors.constData());
        QVERIFY(!QFileInfo::exists(run.installPath()));
    }
}

void tst_InteractiveStartUp::realDisplayShowsAndRaisesTheWindow()
{
    const QString xvfbProgram = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    QVERIFY2(!xvfbProgram.isEmpty(), "Xvfb is missing; scripts/bootstrap installs it");

    // The server picks a free display itself and names it on its standard output.
    QProcess xvfb;
    xvfb.start(xvfbProgram, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                             QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    const QByteArray number = nextLine(xvfb);
    QVERIFY2(!number.isEmpty(), xvfb.readAllStandardError().constData());

    QProcessEnvironment environment = installerEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number));
    QProcessEnvironment probeEnvironment = environment;
    probeEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    auto probe = [&probeEnvironment](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(probeEnvironment);
        process.start(kWindowProbe, arguments);
        if (!process.waitForFinished(60000))
            stop(process);
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    };

    RunFolder run;
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.setWorkingDirectory(run.folder.path());
    installer.start(kInstaller, {QStringLiteral("/DIR=") + run.installPath()});
    QVERIFY(installer.waitForStarted());

    const QString grab = probe({QStringLiteral("grab"), QStringLiteral("700"), QStringLiteral("450"),
                                QStringLiteral("30000"), run.path(QStringLiteral("grab.png"))});
    const QString dropped = probe({QStringLiteral("drop-focus")});

    // A second start on the same desktop hands over and gives the window the focus.
    RunFolder secondRun;
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setWorkingDirectory(secondRun.folder.path());
    second.start(kInstaller, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + secondRun.installPath(),
                              QStringLiteral("/DEBUG")});
    const bool secondEnded = second.waitForFinished(kHandOffLimitMs + 10000);
    const QString focus = probe({QStringLiteral("wait-focus"), QStringLiteral("700"), QStringLiteral("450"),
                                 QStringLiteral("10000")});

    const bool running = installer.state() == QProcess::Running;
    stop(second);
    stop(installer);
    xvfb.terminate();
    if (!xvfb.waitForFinished(10000))
        stop(xvfb);

    QVERIFY2(running, qPrintable(QStringLiteral("exit %1: %2").arg(installer.exitCode())
                                     .arg(QString::fromLocal8Bit(installer.readAllStandardError()))));
    const QStringList lines = grab.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QLatin1String("mapped ")) && lines[0].endsWith(QLatin1String(" 700 450")),
             qPrintable(grab));
    const int colours = lines[1].mid(int(qstrlen("colours "))).toInt();
    // A blank or single-colour grab means nothing was painted.
    QVERIFY2(colours >= 32, qPrintable(grab));

    QCOMPARE(dropped, QStringLiteral("focus none"));
    QVERIFY(secondEnded);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(secondRun.installPath()));
    QVERIFY(!QFileInfo::exists(secondRun.logPath()));
    QCOMPARE(focus, QStringLiteral("focused"));
}

TARVIX_TEST_MAIN(tst_InteractiveStartUp)
#include "tst_interactivestartup.moc"
