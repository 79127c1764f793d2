// The main window's install flow in this process, offscreen, with the real worker and the
// demo product: the install button with every check and its notices, running copies of the
// product ended by the taskkill stand-in, the worker's progress and failures with their
// reports, the finish step with the demo launcher's recorded calls, closing the window (also
// while the worker runs), browsing for a folder and the help chat.
#include "installerinfo.h"
#include "mainwindow.h"
#include "messagerecorder.h"
#include "processes.h"
#include "qinstlthread.h"
#include "recordingserver.h"
#include "registry.h"
#include "runningcopy.h"
#include "systeminfo.h"
#include "testsupport.h"
#include "installerrun.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using tarvixtest::fileBytes;
using tarvixtest::launcherCalls;

namespace {

const QString kPayloadRcc = QStringLiteral(ARCHIVE_FIXTURES "-payload.rcc");
const QString kSleeper = QStringLiteral(TARVIX_PROGRAM_SLEEPER);
const QString kTaskkill = QStringLiteral(TARVIX_PROGRAM_TASKKILL);

const QString kProduct = QStringLiteral("朔岚加速器");
const QString kRootText = QStringLiteral("禁止将朔岚加速器安装到根目录\r\n请重新选择一个路径");
const QString kDesktopText = QStringLiteral("禁止将朔岚加速器安装到桌面\r\n请重新选择一个路径");
const QString kCreateText = QStringLiteral("当前路径无法创建文件夹，请重新选择一个路径");
const QString kCannotStopText = QStringLiteral("无法结束朔岚加速器进程，请手动结束或者重新启动电脑");
const QString kDiskText = QStringLiteral(" 释放后的文件(resources/app.asar)写入失败:\r\n磁盘空间不足。");
const QString kRetryText = QStringLiteral("当前安装失败，是否重新选择路径安装？");
// The finish step's waits in the windows of these cases, where a case does not measure the
// real ones (3000 ms to the auto-launch, 1000 ms from the product's start to the close).
constexpr int kShortAutoLaunchMs = 200;
constexpr unsigned long kShortCloseAfterLaunchMs = 50;

template <typename T>
T *widget(QWidget *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no widget %s", name);
    return found;
}

int page(QWidget *window)
{
    return widget<QTabWidget>(window, "tabWidget")->currentIndex();
}

// How a modal dialog presents itself: its class, and for the notices their look and text.
QString describe(QWidget *dialog)
{
    const QString className = QString::fromLatin1(dialog->metaObject()->className());
    if (auto *box = qobject_cast<QMessageBox *>(dialog))
        return className + QStringLiteral(": ") + box->windowTitle() + QLatin1Char('/') + box->text();
    if (className == QLatin1String("direxistdialog")) {
        const bool header = widget<QLabel>(dialog, "headtitle")->isVisible();
        return className + (header ? QStringLiteral("/1: ") : QStringLiteral("/0: "))
            + widget<QLabel>(dialog, "lbNotify")->text();
    }
    return className;
}

// Answers the dialogs of the main window as they come up. Each is recorded the moment it is
// shown (so its place among the reports in the shared timeline is exact) and answered from a
// timer that runs inside its exec(). An answer names the button to click ("btnOK",
// "btnCancel", "btnClose", "ok" for a message box) or "esc" for the Escape key;
// "hold:<button>" leaves its dialog open
// until a dialog shown after it has been answered.
class DialogAnswerer : public QObject
{
public:
    DialogAnswerer(QStringList script, QStringList *shared, QWidget *window = nullptr)
        : answers(std::move(script))
        , timeline(shared)
        , mainWindow(window)
    {
        qApp->installEventFilter(this);
        connect(&timer, &QTimer::timeout, this, &DialogAnswerer::answer);
        timer.start(10);
    }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }

    QStringList unanswered() const { return answers; }
    // Whether the mask covered the main window as each dialog came up.
    QList<bool> maskShown;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(object);
        if (!dialog || !dialog->isWindow())
            return false;
        for (const Pending &known : qAsConst(pending)) {
            if (known.dialog == dialog)
                return false;
        }
        *timeline << QStringLiteral("dialog ") + describe(dialog);
        if (mainWindow)
            maskShown << widget<QWidget>(mainWindow, "mask")->isVisible();
        Pending entry{dialog, QString(), false, false};
        if (answers.isEmpty()) {
            qWarning("unexpected dialog: %s", qPrintable(describe(dialog)));
        } else {
            entry.button = answers.takeFirst();
            if (entry.button.startsWith(QLatin1String("hold:"))) {
                entry.button = entry.button.mid(5);
                entry.held = true;
            }
        }
        pending << entry;
        return false;
    }

private:
    struct Pending
    {
        QPointer<QDialog> dialog;
        QString button;
        bool held;
        bool clicked;
    };

    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        for (int i = 0; i < pending.size(); ++i) {
            Pending &entry = pending[i];
            if (entry.dialog != modal || entry.clicked)
                continue;
            // One the case did not expect is declined, so that the case fails instead of hanging.
            if (entry.button.isEmpty()) {
                entry.clicked = true;
                entry.dialog->reject();
                return;
            }
            if (entry.held) {
                bool laterAnswered = false;
                for (int j = i + 1; j < pending.size(); ++j)
                    laterAnswered = laterAnswered || pending.at(j).clicked;
                if (!laterAnswered)
                    return;
            }
            entry.clicked = true;
            click(entry.dialog, entry.button);
            return;
        }
    }

    static void click(QDialog *dialog, const QString &button)
    {
        if (button == QLatin1String("esc")) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        QAbstractButton *target = nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            target = box->button(button == QLatin1String("ok") ? QMessageBox::Ok : QMessageBox::Cancel);
        else
            target = dialog->findChild<QAbstractButton *>(button);
        if (!target) {
            qWarning("no button %s on %s", qPrintable(button), qPrintable(describe(dialog)));
            return;
        }
        QTest::mouseClick(target, Qt::LeftButton);
    }

    QStringList answers;
    QStringList *timeline;
    QPointer<QWidget> mainWindow;
    QTimer timer;
    QList<Pending> pending;
};

QJsonObject payloadTable()
{
    return QJsonDocument::fromJson(fileBytes(QStringLiteral(":/res/json/fileMd5.json"))).object();
}

platform::RegistryKey uninstallKey()
{
    return platform::RegistryKey(uninstallKeyPath(InstallerInfo::instance()->getAppGuid()),
                                 platform::RegistryView::View64);
}

// Files whose bytes differ from the table, and files of the table that are there.
struct InstalledState
{
    QStringList damaged;
    int complete = 0;
};

InstalledState installedState(const QString &installDir)
{
    InstalledState state;
    const QJsonObject table = payloadTable();
    for (auto it = table.begin(); it != table.end(); ++it) {
        QString path = it.key();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString file = installDir + QLatin1Char('/') + path;
        if (!QFileInfo::exists(file))
            continue;
        const QString md5 = QString::fromLatin1(
            QCryptographicHash::hash(fileBytes(file), QCryptographicHash::Md5).toHex());
        if (md5 == it.value().toString())
            ++state.complete;
        else
            state.damaged << path;
    }
    return state;
}

