// The start-up without "/VERYSILENT": in this process (binding, size, show, report, loop and
// its result) and end to end with the built installer (its show-install report, a second
// start handed over to a running window, starts that show no window (silent, or without a
// display), a window on a windowless platform, a real X server, an installation made there
// with the mouse, and open dialogs answered there after a second start).
#include "agreementnotifydialog.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "installerinfo.h"
#include "interactivestartup.h"
#include "mainwindow.h"
#include "windowconventions.h"

#include "installerrun.h"
#include "recordingserver.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <unistd.h>

using tarvixtest::InstallerRun;
using tarvixtest::fileBytes;
using tarvixtest::launcherCalls;

namespace {

const QString kWindowPrimary = QStringLiteral(TARVIX_PROGRAM_WINDOW_PRIMARY);
const QString kWindowProbe = QStringLiteral(TARVIX_PROGRAM_X_WINDOW_PROBE);
const QString kMd5Table = QStringLiteral(TARVIX_PAYLOAD_MD5_FILE);
const QString kOwnProcessSpace = QStringLiteral(TARVIX_RUN_IN_OWN_PROCESS_SPACE);
const QString kUninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/"
    "7D1E94A0-35C2-4B6F-8E0D-F2A6C93B1E57_is1/");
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

// A private X server for one case. It picks a free display itself and names it on its
// standard output; it is asked to end (so it removes its lock and socket) when the case ends,
// also when an assertion ends the case early.
class XServer
{
public:
    ~XServer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            stop(process);
    }

    // The display's name, or an empty one with the reason in *error.
    QString start(QByteArray *error)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            *error = "Xvfb is missing; scripts/bootstrap installs it";
            return QString();
        }
        process.start(program,
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                       QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                       // A server that starts over whenever its last client goes
                       // compiles its keyboard map again for nothing.
                       QStringLiteral("-noreset")});
        const QByteArray number = nextLine(process);
        if (number.isEmpty()) {
            *error = process.readAllStandardError();
            return QString();
        }
        return QLatin1Char(':') + QString::fromLatin1(number);
    }

private:
    QProcess process;
};

// A display name that no X server answers: none holds its lock file or its socket.
QString goneDisplay()
{
    auto taken = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    for (int number = 199; number < 1000; ++number) {
        if (!taken(QStringLiteral("/tmp/.X%1-lock").arg(number))
            && !taken(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return QStringLiteral(":%1").arg(number);
    }
    return QString();
}

// The platform plugins that a run loaded, by file name and in order, as QT_DEBUG_PLUGINS=1
// makes it say on its standard error.
QStringList loadedPlatforms(const QByteArray &errors)
{
    static const QRegularExpression loaded(QStringLiteral("loaded library \"[^\"]*/platforms/([^\"/]+)\""));
    QStringList names;
    QRegularExpressionMatchIterator found = loaded.globalMatch(QString::fromLocal8Bit(errors));
    while (found.hasNext())
        names << found.next().captured(1);
    return names;
}

void putOnDisplay(InstallerRun &run, const QString &display)
{
    run.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
    run.environment().remove(QStringLiteral("WAYLAND_DISPLAY"));
    run.environment().insert(QStringLiteral("DISPLAY"), display);
}

// Starts the installer's window on display, installing into folder, as the program that run
// was made with (the process-space wrapper) starts it.
void startWindowInOwnProcessSpace(InstallerRun &run, const QString &display, const QString &folder)
{
    putOnDisplay(run, display);
    run.start({tarvixtest::installerPath(), QStringLiteral("/DIR=") + folder});
}

// What the probe printed, one line each.
QStringList probe(const QString &display, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(kWindowProbe, arguments);
    if (!process.waitForFinished(120000))
        stop(process);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
}

// Clicks at a point of the installer's main window, counted from its corner: what the probe
// printed.
QStringList clickInWindow(const QString &display, const QPoint &point, int timeoutMs)
{
    return probe(display, {QStringLiteral("click"), QStringLiteral("朔岚加速器安装程序"), QString::number(point.x()),
                           QString::number(point.y()), QString::number(timeoutMs)});
}

// The windows stacked at a point of the installer's main window, counted from its corner:
// their sizes from the top down, the focused one marked with "*" (what the probe printed).
QString stackAt(const QString &display, const QPoint &point)
{
    return probe(display, {QStringLiteral("stack"), QStringLiteral("朔岚加速器安装程序"), QString::number(point.x()),
                           QString::number(point.y())})
        .join(QLatin1Char('|'));
}

// stackAt once the stack holds that many windows (and the focus, when asked); the last one
// seen when that does not come in time.
QString stackWhen(const QString &display, const QPoint &point, int windows, bool focused, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QString line;
    do {
        line = stackAt(display, point);
        if (line.split(QLatin1Char(' ')).size() == windows && (!focused || line.contains(QLatin1Char('*'))))
            break;
        QTest::qWait(100);
    } while (clock.elapsed() < timeoutMs);
    return line;
}

// The depths in bits of the windows stacked at a point of the installer's main window, counted
// from its corner, from the top down (what the probe printed).
QString depthsAt(const QString &display, const QPoint &point)
{
    return probe(display,
                 {QStringLiteral("depths"), QStringLiteral("朔岚加速器安装程序"), QString::number(point.x()),
                  QString::number(point.y())})
            .join(QLatin1Char('|'));
}

// Has each window stacked at a point of the main window below the top one paint itself anew
// (what the probe printed).
QString exposeBelowTop(const QString &display, const QPoint &point)
{
    return probe(display,
                 {QStringLiteral("expose"), QStringLiteral("朔岚加速器安装程序"), QString::number(point.x()),
                  QString::number(point.y())})
            .join(QLatin1Char('|'));
}

// What the screen shows where a dialog made for the main window form stands (the installer's
// own dialog centres itself on its window as this one did on the form), once it has settled.
QImage screenWhere(const QString &display, const QRect &place, const QString &file)
{
    const QStringList said = probe(display,
                                   {QStringLiteral("screen"), QStringLiteral("朔岚加速器安装程序"),
                                    QString::number(place.x()), QString::number(place.y()),
                                    QString::number(place.width()), QString::number(place.height()), file});
    return said == QStringList{QStringLiteral("saved")} ? QImage(file) : QImage();
}

// The points where the screen differs from a dialog's own image, as a window of it drawn
// opaque shows it: each pixel that the dialog covers at all, over the backdrop beneath its
// shaped edge. Pixels it leaves transparent show whatever lies below and are not compared.
// Empty when they all agree; at most a few are named.
QString differences(const QImage &screen, const QImage &dialog)
{
    if (screen.size() != dialog.size())
        return QStringLiteral("screen %1x%2, dialog %3x%4")
                .arg(screen.width())
                .arg(screen.height())
                .arg(dialog.width())
                .arg(dialog.height());
    QImage expected(dialog.size(), QImage::Format_RGB32);
    expected.fill(QColor(windowconventions::kOpaqueBackdrop));
    {
        QPainter painter(&expected);
        painter.drawImage(0, 0, dialog);
    }
    const QImage shown = screen.convertToFormat(QImage::Format_RGB32);
    const QImage alpha = dialog.convertToFormat(QImage::Format_ARGB32);
    QStringList found;
    int count = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (qAlpha(alpha.pixel(x, y)) == 0 || shown.pixel(x, y) == expected.pixel(x, y))
                continue;
            if (++count <= 5)
                found << QStringLiteral("(%1,%2) %3 for %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(QColor(shown.pixel(x, y)).name(), QColor(expected.pixel(x, y)).name());
        }
    }
    if (count > 5)
        found << QStringLiteral("%1 in all").arg(count);
    return found.join(QStringLiteral(", "));
}

// A second start on the display, silent and with a folder of its own, sharing the guard of
// the running one: how it ended.
QString startASecondCopy(InstallerRun &running, const QString &display)
{
    InstallerRun second;
    putOnDisplay(second, display);
    shareGuard(second, running);
    second.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(second)});
    return second.waitForFinished(kHandOffLimitMs + 10000) ? QStringLiteral("second start %1").arg(second.exitCode())
                                                           : QStringLiteral("second start kept running");
}

