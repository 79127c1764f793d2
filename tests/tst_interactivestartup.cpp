// The start-up without "/VERYSILENT": in this process (binding, size, show, report, loop and
// its result) and end to end with the built installer (its show-install report, a second
// start handed over to a running window, a start without a display, a real X server).
#include "installerinfo.h"
#include "interactivestartup.h"
#include "mainwindow.h"

#include "installerrun.h"
#include "recordingserver.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

using tarvixtest::InstallerRun;

namespace {

const QString kWindowPrimary = QStringLiteral(TARVIX_PROGRAM_WINDOW_PRIMARY);
const QString kWindowProbe = QStringLiteral(TARVIX_PROGRAM_X_WINDOW_PROBE);
const QString kHardwareId = QStringLiteral("aa:bb:cc:0d:ee:13");
const QByteArray kNoDisplayLine =
    "no display for the installer's window; start it on a desktop or with /VERYSILENT\n";
// A second start's hand-off: two connection attempts of 2500 ms with 250 ms between, then
// 5000 ms to write and 5000 ms for the answer.
constexpr int kHandOffLimitMs = 2 * 2500 + 250 + 5000 + 5000;

QString installPath(const InstallerRun &run)
{
    return run.path(QStringLiteral("inst"));
}

// The show-install report names the hardware id from the user's profile.
bool giveHardwareId(const QString &home)
{
    QDir().mkpath(home + QStringLiteral("/.tarvix"));
    QFile file(home + QStringLiteral("/.tarvix/hardward.json"));
    return file.open(QIODevice::WriteOnly) && file.write("{\"mac\": \"" + kHardwareId.toUtf8() + "\"}") > 0;
}

// Waits for a run while this thread's event loop turns (a server of the test may have to
// answer it meanwhile). False when it is still running after timeoutMs.
bool finishes(InstallerRun &run, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (run.childProcess().state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
        QTest::qWait(20);
    return run.childProcess().state() == QProcess::NotRunning;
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

// A later start talks to the guard of an earlier one: they share its temporary folders.
void shareGuard(InstallerRun &later, InstallerRun &earlier)
{
    for (const QString &variable : {QStringLiteral("TMPDIR"), QStringLiteral("XDG_RUNTIME_DIR")})
        later.environment().insert(variable, earlier.environment().value(variable));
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
    QVERIFY2(QFile::exists(tarvixtest::installerPath()), qPrintable(tarvixtest::installerPath()));
    QVERIFY(giveHardwareId(QDir::homePath()));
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
        // Once the report is in, the user closes the window (on the finish page, which
        // closes without the exit question).
        QTimer::singleShot(300, bound.data(), [&bound] {
            bound->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
            bound->close();
        });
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
    InstallerRun run;
    QVERIFY(giveHardwareId(run.path(QStringLiteral("home"))));
    run.environment().insert(QStringLiteral("TARVIX_REPORT_HTTP_HOST"), server.hostSetting());
    run.start({QStringLiteral("-Debug"), QStringLiteral("/DIR=") + installPath(run)});
    QVERIFY(run.childProcess().waitForStarted());

    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 20000);
    // The window stays up; no second report follows.
    QTest::qWait(1500);
    const bool running = run.childProcess().state() == QProcess::Running;
    stop(run.childProcess());
    QVERIFY2(running, run.standardError().constData());
    QCOMPARE(server.requests.size(), 1);
    const RecordingServer::Request request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/tools/aliyun/behavior/report"));
    QCOMPARE(request.contentType, QByteArray("application/json"));
    QCOMPARE(request.body, showInstallDocument(kHardwareId, QStringLiteral("channelalpha")));
    QVERIFY(!QFileInfo::exists(installPath(run)));
}

void tst_InteractiveStartUp::silentRunSendsNoReport()
{
    RecordingServer server;
    QVERIFY(server.start());
    InstallerRun run;
    run.environment().insert(QStringLiteral("TARVIX_REPORT_HTTP_HOST"), server.hostSetting());
    run.start({QStringLiteral("/VERYSILENT"), QStringLiteral("-Debug"), QStringLiteral("/DIR=") + installPath(run)});
    QVERIFY(finishes(run, 120000));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(QFileInfo::exists(installPath(run) + QStringLiteral("/tarvix.exe")));
    QCOMPARE(server.requests.size(), 0);
}

void tst_InteractiveStartUp::secondStartActivatesTheRunningWindow()
{
    // The first instance runs the installer's own start-up with its window minimised.
    InstallerRun first(kWindowPrimary);
    first.start({});
    QCOMPARE(nextLine(first.childProcess()), QByteArray("primary"));
    QCOMPARE(nextLine(first.childProcess()), QByteArray("minimised 1"));

    RecordingServer server;
    QVERIFY(server.start());
    InstallerRun second;
    shareGuard(second, first);
    second.environment().insert(QStringLiteral("TARVIX_REPORT_HTTP_HOST"), server.hostSetting());
    QElapsedTimer clock;
    clock.start();
    second.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(second),
                  QStringLiteral("/DEBUG"), QStringLiteral("-Debug")});
    const bool ended = finishes(second, kHandOffLimitMs + 10000);
    const qint64 elapsed = clock.elapsed();
    const QByteArray state = nextLine(first.childProcess());
    stop(first.childProcess());