// The kinds of install folder of the refusal table.
enum class PathKind {
    Empty,
    Relative,
    Root,
    Desktop,
    DesktopTrailingSlash,
    DesktopOtherCase,
    InsideDesktop,
    Existing,
    Uncreatable,
};

// Makes folder/taskkill, which records its arguments in folder/calls, a line each, and then
// runs the shell line then.
bool writeRecordingTaskkill(const QString &folder, const QByteArray &then)
{
    QFile script(folder + QStringLiteral("/taskkill"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/calls\"\n" + then + '\n');
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the taskkill of writeRecordingTaskkill in folder recorded.
QStringList recordedTaskkillCalls(const QString &folder)
{
    return QString::fromUtf8(fileBytes(folder + QStringLiteral("/calls")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

Q_DECLARE_METATYPE(PathKind)

class InstallFlowTest : public QObject
{
    Q_OBJECT

public slots:
    void recordUrl(const QUrl &url) { openedUrls << url; }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void installsAndFinishes_data();
    void installsAndFinishes();
    void launchNowStartsOnce();
    void closeOnFinishPage();
    void folderChecks_data();
    void folderChecks();
    void dottedFolder_data();
    void dottedFolder();
    void aboveTheRoot_data();
    void aboveTheRoot();
    void agreementDeclined();
    void autoStartFollowsTheBox();
    void runningCopies_data();
    void runningCopies();
    void runningCopyDeclined();
    void copyThatCannotBeEnded();
    void taskkillThatCannotStart_data();
    void taskkillThatCannotStart();
    void slowTaskkillAgainstTheRealClock();
    void workerFailure_data();
    void workerFailure();
    void progressShown();
    void exitDialogOnChoosePage();
    void closeWhileInstalling();
    void exitDeclinedWhileInstalling();
    void finishedWhileAskingToExit_data();
    void finishedWhileAskingToExit();
    void browse_data();
    void browse();
    void helpChat();
    void lastStepFailure();
    void closeDuringRegistration();

private:
    // A main window as start-up makes it, shown, with the short waits of the finish step.
    std::unique_ptr<MainWindow> makeWindow();
    // Presses "立即安装" with the answers for the dialogs that come up; the timeline gets them
    // and the reports in the order they came.
    void pressInstall(MainWindow *window, const QStringList &answers, DialogAnswerer **kept = nullptr);
    // The codes of the install-result reports received so far.
    QList<int> reportCodes() const;
    // What the "taskkill" on PATH recorded, which hands on to the stand-in.
    QStringList taskkillCalls() const;
    // Presses "立即安装" while a copy runs that the passes do not end: after the running-copy
    // question, the attempt must end in the notice after more than 5000 ms, with nothing
    // installed or reported and the copy still running. With stepMs the window's clock moves
    // on by that much at each look instead of with the real time, and *passes gets the
    // number of passes that began.
    void pressWithCopyThatStays(const tarvixtest::RunningCopy &copy, int stepMs = 0, int *passes = nullptr);
    bool ownProcessSpace() const { return ::getpid() == 1; }
    // The window's exit lines in the log so far.
    int exitLines() const;

    RecordingServer server;
    QStringList timeline;
    QList<QUrl> openedUrls;
    std::unique_ptr<QTemporaryDir> caseDir;
    std::unique_ptr<QTemporaryDir> caseRegistry;
    std::unique_ptr<DialogAnswerer> answerer;
    QTemporaryDir wrapperDir;
    QString installDir;
    QString startDir;
    QByteArray searchPath;
};

void InstallFlowTest::initTestCase()
{
    // A window that closes must not end the event loops of the cases that follow.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(QResource::registerResource(kPayloadRcc));

    QVERIFY(server.start());
    server.onRequest = [this] {
        const QJsonObject report = QJsonDocument::fromJson(server.requests.last().body).object();
        timeline << QStringLiteral("report %1").arg(report.value(QStringLiteral("install_fail")).toInt());
    };
    InstallerInfo::instance()->setDebugMode(true);
    qputenv("TARVIX_REPORT_HTTP_HOST", server.hostSetting().toUtf8());
    InstallerInfo::instance()->openLogFile();

    QVERIFY(wrapperDir.isValid());
    QVERIFY(writeRecordingTaskkill(wrapperDir.path(), "exec '" + QFile::encodeName(kTaskkill) + "' \"$@\""));
    searchPath = QFile::encodeName(wrapperDir.path()) + ':' + qgetenv("PATH");
    qputenv("PATH", searchPath);

    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "recordUrl");
}

void InstallFlowTest::init()
{
    caseDir.reset(new QTemporaryDir);
    QVERIFY(caseDir->isValid());
    installDir = caseDir->filePath(QStringLiteral("TarVix_Acc"));
    caseRegistry.reset(new QTemporaryDir);
    QVERIFY(caseRegistry->isValid());
    qputenv("TARVIX_REGISTRY_DIR", QFile::encodeName(caseRegistry->path()));
    InstallerInfo::instance()->setInstallPath(QDir::toNativeSeparators(installDir));
    autoStartEnabled = false;
    server.requests.clear();
    timeline.clear();
    openedUrls.clear();
    QFile::remove(wrapperDir.filePath(QStringLiteral("calls")));
    startDir = QDir::currentPath();
}

void InstallFlowTest::cleanup()
{
    answerer.reset();
    setFreeBytesQuery({});
    qputenv("PATH", searchPath);
    QDir::setCurrent(startDir);
    caseDir.reset();
    caseRegistry.reset();
}

std::unique_ptr<MainWindow> InstallFlowTest::makeWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->autoLaunchDelayMs = kShortAutoLaunchMs;
    window->closeAfterLaunchMs = kShortCloseAfterLaunchMs;
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the main window was not exposed");
    return window;
}

void InstallFlowTest::pressInstall(MainWindow *window, const QStringList &answers, DialogAnswerer **kept)
{
    answerer.reset(new DialogAnswerer(answers, &timeline, window));
    QTest::mouseClick(widget<QPushButton>(window, "btnInstl"), Qt::LeftButton);
    if (kept)
        *kept = answerer.get();
}

QList<int> InstallFlowTest::reportCodes() const
{
    QList<int> codes;
    for (const auto &request : server.requests)
        codes << QJsonDocument::fromJson(request.body).object().value(QStringLiteral("install_fail")).toInt();
    return codes;
}

int InstallFlowTest::exitLines() const
{
    return QString::fromUtf8(fileBytes(QDir(startDir).filePath(QStringLiteral("TarvixInstaller.log"))))
        .count(QStringLiteral("Function:(MainWindow::closeEvent) Info:安装程序退出"));
}

QStringList InstallFlowTest::taskkillCalls() const
{
    return recordedTaskkillCalls(wrapperDir.path());
}

void InstallFlowTest::installsAndFinishes_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QStringList>("finishCall");
    QTest::addColumn<bool>("realWaits");
    QTest::newRow("auto-start ticked, the real waits")
            << true << QStringList{"-installstart", "-startup"} << true;
    QTest::newRow("auto-start clear") << false << QStringList{"-installstart"} << false;
}

void InstallFlowTest::installsAndFinishes()
{
    QFETCH(bool, autoStart);
    QFETCH(QStringList, finishCall);
    QFETCH(bool, realWaits);
    tarvixtest::MessageRecorder traces;
    auto window = makeWindow();
    if (realWaits) {
        const MainWindow asMade;
        window->autoLaunchDelayMs = asMade.autoLaunchDelayMs;
        window->closeAfterLaunchMs = asMade.closeAfterLaunchMs;
    }
    widget<QCheckBox>(window.get(), "checkStartUp")->setChecked(autoStart);
    widget<QLineEdit>(window.get(), "instlPath")->setText(QDir::toNativeSeparators(installDir));

    // The agreement box is clear: its dialog comes first, and accepting it goes on.
    pressInstall(window.get(), {QStringLiteral("btnOK")});
    QCOMPARE(timeline, QStringList{"dialog AgreementNotifyDialog"});
    QVERIFY(widget<QCheckBox>(window.get(), "checkBoxAgreement")->isChecked());
    QCOMPARE(autoStartEnabled, autoStart);
    QCOMPARE(page(window.get()), 1);

    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
    QElapsedTimer sinceFinishPage;
    sinceFinishPage.start();
    QCOMPARE(widget<QLabel>(window.get(), "labProgressNotify")->text(), QStringLiteral("100%"));
    QCOMPARE(widget<QProgressBar>(window.get(), "progressBarInstl")->value(), 100);
    QCOMPARE(reportCodes(), QList<int>{0});
    const QJsonObject report = QJsonDocument::fromJson(server.requests.first().body).object();
    QCOMPARE(report.value(QStringLiteral("is_success")).toInt(), 1);
    QCOMPARE(report.value(QStringLiteral("cancel_autostart")).toInt(), autoStart ? 0 : 1);
    // The sub-channel report ran as the finish page came, before the wait.
    QCOMPARE(launcherCalls(installDir), QList<QStringList>{{" --subchannelreport"}});

    // The product is in place and registered.
    const InstalledState state = installedState(installDir);
    QCOMPARE(state.damaged, QStringList());
    QCOMPARE(state.complete, payloadTable().size());
    QCOMPARE(uninstallKey().value(QStringLiteral("InstallLocation")).toString(), QDir::toNativeSeparators(installDir));

    // Three seconds later the product starts by itself, and the window goes a second after
    // that: the window hides and the close follows without the event loop turning between,
    // so the window is seen hidden only once both waits have passed. A coarse timer may fire
    // up to 5 % early.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 20000);
    if (realWaits)
        QVERIFY2(sinceFinishPage.elapsed() >= 2850 + 1000,
                 qPrintable(QString::number(sinceFinishPage.elapsed())));
    const QList<QStringList> expected{{" --subchannelreport"},
                                      {QStringLiteral("-report:install=%1").arg(autoStart ? 1 : 0)},
                                      finishCall};
    QTRY_COMPARE_WITH_TIMEOUT(launcherCalls(installDir), expected, 20000);
    QCOMPARE(timeline.size(), 2); // the agreement dialog and the report, no exit dialog

    // The close that ends the finish step asks the launcher nothing more.
    QStringList flow;
    for (const QString &text : traces.texts()) {
        for (const char *trace : {"onInstlFinished", "BurySpreadAction : ", "BurySpreadAction filsih",
                                  "on_btnInstlFinished_clicked : ", "BuryAction :  false", "start: ",
                                  "closeEvent : ", "BuryAction :  true"}) {
            if (text.startsWith(QLatin1String(trace)))
                flow << QString::fromLatin1(trace);
        }
    }
    QCOMPARE(flow, (QStringList{"onInstlFinished", "BurySpreadAction : ", "BurySpreadAction filsih",
                                "on_btnInstlFinished_clicked : ", "BuryAction :  false", "start: ",
                                "closeEvent : ", "BuryAction :  true"}));
}

void InstallFlowTest::launchNowStartsOnce()
{
    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    pressInstall(window.get(), {});
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
    const int exitLinesBefore = exitLines();

    QTest::mouseClick(widget<QPushButton>(window.get(), "btnInstlFinished"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    const QList<QStringList> expected{{" --subchannelreport"}, {"-report:install=1"}, {"-installstart", "-startup"}};
    QTRY_COMPARE_WITH_TIMEOUT(launcherCalls(installDir), expected, 20000);
    // The close that ends the finish step says so in the log, once.
    QCOMPARE(exitLines(), exitLinesBefore + 1);
    // The timer of the finish page comes and goes without a second start.
    QTest::qWait(4 * kShortAutoLaunchMs);
    QCOMPARE(launcherCalls(installDir), expected);
    QCOMPARE(exitLines(), exitLinesBefore + 1);
}

void InstallFlowTest::closeOnFinishPage()
{
    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QCheckBox>(window.get(), "checkStartUp")->setChecked(false);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    pressInstall(window.get(), {});
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);

    // No exit question on the finish page: the answerer would record one.
    const int exitLinesBefore = exitLines();
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(exitLines(), exitLinesBefore + 1);
    const QList<QStringList> expected{{" --subchannelreport"}, {"-report:install=0"}};
    QCOMPARE(launcherCalls(installDir), expected);
    QTest::qWait(4 * kShortAutoLaunchMs);
    QCOMPARE(launcherCalls(installDir), expected);
    QCOMPARE(timeline, QStringList{"report 0"});
    QCOMPARE(exitLines(), exitLinesBefore + 1);
}

void InstallFlowTest::folderChecks_data()
{
    QTest::addColumn<PathKind>("kind");
    QTest::addColumn<bool>("pathRow");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("installs");

    const QString message = QStringLiteral("dialog QMessageBox: 安装路径错误/请输入完整的安装路径");
    QTest::newRow("empty") << PathKind::Empty << true << QStringList{"ok"} << QStringList{message} << false;
    QTest::newRow("relative") << PathKind::Relative << true << QStringList{"ok"} << QStringList{message} << false;
    QTest::newRow("relative, agreement row") << PathKind::Relative << false << QStringList{"ok"}
                                             << QStringList{message} << false;
    // The refusal first, the report after it.
    QTest::newRow("root") << PathKind::Root << true << QStringList{"btnOK"}
                          << QStringList{"dialog direxistdialog/0: " + kRootText, "report 320"} << false;
    QTest::newRow("root, declined, agreement row") << PathKind::Root << false << QStringList{"btnCancel"}
                          << QStringList{"dialog direxistdialog/0: " + kRootText, "report 320"} << false;
    QTest::newRow("desktop") << PathKind::Desktop << true << QStringList{"btnOK"}
                             << QStringList{"dialog direxistdialog/0: " + kDesktopText} << false;
    QTest::newRow("desktop with trailing separator") << PathKind::DesktopTrailingSlash << true << QStringList{"btnOK"}
                             << QStringList{"dialog direxistdialog/0: " + kDesktopText} << false;
    QTest::newRow("desktop in other letter case") << PathKind::DesktopOtherCase << true << QStringList()
                                                  << QStringList() << true;
    QTest::newRow("inside the desktop") << PathKind::InsideDesktop << true << QStringList() << QStringList() << true;
    QTest::newRow("existing, declined") << PathKind::Existing << true << QStringList{"btnCancel"}
                                        << QStringList{"dialog direxistdialogex"} << false;
    QTest::newRow("existing, closed") << PathKind::Existing << true << QStringList{"btnClose"}
                                      << QStringList{"dialog direxistdialogex"} << false;
    QTest::newRow("existing, accepted") << PathKind::Existing << true << QStringList{"btnOK"}
                                        << QStringList{"dialog direxistdialogex"} << true;
    // The report first, the notice after it.
    QTest::newRow("cannot be created") << PathKind::Uncreatable << true << QStringList{"btnOK"}
                                       << QStringList{"report 322", "dialog direxistdialog/0: " + kCreateText} << false;
}

void InstallFlowTest::folderChecks()
{
    QFETCH(PathKind, kind);
    QFETCH(bool, pathRow);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, expected);
    QFETCH(bool, installs);

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QVERIFY(QDir().mkpath(desktop));
    QString path;
    switch (kind) {
    case PathKind::Empty:
        break;
    case PathKind::Relative:
        path = QStringLiteral("TarVix_Acc");
        break;
    case PathKind::Root:
        path = QStringLiteral("/");
        break;
    case PathKind::Desktop:
        path = desktop;
        break;
    case PathKind::DesktopTrailingSlash:
        path = desktop + QLatin1Char('/');
        break;
    case PathKind::DesktopOtherCase:
        path = QFileInfo(desktop).path() + QLatin1Char('/') + QFileInfo(desktop).fileName().toUpper();
        installDir = path;
        break;
    case PathKind::InsideDesktop:
        path = desktop + QStringLiteral("/TarVix_Acc");
        installDir = path;
        break;
    case PathKind::Existing:
        QVERIFY(QDir().mkpath(installDir));
        path = installDir;
        break;
    case PathKind::Uncreatable: {
        // Below a file: no user, root included, can make this folder.
        QFile blocker(caseDir->filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        path = blocker.fileName() + QStringLiteral("/TarVix_Acc");
        break;
    }
    }

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    if (pathRow)
        QTest::mouseClick(widget<QPushButton>(window.get(), "btnCheckCustomInstl"), Qt::LeftButton);
    auto *field = widget<QLineEdit>(window.get(), "instlPath");
    field->setText(path);
    // The focus is on a probe of the test's own before the press.
    auto *elsewhere = new QLineEdit(window->centralWidget());
    elsewhere->setGeometry(0, 0, 10, 10);
    elsewhere->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    elsewhere->setFocus(Qt::OtherFocusReason);
    field->deselect();
    QCOMPARE(window->focusWidget(), elsewhere);

    pressInstall(window.get(), answers);
    QCOMPARE(timeline, expected);
    QCOMPARE(answerer->unanswered(), QStringList());
    QCOMPARE(InstallerInfo::instance()->getInstallPath(), path);
    // The mask covered the window under each notice but the standard message box.
    for (int i = 0; i < answerer->maskShown.size(); ++i)
        QCOMPARE(answerer->maskShown.at(i), !expected.at(i).startsWith(QLatin1String("dialog QMessageBox")));
    QVERIFY(!widget<QWidget>(window.get(), "mask")->isVisible());

    if (installs) {
        QCOMPARE(page(window.get()), 1);
        QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
        QCOMPARE(installedState(installDir).complete, payloadTable().size());
        window->close();
        return;
    }
    QCOMPARE(page(window.get()), 0);
    const bool focused = pathRow && !expected.first().startsWith(QLatin1String("dialog direxistdialogex"));
    // Offscreen the window is not active after a dialog, so the focus shows as its focus widget.
    QCOMPARE(window->focusWidget(), focused ? static_cast<QWidget *>(field) : elsewhere);
    QCOMPARE(field->selectedText(), focused ? field->text() : QString());
    QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/tarvix.exe")));
    QVERIFY(!QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View64)));
}

void InstallFlowTest::aboveTheRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("/..") << QStringLiteral("/..");
    QTest::newRow("/tmp/../..") << QStringLiteral("/tmp/../..");
    QTest::newRow("//..") << QStringLiteral("//..");
    QTest::newRow("/../..") << QStringLiteral("/../..");
}