// Where a widget's centre lies on the screen, counted from the corner of the main window form
// (a dialog made for the form has centred itself on it).
QPoint placeOf(QWidget *form, QWidget *owner, const char *name)
{
    auto *widget = owner->findChild<QWidget *>(QLatin1String(name));
    return widget ? widget->mapToGlobal(widget->rect().center()) - form->mapToGlobal(QPoint(0, 0)) : QPoint(-1, -1);
}

// The files of the payload's MD5 table that are missing or differ in the folder; *bytes gets
// the total size of those that are there.
QStringList damagedFiles(const QString &installFolder, quint64 *bytes)
{
    const QJsonObject table = QJsonDocument::fromJson(fileBytes(kMd5Table)).object();
    QStringList damaged;
    if (table.isEmpty())
        damaged << QStringLiteral("<empty MD5 table>");
    *bytes = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString relative = QString(it.key()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString file = installFolder + QLatin1Char('/') + relative;
        const QByteArray content = fileBytes(file);
        if (!QFileInfo(file).isFile()
            || QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() != it.value().toString().toLatin1())
            damaged << relative;
        *bytes += quint64(content.size());
    }
    return damaged;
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
    void secondStartActivatesTheRunningWindow_data();
    void secondStartActivatesTheRunningWindow();
    void secondStartOnAPlatformOfItsOwn_data();
    void secondStartOnAPlatformOfItsOwn();
    void startsWithoutAWindow_data();
    void startsWithoutAWindow();
    void windowOnAWindowlessPlatform_data();
    void windowOnAWindowlessPlatform();
    void realDisplayShowsAndRaisesTheWindow();
    void toolkitDisplayOptions_data();
    void toolkitDisplayOptions();
    void installedWithTheMouseOnARealDisplay();
    void openDialogAnswersAfterASecondStart_data();
    void openDialogAnswersAfterASecondStart();
    void bothDialogsOfAFailureAnswerAfterASecondStart();
    void dialogsFollowTheCompositingManager();
    void unreadableStoreIsSaidBeforeInstalling();

private:
    // An X server that the cases which only need one to be there share; started when first
    // asked for. Its name, or an empty one with the reason in *error.
    QString sharedDisplay(QByteArray *error);

    XServer sharedServer;
    QString sharedServerName;
};

QString tst_InteractiveStartUp::sharedDisplay(QByteArray *error)
{
    if (sharedServerName.isEmpty())
        sharedServerName = sharedServer.start(error);
    return sharedServerName;
}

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
    // The start-up's steps as its callers see them: until the window is shown, the installer
    // turns a fatal message of the toolkit into its own exit.
    QStringList steps;
    server.onRequest = [&] {
        steps << QStringLiteral("reported");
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

    const int result = runInteractiveStartUp(
            [&](QWidget *window) {
                steps << QStringLiteral("bound");
                bound = window;
                visibleWhenBound = window->isVisible();
                sizeWhenBound = window->size();
            },
            [&] {
                steps << (bound && bound->isVisible() ? QStringLiteral("shown")
                                                      : QStringLiteral("not shown"));
            });
    server.onRequest = nullptr;
    qputenv("TARVIX_REPORT_HTTP_HOST", sandboxHost);

    QCOMPARE(result, 0);
    QVERIFY(bound.isNull()); // the window is gone with the start-up
    QVERIFY(!visibleWhenBound);
    QCOMPARE(sizeWhenBound, QSize(700, 450));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(steps,
             QStringList({QStringLiteral("bound"), QStringLiteral("shown"), QStringLiteral("reported")}));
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

    QCOMPARE(runInteractiveStartUp([](QWidget *) {}, [] {}), 0);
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

    const int result = runInteractiveStartUp([](QWidget *) {}, [] {});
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

void tst_InteractiveStartUp::secondStartActivatesTheRunningWindow_data()
{
    QTest::addColumn<QStringList>("arguments"); // of the first instance
    QTest::addColumn<QByteArray>("before"); // its state once it waits
    QTest::addColumn<QByteArray>("after"); // its state after the second start
    QTest::newRow("minimised: restored and raised") << QStringList() << QByteArray("minimised 1")
                                                    << QByteArray("window visible=1 minimised=0 active=1");
    // The finished window hides itself under the exit question: the question is what a
    // second start brings back, never the window.
    QTest::newRow("hidden under a dialog: stays hidden")
            << QStringList{QStringLiteral("hide")} << QByteArray("hidden 1")
            << QByteArray("window visible=0 minimised=0 active=0 dialog visible=1 active=1");
}

void tst_InteractiveStartUp::secondStartActivatesTheRunningWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // The first instance runs the installer's own start-up with its window bound.
    InstallerRun first(kWindowPrimary);
    first.start(arguments);
    QCOMPARE(nextLine(first.childProcess()), QByteArray("primary"));
    QCOMPARE(nextLine(first.childProcess()), before);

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
    QCOMPARE(state, after);
    QVERIFY(!QFileInfo::exists(installPath(second)));
    QVERIFY(!QFileInfo::exists(second.logPath()));
    QCOMPARE(server.requests.size(), 0);
}