    QVERIFY(ended);
    QVERIFY2(elapsed < kHandOffLimitMs, QByteArray::number(elapsed).constData());
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(state, QByteArray("window visible=1 minimised=0 active=1"));
    QVERIFY(!QFileInfo::exists(installPath(second)));
    QVERIFY(!QFileInfo::exists(second.logPath()));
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
    InstallerRun run;
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
        run.environment().remove(QLatin1String(variable));
    if (!display.isEmpty())
        run.environment().insert(QStringLiteral("DISPLAY"), display);
    QStringList arguments{QStringLiteral("/DIR=") + installPath(run)};
    if (silent)
        arguments << QStringLiteral("/VERYSILENT");
    run.start(arguments);
    QVERIFY2(run.waitForFinished(), "the installer kept running without a display");
    const QByteArray errors = run.standardError();
    if (silent) {
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(QFileInfo::exists(installPath(run) + QStringLiteral("/tarvix.exe")));
        QVERIFY(!errors.contains(kNoDisplayLine));
    } else {
        QCOMPARE(run.exitCode(), 5);
        QVERIFY2(errors.endsWith(kNoDisplayLine), errors.constData());
        QVERIFY(!QFileInfo::exists(installPath(run)));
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
    const QString display = QLatin1Char(':') + QString::fromLatin1(number);
    auto onDisplay = [&display](InstallerRun &run) {
        run.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
        run.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
        run.environment().insert(QStringLiteral("DISPLAY"), display);
    };
    auto probe = [&display](const QStringList &arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
        process.start(kWindowProbe, arguments);
        if (!process.waitForFinished(60000))
            stop(process);
        return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    };

    InstallerRun first;
    onDisplay(first);
    first.start({QStringLiteral("/DIR=") + installPath(first)});
    QVERIFY(first.childProcess().waitForStarted());

    const QString grab = probe({QStringLiteral("grab"), QStringLiteral("700"), QStringLiteral("450"),
                                QStringLiteral("30000"), first.path(QStringLiteral("grab.png"))});
    const QString dropped = probe({QStringLiteral("drop-focus")});

    // A second start on the same desktop hands over and gives the window the focus.
    InstallerRun second;
    onDisplay(second);
    shareGuard(second, first);
    second.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(second),
                  QStringLiteral("/DEBUG")});
    const bool secondEnded = second.waitForFinished(kHandOffLimitMs + 10000);
    const QString focus = probe({QStringLiteral("wait-focus"), QStringLiteral("700"), QStringLiteral("450"),
                                 QStringLiteral("10000")});

    // Under a window manager the request goes to the manager, on the user's behalf.
    QProcess manager;
    QProcessEnvironment managerEnvironment = QProcessEnvironment::systemEnvironment();
    managerEnvironment.insert(QStringLiteral("DISPLAY"), display);
    manager.setProcessEnvironment(managerEnvironment);
    manager.start(kWindowProbe, {QStringLiteral("window-manager"), QStringLiteral("700"), QStringLiteral("450"),
                                 QStringLiteral("20000")});
    const QByteArray managerReady = nextLine(manager);
    InstallerRun third;
    onDisplay(third);
    shareGuard(third, first);
    third.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(third)});
    const bool thirdEnded = third.waitForFinished(kHandOffLimitMs + 10000);
    const QByteArray managerSaw = nextLine(manager, 30000);
    stop(manager);

    const bool running = first.childProcess().state() == QProcess::Running;
    stop(first.childProcess());
    xvfb.terminate();
    if (!xvfb.waitForFinished(10000))
        stop(xvfb);

    QVERIFY2(running, first.standardError().constData());
    const QStringList lines = grab.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QLatin1String("mapped ")) && lines[0].endsWith(QLatin1String(" 700 450")),
             qPrintable(grab));
    const int colours = lines[1].mid(int(qstrlen("colours "))).toInt();
    // A blank or single-colour grab means nothing was painted.
    QVERIFY2(colours >= 32, qPrintable(grab));

    QCOMPARE(dropped, QStringLiteral("focus none"));
    QVERIFY(secondEnded);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(installPath(second)));
    QVERIFY(!QFileInfo::exists(second.logPath()));
    QCOMPARE(focus, QStringLiteral("focused"));
    QCOMPARE(managerReady, QByteArray("ready"));
    QVERIFY(thirdEnded);
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(managerSaw, QByteArray("activate 2"));
}

TARVIX_TEST_MAIN(tst_InteractiveStartUp)
#include "tst_interactivestartup.moc"