void InstallFlowTest::aboveTheRoot()
{
    // ".." above the root is the root: refused with its notice and report, as "/" is. "取消"
    // answers the notice, and would decline the existing-folder question should it come.
    QFETCH(QString, path);
    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    QTest::mouseClick(widget<QPushButton>(window.get(), "btnCheckCustomInstl"), Qt::LeftButton);
    widget<QLineEdit>(window.get(), "instlPath")->setText(path);
    pressInstall(window.get(), {QStringLiteral("btnCancel")});
    QCOMPARE(timeline, (QStringList{"dialog direxistdialog/0: " + kRootText, "report 320"}));
    QCOMPARE(answerer->unanswered(), QStringList());
    QCOMPARE(page(window.get()), 0);
    QCOMPARE(widget<QLineEdit>(window.get(), "instlPath")->text(), path);
    QCOMPARE(InstallerInfo::instance()->getInstallPath(), path);
    QCOMPARE(InstallerInfo::instance()->getInstallFolder(), QStringLiteral("/"));
    QVERIFY(!QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View64)));
}

void InstallFlowTest::dottedFolder_data()
{
    QTest::addColumn<QString>("typed");   // below the case's folder
    QTest::addColumn<QString>("cleaned"); // where everything must land
    QTest::addColumn<bool>("cleanedExists");
    QTest::addColumn<QStringList>("expected");

    // "link" leads into another folder whose "X" exists: on Linux "link/../X" would be that one.
    QTest::newRow("missing level") << QStringLiteral("nope/../TarVix_Acc") << QStringLiteral("TarVix_Acc") << false
                                   << QStringList{"report 0"};
    QTest::newRow("link level") << QStringLiteral("link/../X") << QStringLiteral("X") << false
                                << QStringList{"report 0"};
    QTest::newRow("link level, folder there") << QStringLiteral("link/../X") << QStringLiteral("X") << true
                                              << QStringList{"dialog direxistdialogex", "report 0"};
}