void tst_InteractiveStartUp::secondStartOnAPlatformOfItsOwn_data()
{
    QTest::addColumn<QStringList>("arguments"); // of the second start
    QTest::addColumn<QString>("platform"); // its QT_QPA_PLATFORM; it has no display
    QTest::addColumn<int>("exitCode");
    // A silent second start runs on the windowless platform, whatever it names, and hands over.
    QTest::newRow("silent, a platform that aborts in its own start")
            << QStringList{QStringLiteral("/VERYSILENT"), QStringLiteral("-platform"),
                           QStringLiteral("eglfs")}
            << QStringLiteral("linuxfb") << 0;
    // The guard is asked only once the application object exists: a window start whose own
    // platform cannot start never gets that far.
    QTest::newRow("window, no display") << QStringList() << QString() << 5;
    QTest::newRow("window, a platform that aborts in its own start")
            << QStringList() << QStringLiteral("eglfs") << 5;
}

void tst_InteractiveStartUp::secondStartOnAPlatformOfItsOwn()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    InstallerRun first(kWindowPrimary);
    first.start({});
    QCOMPARE(nextLine(first.childProcess()), QByteArray("primary"));
    QCOMPARE(nextLine(first.childProcess()), QByteArray("minimised 1"));

    InstallerRun second;
    shareGuard(second, first);
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
        second.environment().remove(QLatin1String(variable));
    if (!platform.isEmpty())
        second.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    second.start(arguments + QStringList{QStringLiteral("/DIR=") + installPath(second)});
    const bool ended = finishes(second, kHandOffLimitMs + 10000);
    // What the first one did about it: a hand-over restores its window at once.
    const QByteArray state = nextLine(first.childProcess(), exitCode == 0 ? 20000 : 500);
    stop(first.childProcess());

    QVERIFY(ended);
    const QByteArray errors = second.standardError();
    QVERIFY2(second.exitCode() == exitCode, errors.constData());
    QVERIFY(!QFileInfo::exists(installPath(second)));
    if (exitCode == 0) {
        QCOMPARE(state, QByteArray("window visible=1 minimised=0 active=1"));
    } else {
        QVERIFY2(errors.endsWith(kNoDisplayLine), errors.constData());
        QCOMPARE(state, QByteArray());
    }
}

void tst_InteractiveStartUp::startsWithoutAWindow_data()
{
    // In DISPLAY and the options, "GONE" stands for a display no server answers and "LIVE"
    // for a running X server.
    QTest::addColumn<QString>("display"); // DISPLAY
    QTest::addColumn<QStringList>("options"); // last on the command line; "/VERYSILENT" among them: silent
    QTest::addColumn<QString>("platform");    // QT_QPA_PLATFORM
    QTest::addColumn<QString>("qtSays"); // in the toolkit's last words before the installer's line
    const QString noPlugin = QStringLiteral("no Qt platform plugin could be initialized");
    const QString noScreen = QStringLiteral("Cannot create window: no screens available");
    for (const bool silent : {false, true}) {
        const QByteArray road = silent ? ", silent" : ", window";
        const QStringList with = silent ? QStringList{QStringLiteral("/VERYSILENT")} : QStringList();
        QTest::newRow("no display" + road) << QString() << with << QString() << noPlugin;
        QTest::newRow("display that cannot be opened" + road)
                << QStringLiteral("no-such-display") << with << QString() << noPlugin;
        QTest::newRow("DISPLAY gone" + road) << QStringLiteral("GONE") << with << QString() << noPlugin;
        // The toolkit's X platform alone aborted the process on such a display.
        QTest::newRow("-display gone" + road)
                << QString() << with + QStringList{"-display", "GONE"} << QString() << noPlugin;
        QTest::newRow("--display gone" + road)
                << QString() << with + QStringList{"--display", "GONE"} << QString() << noPlugin;
        // Without its value the option is no option: as if it were not there.
        QTest::newRow("trailing -display" + road)
                << QString() << with + QStringList{"-display"} << QString() << noPlugin;
        // The user's own choice of the X platform, which alone would abort too.
        QTest::newRow("-platform xcb -display gone" + road)
                << QString() << with + QStringList{"-platform", "xcb", "-display", "GONE"} << QString()
                << noPlugin;
        QTest::newRow("QT_QPA_PLATFORM=xcb, DISPLAY gone" + road)
                << QStringLiteral("GONE") << with << QStringLiteral("xcb") << noPlugin;
        QTest::newRow("-style -platform xcb, DISPLAY gone" + road)
                << QStringLiteral("GONE") << with + QStringList{"-style", "-platform", "xcb"} << QString()
                << noPlugin;
        QTest::newRow("-style -display gone" + road)
                << QString() << with + QStringList{"-style", "-display", "GONE"} << QString() << noPlugin;
        QTest::newRow("-title -platform xcb, no display" + road)
                << QString() << with + QStringList{"-title", "-platform", "xcb"} << QString() << noPlugin;
        // A script's unset variable.
        QTest::newRow("empty -platform, DISPLAY gone" + road)
                << QStringLiteral("GONE") << with + QStringList{"-platform", ""} << QString() << QString();
        QTest::newRow("empty -platform, no display" + road)
                << QString() << with + QStringList{"-platform", ""} << QString() << QString();
        // A plugin that the toolkit takes and that then aborts in its own start, each in words
        // of its own.
        QTest::newRow("QT_QPA_PLATFORM=eglfs, DISPLAY gone" + road)
                << QStringLiteral("GONE") << with << QStringLiteral("eglfs") << QString();
        QTest::newRow("-platform eglfs, DISPLAY gone" + road)
                << QStringLiteral("GONE") << with + QStringList{"-platform", "eglfs"} << QString()
                << QString();
    }
    // A plugin that starts without a screen: the first window cannot be made, also beside an X
    // server that works.
    QTest::newRow("QT_QPA_PLATFORM=linuxfb, no display, window")
            << QString() << QStringList() << QStringLiteral("linuxfb") << noScreen;
    QTest::newRow("-platform linuxfb, no display, window")
            << QString() << QStringList{"-platform", "linuxfb"} << QString() << noScreen;
    QTest::newRow("QT_QPA_PLATFORM=linuxfb beside an X server, window")
            << QStringLiteral("LIVE") << QStringList() << QStringLiteral("linuxfb") << noScreen;
    QTest::newRow("-platform linuxfb beside an X server, window")
            << QStringLiteral("LIVE") << QStringList{"-platform", "linuxfb"} << QString() << noScreen;
    // Silent wherever "/VERYSILENT" stands, also where the toolkit would take it for the value
    // of one of its options, or after options of its that take none.
    QTest::newRow("-platform xcb;eglfs -geometry -style /VERYSILENT, DISPLAY gone")
            << QStringLiteral("GONE")
            << QStringList{"-platform", "xcb;eglfs", "-geometry", "-style", "/VERYSILENT"} << QString()
            << QString();
    QTest::newRow("-name -style /VERYSILENT, QT_QPA_PLATFORM=xcb;eglfs")
            << QString() << QStringList{"-name", "-style", "/VERYSILENT"} << QStringLiteral("xcb;eglfs")
            << QString();
    // Nor does a silent start open a display that works.
    QTest::newRow("-stylesheet -reverse /VERYSILENT, live display")
            << QStringLiteral("LIVE") << QStringList{"-stylesheet", "-reverse", "/VERYSILENT"} << QString()
            << QString();
    QTest::newRow("-geometry -style /VERYSILENT, live display")
            << QStringLiteral("LIVE") << QStringList{"-geometry", "-style", "/VERYSILENT"} << QString()
            << QString();
    QTest::newRow("-qwindowtitle /VERYSILENT, live display")
            << QStringLiteral("LIVE") << QStringList{"-qwindowtitle", "/VERYSILENT"} << QString()
            << QString();
    QTest::newRow("-display live /VERYSILENT")
            << QString() << QStringList{"-display", "LIVE", "/VERYSILENT"} << QString() << QString();
    // Lists that end in the windowless platform (a window start shows its window there).
    QTest::newRow("-platform xcb;offscreen, DISPLAY gone, silent")
            << QStringLiteral("GONE") << QStringList{"/VERYSILENT", "-platform", "xcb;offscreen"} << QString()
            << QString();
    QTest::newRow("QT_QPA_PLATFORM=xcb;offscreen, DISPLAY gone, silent")
            << QStringLiteral("GONE") << QStringList{"/VERYSILENT"} << QStringLiteral("xcb;offscreen")
            << QString();
}