void InstallFlowTest::dottedFolder()
{
    QFETCH(QString, typed);
    QFETCH(QString, cleaned);
    QFETCH(bool, cleanedExists);
    QFETCH(QStringList, expected);

    QTemporaryDir other;
    QVERIFY(other.isValid());
    QVERIFY(QDir().mkpath(other.filePath(QStringLiteral("deep"))));
    QVERIFY(QDir().mkpath(other.filePath(QStringLiteral("X"))));
    QVERIFY(QFile::link(other.filePath(QStringLiteral("deep")), caseDir->filePath(QStringLiteral("link"))));
    installDir = caseDir->filePath(cleaned);
    if (cleanedExists)
        QVERIFY(QDir().mkpath(installDir));

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    QTest::mouseClick(widget<QPushButton>(window.get(), "btnCheckCustomInstl"), Qt::LeftButton);
    auto *field = widget<QLineEdit>(window.get(), "instlPath");
    const QString text = caseDir->filePath(typed);
    field->setText(text);
    pressInstall(window.get(), cleanedExists ? QStringList{"btnOK"} : QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
    // What the user typed stays as typed.
    QCOMPARE(field->text(), text);
    QTest::mouseClick(widget<QPushButton>(window.get(), "btnInstlFinished"), Qt::LeftButton);
    const QList<QStringList> calls{{" --subchannelreport"}, {"-report:install=1"}, {"-installstart", "-startup"}};
    QTRY_COMPARE_WITH_TIMEOUT(launcherCalls(installDir), calls, 20000);
    QCOMPARE(timeline, expected);

    QCOMPARE(installedState(installDir).complete, payloadTable().size());
    QCOMPARE(fileBytes(installDir + QStringLiteral("/user.ini")), QByteArray("[set]\r\nsrc_channel=abcdtarvix"));
    QCOMPARE(fileBytes(installDir + QStringLiteral("/MyAppName.txt")),
             QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
    QCOMPARE(uninstallKey().value(QStringLiteral("InstallLocation")).toString(), QDir::toNativeSeparators(installDir));
    QVERIFY(!QFileInfo::exists(caseDir->filePath(QStringLiteral("nope"))));
    QCOMPARE(QDir(other.filePath(QStringLiteral("X"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void InstallFlowTest::agreementDeclined()
{
    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkStartUp")->setChecked(false);
    widget<QLineEdit>(window.get(), "instlPath")->setText(QStringLiteral("relative"));
    autoStartEnabled = true;
    pressInstall(window.get(), {QStringLiteral("btnCancel")});
    QCOMPARE(timeline, QStringList{"dialog AgreementNotifyDialog"});
    QVERIFY(!widget<QCheckBox>(window.get(), "checkBoxAgreement")->isChecked());
    // Nothing else happened: not the flag, not the path, not the path check.
    QCOMPARE(autoStartEnabled, true);
    QCOMPARE(InstallerInfo::instance()->getInstallPath(), QDir::toNativeSeparators(installDir));
    QCOMPARE(page(window.get()), 0);
}

void InstallFlowTest::autoStartFollowsTheBox()
{
    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(QStringLiteral("/"));
    pressInstall(window.get(), {QStringLiteral("btnOK")});
    QCOMPARE(autoStartEnabled, true);
    QCOMPARE(reportCodes(), QList<int>{320});
    QCOMPARE(QJsonDocument::fromJson(server.requests.last().body).object().value(QStringLiteral("cancel_autostart")).toInt(), 0);

    widget<QCheckBox>(window.get(), "checkStartUp")->setChecked(false);
    pressInstall(window.get(), {QStringLiteral("btnOK")});
    QCOMPARE(autoStartEnabled, false);
    QCOMPARE(reportCodes(), (QList<int>{320, 320}));
    QCOMPARE(QJsonDocument::fromJson(server.requests.last().body).object().value(QStringLiteral("cancel_autostart")).toInt(), 1);
}

void InstallFlowTest::runningCopies_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<bool>("asked");
    QTest::newRow("main executable") << "tarvix.exe" << true;
    QTest::newRow("SDK alone") << "corvaneSdk.exe" << true;
    // Longer than the kernel's 15-byte task name.
    QTest::newRow("launcher") << "tarvix_launcher.exe" << true;
    QTest::newRow("other letter case") << "TARVIX.EXE" << false;
}

void InstallFlowTest::runningCopies()
{
    QFETCH(QString, running);
    QFETCH(bool, asked);
    if (!ownProcessSpace())
        QSKIP("needs a process space of its own (ctest gives it through unshare): it ends programs by product name");

    QTemporaryDir productDir;
    QVERIFY(productDir.isValid());
    tarvixtest::RunningCopy copy(kSleeper, productDir.path(), running);
    QVERIFY(copy.isReady());

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    pressInstall(window.get(), asked ? QStringList{"btnOK"} : QStringList());

    if (asked) {
        QCOMPARE(timeline, QStringList{"dialog processexistdialogex"});
        // One pass, all three names in their order, whichever one ran.
        QCOMPARE(taskkillCalls(), (QStringList{"/F /IM tarvix.exe", "/F /IM corvaneSdk.exe",
                                               "/F /IM tarvix_launcher.exe"}));
        QVERIFY(copy.waitForEnd(10000));
    } else {
        QCOMPARE(timeline, QStringList());
        QCOMPARE(taskkillCalls(), QStringList());
        QVERIFY(copy.isRunning());
    }
    QCOMPARE(page(window.get()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
    window->close();
}

void InstallFlowTest::runningCopyDeclined()
{
    if (!ownProcessSpace())
        QSKIP("needs a process space of its own (ctest gives it through unshare): it runs programs under product names");
    QTemporaryDir productDir;
    QVERIFY(productDir.isValid());
    tarvixtest::RunningCopy copy(kSleeper, productDir.path(), QStringLiteral("tarvix.exe"));
    QVERIFY(copy.isReady());

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QCheckBox>(window.get(), "checkStartUp")->setChecked(false);
    widget<QLineEdit>(window.get(), "instlPath")->setText(caseDir->filePath(QStringLiteral("other")));
    autoStartEnabled = true;
    pressInstall(window.get(), {QStringLiteral("btnCancel")});
    QCOMPARE(timeline, QStringList{"dialog processexistdialogex"});
    // The flag follows the box; the path is not taken.
    QCOMPARE(autoStartEnabled, false);
    QCOMPARE(InstallerInfo::instance()->getInstallPath(), QDir::toNativeSeparators(installDir));
    QCOMPARE(taskkillCalls(), QStringList());
    QVERIFY(copy.isRunning());
    QCOMPARE(page(window.get()), 0);
    QVERIFY(!QFileInfo::exists(caseDir->filePath(QStringLiteral("other"))));
}

void InstallFlowTest::copyThatCannotBeEnded()
{
    if (!ownProcessSpace())
        QSKIP("needs a process space of its own (ctest gives it through unshare): it runs programs under product names");
    if (::getuid() != 0)
        QSKIP("a copy of another user needs root");
    // A copy of another user: the stand-in ends only the calling user's programs.
    QTemporaryDir productDir;
    QVERIFY(productDir.isValid());
    tarvixtest::RunningCopy copy(kSleeper, productDir.path(), QStringLiteral("corvaneSdk.exe"),
                                 {QStringLiteral("--as"), QStringLiteral("65534:65534")});
    QVERIFY(copy.isReady());
    // The window's clock moves on 2500 ms at each look, so that the passes are counted
    // instead of run flat out for five seconds: they begin at 0, 2500 and 5000.
    int passes = -1;
    pressWithCopyThatStays(copy, 2500, &passes);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(passes, 3);
    const QStringList pass{"/F /IM tarvix.exe", "/F /IM corvaneSdk.exe", "/F /IM tarvix_launcher.exe"};
    QCOMPARE(taskkillCalls(), pass + pass + pass);
}

void InstallFlowTest::taskkillThatCannotStart_data()
{
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("passes");
    // The clock is looked at once at the top of each pass: passes begin at 0, 2500 and 5000
    // (the limit itself still runs one); at 7500 the notice ends the attempt.
    QTest::newRow("2500 ms a pass") << 2500 << 3;
    // The first pass always runs, however late.
    QTest::newRow("5001 ms a pass") << 5001 << 1;
}

void InstallFlowTest::taskkillThatCannotStart()
{
    QFETCH(int, stepMs);
    QFETCH(int, passes);
    // No stand-in beside this program and nothing on the search path: no taskkill starts, so
    // the copy outlives every pass until the limit ends the attempt. It ends no program, so it
    // needs no process space of its own.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/taskkill")));
    QTemporaryDir emptyFolder;
    QVERIFY(emptyFolder.isValid());
    qputenv("PATH", QFile::encodeName(emptyFolder.path()));
    QCOMPARE(platform::processKillerProgram(), QStringLiteral("taskkill"));

    QTemporaryDir productDir;
    QVERIFY(productDir.isValid());
    tarvixtest::RunningCopy copy(kSleeper, productDir.path(), QStringLiteral("tarvix_launcher.exe"));
    QVERIFY(copy.isReady());
    int begun = -1;
    pressWithCopyThatStays(copy, stepMs, &begun);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(taskkillCalls(), QStringList());
    QCOMPARE(begun, passes);
}

void InstallFlowTest::slowTaskkillAgainstTheRealClock()
{
    // The limit is measured in real time: a taskkill that takes a second and ends nothing
    // makes each pass last three, so the second pass begins after about 3000 ms and the
    // notice comes at the top of the third, after the limit.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/taskkill")));
    QTemporaryDir slowFolder;
    QVERIFY(slowFolder.isValid());
    QVERIFY(writeRecordingTaskkill(slowFolder.path(), "sleep 1"));
    qputenv("PATH", QFile::encodeName(slowFolder.path()) + ":/usr/bin:/bin");

    QTemporaryDir productDir;
    QVERIFY(productDir.isValid());
    tarvixtest::RunningCopy copy(kSleeper, productDir.path(), QStringLiteral("tarvix.exe"));
    QVERIFY(copy.isReady());
    pressWithCopyThatStays(copy);
    if (QTest::currentTestFailed())
        return;
    const QStringList pass{"/F /IM tarvix.exe", "/F /IM corvaneSdk.exe", "/F /IM tarvix_launcher.exe"};
    QCOMPARE(recordedTaskkillCalls(slowFolder.path()), pass + pass);
}

void InstallFlowTest::pressWithCopyThatStays(const tarvixtest::RunningCopy &copy, int stepMs, int *passes)
{
    // The passes block the event loop; should the limit never end them, the copy is ended
    // after a minute so that the case fails instead of hanging.
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
    const pid_t copyPid = pid_t(copy.pid());
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return returned; }))
            ::kill(copyPid, SIGKILL);
    });

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    int looks = 0;
    if (stepMs > 0)
        window->stopCopiesClock = [&looks, stepMs] { return qint64(stepMs) * looks++; };
    QElapsedTimer elapsed;
    elapsed.start();
    pressInstall(window.get(), {QStringLiteral("btnOK"), QStringLiteral("btnOK")});
    const qint64 took = elapsed.elapsed();
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned = true;
    }
    done.notify_one();
    watchdog.join();

    QCOMPARE(timeline, (QStringList{"dialog processexistdialogex", "dialog direxistdialog/0: " + kCannotStopText}));
    if (stepMs > 0) {
        // Each pass looks once at its top, and so does the one that the notice replaces.
        if (passes)
            *passes = looks - 1;
    } else {
        QVERIFY2(took > 5000, qPrintable(QString::number(took)));
    }
    QVERIFY(copy.isRunning());
    QCOMPARE(page(window.get()), 0);
    QCOMPARE(reportCodes(), QList<int>());
    QVERIFY(!QFileInfo::exists(installDir));
}

void InstallFlowTest::workerFailure_data()
{
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("report");
    QTest::addColumn<int>("pageAfter");
    QTest::newRow("one byte under 10 MiB, retry") << quint64(10485759) << "btnOK" << kDiskText << 321 << 0;
    QTest::newRow("10 MiB, retry") << quint64(10485760) << "btnOK" << kRetryText << 322 << 0;
    QTest::newRow("10 MiB, declined") << quint64(10485760) << "btnCancel" << kRetryText << 322 << 2;
    QTest::newRow("10 MiB, Escape") << quint64(10485760) << "esc" << kRetryText << 322 << 2;
    // A drive that cannot be asked is not low.
    QTest::newRow("query failed") << ~quint64(0) << "btnOK" << kRetryText << 322 << 0;
}

void InstallFlowTest::workerFailure()
{
    QFETCH(quint64, freeBytes);
    QFETCH(QString, answer);
    QFETCH(QString, notice);
    QFETCH(int, report);
    QFETCH(int, pageAfter);

    QStringList asked;
    setFreeBytesQuery([&asked, freeBytes](const QString &path) {
        asked << path;
        return freeBytes;
    });
    // A folder where a file of the product belongs makes the worker fail on that entry.
    QVERIFY(QDir().mkpath(installDir + QStringLiteral("/Uninstall.exe/blocker")));

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    // The worker's message stays open while the failure question comes up above it.
    pressInstall(window.get(), {QStringLiteral("btnOK"), QStringLiteral("hold:btnOK"), answer});
    QTRY_COMPARE_WITH_TIMEOUT(timeline.size(), 4, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), pageAfter, 20000);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    QCOMPARE(timeline.at(0), QStringLiteral("dialog direxistdialogex"));
    QVERIFY2(timeline.at(1).startsWith(QStringLiteral("dialog direxistdialog/1: ")), qPrintable(timeline.at(1)));
    QVERIFY2(timeline.at(1).contains(QStringLiteral("Uninstall.exe")), qPrintable(timeline.at(1)));
    QCOMPARE(timeline.at(2), QStringLiteral("report %1").arg(report));
    QCOMPARE(timeline.at(3), QStringLiteral("dialog direxistdialog/0: ") + notice);
    QCOMPARE(asked, QStringList{QDir::toNativeSeparators(installDir)});
    QCOMPARE(answerer->maskShown, (QList<bool>{true, true, true}));
    QVERIFY(!widget<QWidget>(window.get(), "mask")->isVisible());
    QVERIFY(!QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View64)));

    if (pageAfter != 0) {
        window->close();
        return;
    }
    // The same window installs once the folder is usable.
    QVERIFY(QDir(installDir + QStringLiteral("/Uninstall.exe")).removeRecursively());
    timeline.clear();
    pressInstall(window.get(), {QStringLiteral("btnOK")});
    QCOMPARE(page(window.get()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
    QCOMPARE(timeline, (QStringList{"dialog direxistdialogex", "report 0"}));
    QCOMPARE(installedState(installDir).complete, payloadTable().size());
    QVERIFY(uninstallKey().contains(QStringLiteral("InstallLocation")));
    window->close();
}

void InstallFlowTest::progressShown()
{
    auto window = makeWindow();
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onDisplayProgress", Q_ARG(int, 37)));
    QCOMPARE(widget<QLabel>(window.get(), "labProgressNotify")->text(), QStringLiteral("37%"));
    QCOMPARE(widget<QProgressBar>(window.get(), "progressBarInstl")->value(), 37);
}

void InstallFlowTest::exitDialogOnChoosePage()
{
    auto window = makeWindow();
    const int before = exitLines();

    answerer.reset(new DialogAnswerer({QStringLiteral("btnCancel")}, &timeline, window.get()));
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(exitLines(), before);
    QCOMPARE(answerer->maskShown, QList<bool>{true});
    QVERIFY(!widget<QWidget>(window.get(), "mask")->isVisible());

    answerer.reset(new DialogAnswerer({QStringLiteral("btnOK")}, &timeline));
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(exitLines(), before + 1);
    QCOMPARE(timeline, (QStringList{"dialog ExitDialog", "dialog ExitDialog"}));
}

void InstallFlowTest::closeWhileInstalling()
{
    auto *window = new MainWindow;
    QPointer<MainWindow> alive(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QInstlThread &worker = window->installThread;

    // The worker is held halfway, right after an entry, until the window has been closed.
    QSemaphore paused;
    QSemaphore resume;
    std::atomic<bool> held{false};
    std::atomic<bool> ended{false};
    connect(&worker, &QInstlThread::displayProgress, this, [&](int percent) {
        if (percent < 50 || held.exchange(true))
            return;
        paused.release();
        resume.tryAcquire(1, 60000);
        // The entry after this one is still to come when the window is destroyed.
        QThread::msleep(300);
    }, Qt::DirectConnection);
    connect(&worker, &QThread::finished, this, [&ended] { ended = true; }, Qt::DirectConnection);

    widget<QCheckBox>(window, "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window, "instlPath")->setText(installDir);
    pressInstall(window, {});
    QCOMPARE(page(window), 1);
    QVERIFY(paused.tryAcquire(1, 60000));

    // The system's close command on the installing page, "确认退出", and the event loop ends
    // as it does in the installer when its last window closes.
    answerer.reset(new DialogAnswerer({QStringLiteral("btnOK")}, &timeline));
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, window, [window] { window->close(); });
    QElapsedTimer clock;
    clock.start();
    const int exitCode = QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);
    QCOMPARE(exitCode, 0);
    QCOMPARE(timeline, QStringList{"dialog ExitDialog"});
    QVERIFY(!window->isVisible());
    QVERIFY(!ended);

    resume.release();
    delete window;
    QVERIFY(ended);
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));

    // Whole files only, fewer than all, nothing registered, nothing reported or started.
    const InstalledState state = installedState(installDir);
    QCOMPARE(state.damaged, QStringList());
    QVERIFY(state.complete >= 1);
    QVERIFY(state.complete < payloadTable().size());
    QVERIFY(!QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View64)));
    QVERIFY(!QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View32)));
    QVERIFY(!QFileInfo::exists(installDir + QStringLiteral("/user.ini")));
    QCOMPARE(reportCodes(), QList<int>());
    QCOMPARE(launcherCalls(installDir), QList<QStringList>());
    QCOMPARE(QDir::currentPath(), startDir);
}

void InstallFlowTest::exitDeclinedWhileInstalling()
{
    auto window = makeWindow();
    QInstlThread &worker = window->installThread;
    QSemaphore paused;
    QSemaphore resume;
    std::atomic<bool> held{false};
    connect(&worker, &QInstlThread::displayProgress, this, [&](int) {
        if (held.exchange(true))
            return;
        paused.release();
        resume.tryAcquire(1, 60000);
    }, Qt::DirectConnection);

    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    pressInstall(window.get(), {});
    QVERIFY(paused.tryAcquire(1, 60000));

    // "取消": the window stays and the installation goes on to its end.
    answerer.reset(new DialogAnswerer({QStringLiteral("btnCancel")}, &timeline, window.get()));
    QVERIFY(!window->close());
    resume.release();
    QVERIFY(window->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 60000);
    QCOMPARE(timeline, (QStringList{"dialog ExitDialog", "report 0"}));
    QCOMPARE(installedState(installDir).complete, payloadTable().size());
    QVERIFY(uninstallKey().contains(QStringLiteral("InstallLocation")));
    window->close();
}

void InstallFlowTest::finishedWhileAskingToExit_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("确认退出") << "btnOK";
    QTest::newRow("取消") << "btnCancel";
}

// The installation ends while the exit question of the installing page is open, and the
// finish step runs inside the question's run: whatever the answer, the installer ends with 0,
// having reported success once, started the product once and logged its exit once.
void InstallFlowTest::finishedWhileAskingToExit()
{
    QFETCH(QString, answer);
    auto window = makeWindow();
    QInstlThread &worker = window->installThread;
    // The worker waits at its first entry until the question is up.
    QSemaphore resume;
    std::atomic<bool> held{false};
    connect(&worker, &QInstlThread::displayProgress, this, [&](int) {
        if (!held.exchange(true))
            resume.tryAcquire(1, 60000);
    }, Qt::DirectConnection);

    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    const int linesBefore = exitLines();
    pressInstall(window.get(), {});
    QCOMPARE(page(window.get()), 1);
    // The question is answered here, not by the answerer of the press.
    answerer.reset();

    // The answer comes once the finish step has hidden the window and started the product.
    const auto productStarted = [this] {
        for (const QStringList &call : launcherCalls(installDir)) {
            if (call.contains(QStringLiteral("-installstart")))
                return true;
        }
        return false;
    };
    QTimer poll;
    QPointer<QDialog> question;
    bool answered = false;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        if (!question) {
            question = dialog;
            timeline << QStringLiteral("dialog ") + describe(dialog);
            resume.release();
            return;
        }
        if (dialog != question || window->isVisible() || !productStarted())
            return;
        answered = true;
        QTest::mouseClick(widget<QPushButton>(dialog, qPrintable(answer)), Qt::LeftButton);
    });
    poll.start(10);
    // The system's close command, and the event loop ends as the installer's does when its
    // last window closes; a loop that does not end fails the case after a minute.
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, window.get(), [&window] { window->close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [] { QApplication::exit(-1); });
    watchdog.start(60000);
    const int exitCode = QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);
    resume.release();

    QVERIFY(answered);
    QCOMPARE(exitCode, 0);
    QVERIFY(!window->isVisible());
    QCOMPARE(timeline, (QStringList{"dialog ExitDialog", "report 0"}));
    // The finish step's own close came while the question's close was under way: the exit
    // is still logged, and only once.
    QCOMPARE(exitLines(), linesBefore + 1);
    window.reset();
    const QList<QStringList> expected{{" --subchannelreport"}, {"-report:install=1"}, {"-installstart", "-startup"}};
    QCOMPARE(launcherCalls(installDir), expected);
    QCOMPARE(installedState(installDir).complete, payloadTable().size());
}