void tst_InteractiveStartUp::startsWithoutAWindow()
{
    QFETCH(QString, display);
    QFETCH(QStringList, options);
    QFETCH(QString, platform);
    QFETCH(QString, qtSays);
    const bool silent = options.contains(QStringLiteral("/VERYSILENT"));
    const QString gone = goneDisplay();
    QVERIFY(!gone.isEmpty());
    QString live;
    if (display == QLatin1String("LIVE") || options.contains(QStringLiteral("LIVE"))) {
        QByteArray why;
        live = sharedDisplay(&why);
        QVERIFY2(!live.isEmpty(), why.constData());
    }
    display.replace(QStringLiteral("GONE"), gone);
    display.replace(QStringLiteral("LIVE"), live);
    options.replaceInStrings(QRegularExpression(QStringLiteral("^GONE$")), gone);
    options.replaceInStrings(QRegularExpression(QStringLiteral("^LIVE$")), live);

    InstallerRun run;
    for (const char *variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
        run.environment().remove(QLatin1String(variable));
    if (!display.isEmpty())
        run.environment().insert(QStringLiteral("DISPLAY"), display);
    if (!platform.isEmpty())
        run.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (silent)
        run.environment().insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    run.start(QStringList{QStringLiteral("/DIR=") + installPath(run)} + options);
    // A window start says so within seconds; a silent one installs.
    QVERIFY2(run.waitForFinished(silent ? 120000 : 30000), "the installer kept running");
    const QByteArray errors = run.standardError();
    QCOMPARE(run.childProcess().exitStatus(), QProcess::NormalExit);
    if (silent) {
        QVERIFY2(run.exitCode() == 0, errors.right(4000).constData());
        QVERIFY(QFileInfo::exists(installPath(run) + QStringLiteral("/tarvix.exe")));
        QVERIFY(!errors.contains(kNoDisplayLine));
        // Whatever the user named, the windowless platform alone was loaded: no display was
        // opened, and no plugin could abort the start.
        QCOMPARE(loadedPlatforms(errors), QStringList{QStringLiteral("libqoffscreen.so")});
    } else {
        QVERIFY2(run.exitCode() == 5, errors.constData());
        QVERIFY2(errors.endsWith(kNoDisplayLine), errors.constData());
        QVERIFY(!QFileInfo::exists(installPath(run)));
        // The toolkit's own message comes first.
        if (!qtSays.isEmpty())
            QVERIFY2(errors.contains(qtSays.toUtf8()), errors.constData());
    }
}

void tst_InteractiveStartUp::windowOnAWindowlessPlatform_data()
{
    QTest::addColumn<QStringList>("options"); // last on the command line
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; there is no display
    QTest::addColumn<QString>("landsOn"); // the platform plugin it shows its window with
    // Asked for there, the window is shown where nobody sees it.
    QTest::newRow("QT_QPA_PLATFORM=minimal")
            << QStringList() << QStringLiteral("minimal") << QStringLiteral("libqminimal.so");
    QTest::newRow("-platform minimal")
            << QStringList{"-platform", "minimal"} << QString() << QStringLiteral("libqminimal.so");
    // So it is when the user's own list ends there and the platforms before cannot start.
    QTest::newRow("-platform xcb;offscreen, DISPLAY gone")
            << QStringList{"-platform", "xcb;offscreen"} << QString() << QStringLiteral("libqoffscreen.so");
    QTest::newRow("QT_QPA_PLATFORM=xcb;offscreen, DISPLAY gone")
            << QStringList() << QStringLiteral("xcb;offscreen") << QStringLiteral("libqoffscreen.so");
}

void tst_InteractiveStartUp::windowOnAWindowlessPlatform()
{
    QFETCH(QStringList, options);
    QFETCH(QString, platform);
    QFETCH(QString, landsOn);
    RecordingServer server;
    QVERIFY(server.start());
    InstallerRun run;
    putOnDisplay(run, goneDisplay());
    if (!platform.isEmpty())
        run.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    run.environment().insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    run.environment().insert(QStringLiteral("TARVIX_REPORT_HTTP_HOST"), server.hostSetting());
    run.start(QStringList{QStringLiteral("-Debug"), QStringLiteral("/DIR=") + installPath(run)} + options);
    QVERIFY(run.childProcess().waitForStarted());

    // The show-install report follows the window's show; then it waits for a click.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 20000);
    QTest::qWait(300);
    const bool running = run.childProcess().state() == QProcess::Running;
    stop(run.childProcess());
    const QByteArray errors = run.standardError();
    QVERIFY2(running, errors.right(4000).constData());
    QCOMPARE(loadedPlatforms(errors).value(loadedPlatforms(errors).size() - 1), landsOn);
    QVERIFY(!errors.contains(kNoDisplayLine));
    QVERIFY(!QFileInfo::exists(installPath(run)));
}

void tst_InteractiveStartUp::realDisplayShowsAndRaisesTheWindow()
{
    XServer xvfb;
    QByteArray why;
    const QString display = xvfb.start(&why);
    QVERIFY2(!display.isEmpty(), why.constData());
    auto onDisplay = [&display](InstallerRun &run) { putOnDisplay(run, display); };

    InstallerRun first;
    onDisplay(first);
    first.start({QStringLiteral("/DIR=") + installPath(first)});
    QVERIFY(first.childProcess().waitForStarted());

    const QStringList lines = probe(display,
                                    {QStringLiteral("grab"), QStringLiteral("700"), QStringLiteral("450"),
                                     QStringLiteral("30000"), first.path(QStringLiteral("grab.ppm"))});
    const QString dropped = probe(display, {QStringLiteral("drop-focus")}).join(QLatin1Char('\n'));

    // A second start on the same desktop hands over and gives the window the focus.
    InstallerRun second;
    onDisplay(second);
    shareGuard(second, first);
    second.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(second),
                  QStringLiteral("/DEBUG")});
    const bool secondEnded = second.waitForFinished(kHandOffLimitMs + 10000);
    const QString focus = probe(display, {QStringLiteral("wait-focus"), QStringLiteral("700"),
                                          QStringLiteral("450"), QStringLiteral("10000")})
                              .join(QLatin1Char('\n'));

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

    QVERIFY2(running, first.standardError().constData());
    const QString grab = lines.join(QLatin1Char('\n'));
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

void tst_InteractiveStartUp::toolkitDisplayOptions_data()
{
    // "SERVER" stands for the X server's name; in DISPLAY, "GONE" for a display no server
    // answers and "OTHER" for a second X server, which shows nothing.
    QTest::addColumn<QStringList>("options"); // the toolkit's, last on the command line
    QTest::addColumn<QString>("display");     // DISPLAY; empty: not set
    // The display named on the command line, whatever DISPLAY says: the window is shown there,
    // and there it takes the focus when a second start asks for it.
    QTest::newRow("-display, no DISPLAY") << QStringList{"-display", "SERVER"} << QString();
    QTest::newRow("--display, no DISPLAY") << QStringList{"--display", "SERVER"} << QString();
    QTest::newRow("-display, DISPLAY gone") << QStringList{"-display", "SERVER"} << QStringLiteral("GONE");
    QTest::newRow("-display, DISPLAY elsewhere") << QStringList{"-display", "SERVER"} << QStringLiteral("OTHER");
    // The user's own choice of the X platform is used while it starts.
    QTest::newRow("-platform xcb -display, DISPLAY gone")
        << QStringList{"-platform", "xcb", "-display", "SERVER"} << QStringLiteral("GONE");
    // Without its value the option is no option: DISPLAY is used.
    QTest::newRow("trailing -display") << QStringList{"-display"} << QStringLiteral("SERVER");
}

void tst_InteractiveStartUp::toolkitDisplayOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, display);
    XServer xvfb;
    QByteArray why;
    const QString server = xvfb.start(&why);
    QVERIFY2(!server.isEmpty(), why.constData());
    XServer otherXvfb;
    if (display == QLatin1String("OTHER")) {
        display = otherXvfb.start(&why);
        QVERIFY2(!display.isEmpty(), why.constData());
    } else if (display == QLatin1String("GONE")) {
        display = goneDisplay();
        QVERIFY(!display.isEmpty());
    }
    display.replace(QStringLiteral("SERVER"), server);
    options.replaceInStrings(QRegularExpression(QStringLiteral("^SERVER$")), server);

    InstallerRun run;
    putOnDisplay(run, display);
    if (display.isEmpty())
        run.environment().remove(QStringLiteral("DISPLAY"));
    run.start(QStringList{QStringLiteral("/DIR=") + installPath(run)} + options);
    QVERIFY(run.childProcess().waitForStarted());
    const QStringList lines = probe(server, {QStringLiteral("grab"), QStringLiteral("700"), QStringLiteral("450"),
                                             QStringLiteral("30000")});
    const QString dropped = probe(server, {QStringLiteral("drop-focus")}).join(QLatin1Char('\n'));
    InstallerRun second;
    shareGuard(second, run);
    second.start({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + installPath(second)});
    const bool secondEnded = second.waitForFinished(kHandOffLimitMs + 10000);
    const QString focus = probe(server, {QStringLiteral("wait-focus"), QStringLiteral("700"), QStringLiteral("450"),
                                         QStringLiteral("10000")})
                              .join(QLatin1Char('\n'));
    // An end that nobody has looked at yet shows here.
    const bool running = !run.childProcess().waitForFinished(100);
    stop(run.childProcess());

    QVERIFY2(running, run.standardError().constData());
    QVERIFY2(lines.value(0).startsWith(QLatin1String("mapped ")), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(dropped, QStringLiteral("focus none"));
    QVERIFY(secondEnded);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(installPath(second)));
    QCOMPARE(focus, QStringLiteral("focused"));
    QVERIFY(!QFileInfo::exists(installPath(run)));
}