void InstallFlowTest::browse_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("field");
    QTest::newRow("a folder") << "games" << "games/TarVix_Acc";
    // A folder whose path ends with the separator gets no second one.
    QTest::newRow("the root") << "/" << "/TarVix_Acc";
    QTest::newRow("cancelled") << QString() << "unchanged";
}

void InstallFlowTest::browse()
{
    QFETCH(QString, chosen);
    QFETCH(QString, field);
    QString folder = chosen;
    QString expected = field;
    if (chosen == QLatin1String("games")) {
        folder = caseDir->filePath(QStringLiteral("games"));
        QVERIFY(QDir().mkpath(folder));
        expected = caseDir->filePath(field);
    }

    auto window = makeWindow();
    auto *path = widget<QLineEdit>(window.get(), "instlPath");
    path->setText(QStringLiteral("unchanged"));
    bool seen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || seen)
            return;
        seen = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("选择安装文件夹"));
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        if (folder.isEmpty()) {
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        }
        dialog->setDirectory(folder);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    poll.start(10);
    QTest::mouseClick(widget<QPushButton>(window.get(), "btnBrowse"), Qt::LeftButton);
    QVERIFY(seen);
    QCOMPARE(path->text(), expected);
    // The context learns of it only at the next press of the install button.
    QCOMPARE(InstallerInfo::instance()->getInstallPath(), QDir::toNativeSeparators(installDir));
}