void tst_InteractiveStartUp::installedWithTheMouseOnARealDisplay()
{
    // Where the pointer goes: the centres of the agreement box and of "立即安装" in the window,
    // as the form lays them out on the first page (the pages' own offsets included).
    QPoint agreementPoint;
    QPoint installPoint;
    {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *agreement = form.findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"));
        auto *install = form.findChild<QPushButton *>(QStringLiteral("btnInstl"));
        QVERIFY(agreement && install);
        QCOMPARE(form.size(), QSize(700, 450));
        QVERIFY(agreement->isVisible() && install->isVisible());
        // Without the tick the press would stop at the agreement dialog.
        QVERIFY(!agreement->isChecked());
        agreementPoint = agreement->mapTo(&form, agreement->rect().center());
        installPoint = install->mapTo(&form, install->rect().center());
        form.hide();
    }

    XServer xvfb;
    QByteArray why;
    const QString display = xvfb.start(&why);
    QVERIFY2(!display.isEmpty(), why.constData());

    // Copies of the product that other tests on this machine run under its names would make
    // the press ask to end them; in a process space of its own the installer sees none.
    InstallerRun run(kOwnProcessSpace);
    const QString folder = run.path(QStringLiteral("Program Files/TarVix_Acc"));
    startWindowInOwnProcessSpace(run, display, folder);
    QVERIFY(run.childProcess().waitForStarted());
    auto click = [&](const QPoint &point) { return clickInWindow(display, point, 60000); };

    const QStringList ticked = click(agreementPoint);
    QCOMPARE(ticked.size(), 2);
    QVERIFY2(ticked[0].startsWith(QLatin1String("clicked ")), qPrintable(ticked.join(QLatin1Char('|'))));
    QCOMPARE(ticked[1], QStringLiteral("changed"));
    const QStringList pressed = click(installPoint);
    QCOMPARE(pressed.size(), 2);
    QCOMPARE(pressed[1], QStringLiteral("changed"));

    // The finish page runs the sub-channel report at once, and the auto-launch 3000 ms later
    // runs the install report and starts the product; then the installer ends by itself.
    QElapsedTimer clock;
    clock.start();
    qint64 finishPageAt = -1;
    qint64 autoLaunchAt = -1;
    while (run.childProcess().state() != QProcess::NotRunning && clock.elapsed() < 240000) {
        const int calls = launcherCalls(folder).size();
        if (calls >= 1 && finishPageAt < 0)
            finishPageAt = clock.elapsed();
        if (calls >= 2 && autoLaunchAt < 0)
            autoLaunchAt = clock.elapsed();
        QTest::qWait(20);
    }
    const bool ended = run.waitForFinished(10000);
    const QByteArray errors = run.standardError();
    QVERIFY2(ended, errors.constData());
    QVERIFY2(run.exitCode() == 0, qPrintable(QStringLiteral("exit code %1: %2")
                                                 .arg(run.exitCode())
                                                 .arg(QString::fromLocal8Bit(errors.right(4000)))));

    // The product was started detached a second before the window closed (in the installer's
    // own process space it ends with the installer, and that second is ample for its one
    // line); a surplus call would show within a moment more.
    QTRY_VERIFY_WITH_TIMEOUT(launcherCalls(folder).size() >= 3, 10000);
    QTest::qWait(300);
    const QList<QStringList> expected{{QStringLiteral(" --subchannelreport")},
                                      {QStringLiteral("-report:install=1")},
                                      {QStringLiteral("-installstart"), QStringLiteral("-startup")}};
    QCOMPARE(launcherCalls(folder), expected);
    // Both reports block the installer while they run, and a second passes between the
    // auto-launch's report and the end, so the polling above sees each of them come.
    QVERIFY2(finishPageAt >= 0 && autoLaunchAt >= 0, "a launcher report came only after the installer ended");
    // A coarse timer may fire up to 5 % early; nothing else may run the auto-launch sooner.
    QVERIFY2(autoLaunchAt - finishPageAt >= 2500,
             qPrintable(QStringLiteral("%1 ms between the finish page and the auto-launch")
                            .arg(autoLaunchAt - finishPageAt)));

    quint64 bytes = 0;
    QCOMPARE(damagedFiles(folder, &bytes), QStringList());
    const QString native = QDir::toNativeSeparators(folder);
    QStringList uninstallEntry;
    for (const QString &value : run.registryValues(platform::RegistryView::View64)) {
        if (value.startsWith(kUninstallKey))
            uninstallEntry << value.mid(kUninstallKey.size());
    }
    QCOMPARE(uninstallEntry,
             (QStringList{QStringLiteral("DisplayIcon = REG_SZ ") + native + QDir::separator()
                              + QStringLiteral("tarvix_launcher.exe,0"),
                          QStringLiteral("DisplayName = REG_SZ 朔岚加速器"),
                          QStringLiteral("DisplayVersion = REG_SZ 11.2.0.4"),
                          QStringLiteral("EstimatedSize = REG_DWORD ") + QString::number(bytes >> 10),
                          QStringLiteral("HelpLink = REG_SZ https://www.tarvix.com/"),
                          QStringLiteral("InstallLocation = REG_SZ ") + native,
                          QStringLiteral("NoModify = REG_DWORD 1"), QStringLiteral("NoRepair = REG_DWORD 1"),
                          QStringLiteral("Publisher = REG_SZ 朔岚科技有限公司"),
                          QStringLiteral("UninstallString = REG_SZ \"") + native + QDir::separator()
                              + QStringLiteral("Uninstall.exe\"")}));
}

void tst_InteractiveStartUp::openDialogAnswersAfterASecondStart_data()
{
    QTest::addColumn<QPoint>("opener");
    QTest::addColumn<QSize>("dialogSize");
    QTest::addColumn<QPoint>("decline");
    QTest::addColumn<bool>("declineWithEscape");
    QTest::addColumn<QPoint>("accept");
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QPoint>("finish");

    // Every point is where a button's centre lies on the screen, counted from the main
    // window's corner, as the real widgets lay them out (the dialogs centre themselves on it).
    MainWindow form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(700, 450));
    auto place = [&form](QWidget *owner, const char *name) { return placeOf(&form, owner, name); };
    auto *exitDialog = new ExitDialog(&form);
    auto *agreementDialog = new AgreementNotifyDialog(&form);
    // The close button brings up the exit question; "立即安装" with the agreement box clear
    // brings up the agreement dialog, whose "确认" ticks the box and goes on installing.
    QVERIFY(!form.findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"))->isChecked());
    const QPoint close = place(&form, "btnClose");
    const QPoint install = place(&form, "btnInstl");
    const QPoint exitCancel = place(exitDialog, "btnCancel");
    const QPoint exitOk = place(exitDialog, "btnOK");
    const QPoint agreementOk = place(agreementDialog, "btnOK");
    // The finish page's "立即体验", which ends an installation without its wait.
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QVERIFY(pages);
    pages->setCurrentIndex(2);
    const QPoint finish = place(&form, "btnInstlFinished");
    QTest::newRow("exit dialog: 取消, then 确认退出")
            << close << exitDialog->size() << exitCancel << false << exitOk << false << QPoint();
    // Escape needs the keyboard, which a click does not.
    QTest::newRow("agreement dialog: Escape, then 确认")
            << install << agreementDialog->size() << QPoint() << true << agreementOk << true << finish;
    form.hide();
}

void tst_InteractiveStartUp::openDialogAnswersAfterASecondStart()
{
    // Without a window manager nothing keeps a dialog above its window: a second start that
    // raised only the main window buried the dialog, and the installer no longer answered.
    QFETCH(QPoint, opener);
    QFETCH(QSize, dialogSize);
    QFETCH(QPoint, decline);
    QFETCH(bool, declineWithEscape);
    QFETCH(QPoint, accept);
    QFETCH(bool, installs);
    QFETCH(QPoint, finish);

    XServer xvfb;
    QByteArray why;
    const QString display = xvfb.start(&why);
    QVERIFY2(!display.isEmpty(), why.constData());

    // Accepting the agreement goes on to the test for running copies of the product, which
    // must not see those of other tests.
    InstallerRun run(kOwnProcessSpace);
    const QString folder = installPath(run);
    startWindowInOwnProcessSpace(run, display, folder);
    QVERIFY(run.childProcess().waitForStarted());

    auto click = [&](const QPoint &point) { return clickInWindow(display, point, 20000).value(1); };
    auto escape = [&] {
        return probe(display, {QStringLiteral("escape"), QString::number(dialogSize.width()),
                               QString::number(dialogSize.height()), QStringLiteral("20000")})
            .join(QLatin1Char('|'));
    };
    // Opens the dialog, takes the focus away from the installer, starts a second copy and
    // answers the dialog as a user would: what each step showed.
    auto answerAfterASecondStart = [&](const std::function<QString()> &answer) {
        QStringList seen{QStringLiteral("opened ") + click(opener),
                         probe(display, {QStringLiteral("drop-focus")}).join(QLatin1Char('|'))};
        seen << startASecondCopy(run, display);
        seen << probe(display, {QStringLiteral("wait-focus"), QString::number(dialogSize.width()),
                                QString::number(dialogSize.height()), QStringLiteral("10000")})
                    .join(QLatin1Char('|'));
        seen << QStringLiteral("answered ") + answer();
        return seen.join(QStringLiteral("; "));
    };
    const QString answered = QStringLiteral("opened changed; focus none; second start 0; focused; answered ");

    if (declineWithEscape)
        QCOMPARE(answerAfterASecondStart(escape), answered + QStringLiteral("gone"));
    else
        QCOMPARE(answerAfterASecondStart([&] { return click(decline); }), answered + QStringLiteral("changed"));
    // Declined: the dialog is gone and the installer goes on as before.
    QTest::qWait(500);
    QVERIFY2(run.childProcess().state() == QProcess::Running, run.standardError().constData());

    QCOMPARE(answerAfterASecondStart([&] { return click(accept); }), answered + QStringLiteral("changed"));
    if (installs) {
        // The finish page runs the sub-channel report as it comes; "立即体验" there spares
        // the auto-launch's three seconds, which another case measures. Should the
        // auto-launch come first all the same, the click finds no window, and the end is the
        // same.
        QTRY_VERIFY_WITH_TIMEOUT(!launcherCalls(folder).isEmpty(), 120000);
        clickInWindow(display, finish, 5000);
    }
    const bool ended = run.waitForFinished(240000);
    QVERIFY2(ended, run.standardError().constData());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/tarvix.exe")), installs);
}

void tst_InteractiveStartUp::bothDialogsOfAFailureAnswerAfterASecondStart()
{
    // A failed installation leaves the worker's message open and the failure question above
    // it. A second start that raised the window and only the question put the message under
    // the window it blocks: once the question was answered, nothing was left on the screen
    // that the user could answer, and without a window manager nothing brings it back.
    QPoint agreementPoint;
    QPoint installPoint;
    QPoint continuePoint;
    QPoint declinePoint;
    QPoint messageClosePoint;
    QPoint windowClosePoint;
    QString dialog;
    QRect questionPlace;
    QImage questionImage;
    {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(700, 450));
        agreementPoint = placeOf(&form, &form, "checkBoxAgreement");
        installPoint = placeOf(&form, &form, "btnInstl");
        windowClosePoint = placeOf(&form, &form, "btnClose");
        // "继续" on the question about the existing folder; "取消" on the failure question;
        // the close button of the worker's message, which the question does not have.
        continuePoint = placeOf(&form, new direxistdialogex(&form, 1), "btnOK");
        auto *question = new direxistdialog(&form, 0);
        auto *message = new direxistdialog(&form, 1);
        declinePoint = placeOf(&form, question, "btnCancel");
        messageClosePoint = placeOf(&form, message, "btnClose");
        question->setNotifyText(QStringLiteral("当前安装失败，是否重新选择路径安装？"));
        questionImage = question->grab().toImage();
        questionPlace = QRect(question->pos() - form.pos(), question->size());
        QCOMPARE(question->geometry(), message->geometry());
        QVERIFY(question->geometry().contains(form.mapToGlobal(messageClosePoint)));
        dialog = QStringLiteral("%1x%2").arg(message->width()).arg(message->height());
        form.hide();
    }
    const QString window = QStringLiteral("700x450");

    XServer xvfb;
    QByteArray why;
    const QString display = xvfb.start(&why);
    QVERIFY2(!display.isEmpty(), why.constData());

    // The running-copy test of the press must not see the copies of other tests.
    InstallerRun run(kOwnProcessSpace);
    const QString folder = installPath(run);
    // A folder where a file of the product belongs makes the worker fail on that entry.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Uninstall.exe/blocker")));
    startWindowInOwnProcessSpace(run, display, folder);
    QVERIFY(run.childProcess().waitForStarted());

    auto click = [&](const QPoint &point) { return clickInWindow(display, point, 20000).value(1); };
    // The stack where the two dialogs lie.
    auto stackWhen = [&](int windows, bool focused, int timeoutMs) {
        return ::stackWhen(display, messageClosePoint, windows, focused, timeoutMs);
    };
    auto sizes = [](QString line) { return line.remove(QLatin1Char('*')); };

    QCOMPARE(click(agreementPoint), QStringLiteral("changed"));
    QCOMPARE(click(installPoint), QStringLiteral("changed"));
    QCOMPARE(click(continuePoint), QStringLiteral("changed"));
    QCOMPARE(sizes(stackWhen(3, false, 60000)), QStringList({dialog, dialog, window}).join(QLatin1Char(' ')));
    // What the screen shows there is the question, not the message under it: a click on its
    // "取消" answers what the user sees. No compositing manager runs on this server, so both
    // dialogs are drawn opaque (the window's depth).
    // The message is asked to paint itself anew first, as it would be after any change of
    // its own: drawn opaque, what it paints stays under the question.
    const QString shot = run.path(QStringLiteral("screen.ppm"));
    QCOMPARE(exposeBelowTop(display, messageClosePoint), QStringLiteral("exposed 2"));
    QCOMPARE(differences(screenWhere(display, questionPlace, shot), questionImage), QString());
    QCOMPARE(depthsAt(display, messageClosePoint), QStringLiteral("24 24 24"));

    QCOMPARE(probe(display, {QStringLiteral("drop-focus")}).join(QLatin1Char('|')), QStringLiteral("focus none"));
    QCOMPARE(startASecondCopy(run, display), QStringLiteral("second start 0"));
    // Both above the window, the question on top with the keyboard, and on the screen.
    QCOMPARE(stackWhen(3, true, 10000), QStringList({dialog + QLatin1Char('*'), dialog, window}).join(QLatin1Char(' ')));
    QCOMPARE(exposeBelowTop(display, messageClosePoint), QStringLiteral("exposed 2"));
    QCOMPARE(differences(screenWhere(display, questionPlace, shot), questionImage), QString());

    // "取消" on the question: the message beneath it may look the same at that point, so the
    // stack tells that the question is gone.
    click(declinePoint);
    QCOMPARE(sizes(stackWhen(2, false, 20000)), QStringList({dialog, window}).join(QLatin1Char(' ')));
    // The message lies above the window and answers a click at its place.
    QCOMPARE(click(messageClosePoint), QStringLiteral("changed"));
    QCOMPARE(sizes(stackWhen(1, false, 20000)), window);

    // Declined, the question leaves the finish page, whose close button ends the installer.
    click(windowClosePoint);
    const bool ended = run.waitForFinished(60000);
    QVERIFY2(ended, run.standardError().constData());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/user.ini")));
}