void InstallFlowTest::helpChat()
{
    qputenv("TARVIX_HELPCHAT_HOST", "chat.example.test:8443");
    auto window = makeWindow();
    QTest::mouseClick(widget<QPushButton>(window.get(), "btnInstlingHelpNew"), Qt::LeftButton);
    QTest::mouseClick(widget<QPushButton>(window.get(), "btnInstlingHelp"), Qt::LeftButton);
    const QUrl expected(QStringLiteral("https://chat.example.test:8443/phone_webChat.html"
                                       "?accountId=N000000051724&chatId=0c9e3f71-d2a4-4b85-a6e3-98f1c2d7e40b"));
    QCOMPARE(openedUrls, (QList<QUrl>{expected, expected}));
    qputenv("TARVIX_HELPCHAT_HOST", "127.0.0.1:9");
}

// A failure after the product's files (here a folder where "user.ini" belongs) is a failed
// installation like any other: the worker's message, then the failure question, and no
// launcher call.
void InstallFlowTest::lastStepFailure()
{
    setFreeBytesQuery([](const QString &) { return quint64(1) << 40; });
    QVERIFY(QDir().mkpath(installDir + QStringLiteral("/user.ini/inner")));

    auto window = makeWindow();
    widget<QCheckBox>(window.get(), "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window.get(), "instlPath")->setText(installDir);
    pressInstall(window.get(), {QStringLiteral("btnOK"), QStringLiteral("hold:btnOK"), QStringLiteral("btnCancel")});
    QTRY_COMPARE_WITH_TIMEOUT(timeline.size(), 4, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), 2, 20000);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    QCOMPARE(timeline, (QStringList{QStringLiteral("dialog direxistdialogex"),
                                    QStringLiteral("dialog direxistdialog/1: 额外文件(%1)写入失败: Is a directory")
                                        .arg(QDir::toNativeSeparators(installDir + QStringLiteral("/user.ini"))),
                                    QStringLiteral("report 322"), QStringLiteral("dialog direxistdialog/0: ") + kRetryText}));
    QCOMPARE(installedState(installDir).complete, payloadTable().size());
    QVERIFY(QFileInfo(installDir + QStringLiteral("/user.ini/inner")).isDir());
    QCOMPARE(launcherCalls(installDir), QList<QStringList>());
    window->close();
}

// "确认退出" once the worker has begun the registration: the window goes at once, but the
// registration and the files beside the product are completed before the worker ends, so
// no half-made registration is left; nothing is reported or started.
void InstallFlowTest::closeDuringRegistration()
{
    auto *window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSemaphore reached;
    QSemaphore resume;
    setRegistrationHook([&] {
        reached.release();
        resume.tryAcquire(1, 60000);
    });
    const auto unhook = qScopeGuard([] { setRegistrationHook({}); });

    widget<QCheckBox>(window, "checkBoxAgreement")->setChecked(true);
    widget<QLineEdit>(window, "instlPath")->setText(installDir);
    pressInstall(window, {});
    QCOMPARE(page(window), 1);
    QVERIFY(reached.tryAcquire(1, 60000));
    QVERIFY(!QFileInfo::exists(platform::RegistryKey::storeFile(platform::RegistryView::View64)));

    answerer.reset(new DialogAnswerer({QStringLiteral("btnOK")}, &timeline));
    QApplication::setQuitOnLastWindowClosed(true);
    QTimer::singleShot(0, window, [window] { window->close(); });
    const int exitCode = QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(false);
    QCOMPARE(exitCode, 0);
    QCOMPARE(timeline, QStringList{"dialog ExitDialog"});
    QVERIFY(!window->isVisible());
    QVERIFY(window->installThread.isRunning());

    resume.release();
    delete window;

    QCOMPARE(installedState(installDir).complete, payloadTable().size());
    QVERIFY(uninstallKey().contains(QStringLiteral("InstallLocation")));
    QVERIFY(uninstallKey().contains(QStringLiteral("HelpLink")));
    QVERIFY(platform::RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc"),
                                  platform::RegistryView::View32)
                .contains(QStringLiteral("src_channel")));
    QVERIFY(fileBytes(installDir + QStringLiteral("/user.ini")).startsWith("[set]\r\nsrc_channel="));
    QVERIFY(QFileInfo(installDir + QStringLiteral("/MyAppName.txt")).size() > 0);
    QCOMPARE(reportCodes(), QList<int>());
    QCOMPARE(launcherCalls(installDir), QList<QStringList>());
    QCOMPARE(QDir::currentPath(), startDir);
}

TARVIX_TEST_MAIN(InstallFlowTest)
#include "tst_installflow.moc"