void tst_InteractiveStartUp::dialogsFollowTheCompositingManager()
{
    // Where a compositing manager runs, the screen shows translucent windows as they are, and
    // the dialogs keep their translucent form (a 32-bit window); the form is chosen anew each
    // time a dialog comes up, so the exit question opened after the manager has gone is
    // drawn opaque.
    QPoint closePoint;
    QPoint declinePoint;
    QRect questionPlace;
    QImage questionImage;
    {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(700, 450));
        closePoint = placeOf(&form, &form, "btnClose");
        auto *question = new ExitDialog(&form);
        question->setFixedSize(question->size());
        declinePoint = placeOf(&form, question, "btnCancel");
        questionImage = question->grab().toImage();
        questionPlace = QRect(question->pos() - form.pos(), question->size());
        form.hide();
    }
    const QPoint inside = questionPlace.center();

    XServer xvfb;
    QByteArray why;
    const QString display = xvfb.start(&why);
    QVERIFY2(!display.isEmpty(), why.constData());
    QProcess compositor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    compositor.setProcessEnvironment(environment);
    compositor.start(kWindowProbe, {QStringLiteral("compositor")});
    QCOMPARE(nextLine(compositor), QByteArray("owned"));

    InstallerRun run;
    putOnDisplay(run, display);
    run.start({QStringLiteral("/DIR=") + installPath(run)});
    QVERIFY(run.childProcess().waitForStarted());
    auto click = [&](const QPoint &point) { return clickInWindow(display, point, 20000).value(1); };
    // The depths at the question's place once it is up (two windows there).
    auto depthsWhenUp = [&] {
        QString line;
        QElapsedTimer clock;
        clock.start();
        do {
            line = depthsAt(display, inside);
            if (line.split(QLatin1Char(' ')).size() == 2)
                break;
            QTest::qWait(100);
        } while (clock.elapsed() < 20000);
        return line;
    };

    QCOMPARE(click(closePoint), QStringLiteral("changed"));
    QCOMPARE(depthsWhenUp(), QStringLiteral("32 24"));
    QCOMPARE(click(declinePoint), QStringLiteral("changed"));
    QTRY_COMPARE_WITH_TIMEOUT(depthsAt(display, inside), QStringLiteral("24"), 20000);

    compositor.closeWriteChannel();
    QVERIFY(compositor.waitForFinished(10000));
    QCOMPARE(click(closePoint), QStringLiteral("changed"));
    QCOMPARE(depthsWhenUp(), QStringLiteral("24 24"));
    QCOMPARE(differences(screenWhere(display, questionPlace, run.path(QStringLiteral("screen.ppm"))),
                         questionImage),
             QString());
    QCOMPARE(click(declinePoint), QStringLiteral("changed"));
    QTRY_COMPARE_WITH_TIMEOUT(depthsAt(display, inside), QStringLiteral("24"), 20000);
    QCOMPARE(run.childProcess().state(), QProcess::Running);
    stop(run.childProcess());
}

// The registry store cannot be read, so the window's folder is only the default one, and the
// choose page does not show it. The first press installs nothing anywhere: it says so and
// shows the folder. The press after that installs into the folder shown, the user's choice.
void tst_InteractiveStartUp::unreadableStoreIsSaidBeforeInstalling()
{
    QPoint agreementPoint;
    QPoint installPoint;
    QPoint noticeOkPoint;
    QString dialog;
    {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), QSize(700, 450));
        agreementPoint = placeOf(&form, &form, "checkBoxAgreement");
        installPoint = placeOf(&form, &form, "btnInstl");
        auto *notice = new direxistdialog(&form, 0);
        noticeOkPoint = placeOf(&form, notice, "btnOK");
        dialog = QStringLiteral("%1x%2").arg(notice->width()).arg(notice->height());
        form.hide();
    }
    const QString window = QStringLiteral("700x450");

    // The default folder lies on a disk of this test's own, so that what lands there shows and
    // nothing reaches the machine's real one.
    const QString defaultParent = QStringLiteral("/opt");
    tarvixtest::SmallDisk programFiles(defaultParent, 64 << 20);
    if (!programFiles.isMounted())
        QSKIP(qPrintable(programFiles.why()));
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

    XServer xvfb;
    QByteArray why;
    const QString display = xvfb.start(&why);
    QVERIFY2(!display.isEmpty(), why.constData());

    InstallerRun run(kOwnProcessSpace);
    const QString earlier = run.path(QStringLiteral("earlier/TarVix_Acc"));
    QVERIFY(run.setRegistryValue(platform::RegistryView::View64,
                                 uninstallKeyPath(InstallerInfo::instance()->getAppGuid()),
                                 QStringLiteral("InstallLocation"), earlier));
    // A second name of the view: the store refuses to read it.
    QCOMPARE(::link(QFile::encodeName(run.registryFile(platform::RegistryView::View64)).constData(),
                    QFile::encodeName(run.path(QStringLiteral("second-name"))).constData()),
             0);
    putOnDisplay(run, display);
    run.start({tarvixtest::installerPath(), QStringLiteral("/DEBUG")});
    QVERIFY(run.childProcess().waitForStarted());
    auto click = [&](const QPoint &point) { return clickInWindow(display, point, 20000).value(1); };
    auto stackWhen = [&](int windows) {
        return ::stackWhen(display, noticeOkPoint, windows, false, 20000).remove(QLatin1Char('*'));
    };

    QCOMPARE(click(agreementPoint), QStringLiteral("changed"));
    QCOMPARE(click(installPoint), QStringLiteral("changed"));
    QCOMPARE(stackWhen(2), QStringList({dialog, window}).join(QLatin1Char(' ')));
    QCOMPARE(QDir(defaultParent).entryList(everything), QStringList());
    QVERIFY(!QFileInfo::exists(earlier));
    const QByteArray log = tarvixtest::fileBytes(run.logPath());
    QVERIFY2(log.contains("注册表读取失败（HKEY_LOCAL_"
                          "MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"),
             log.constData());

    QCOMPARE(click(noticeOkPoint), QStringLiteral("changed"));
    QCOMPARE(stackWhen(1), window);
    // Told, the user may keep the folder shown.
    QCOMPARE(click(installPoint), QStringLiteral("changed"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(defaultParent + QStringLiteral("/TarVix_Acc/tarvix.exe")),
                             30000);
    stop(run.childProcess());
}

TARVIX_TEST_MAIN(tst_InteractiveStartUp)
#include "tst_interactivestartup.moc"
