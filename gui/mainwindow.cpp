#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "agreementnotifydialog.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "files.h"
#include "helppages.h"
#include "installerinfo.h"
#include "processes.h"
#include "processexistdialogex.h"
#include "systeminfo.h"
#include "windowconventions.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

namespace {

// Waiting for one taskkill, and for how long stopping running copies may go on before the
// user is asked to end them.
constexpr int kTaskkillWaitMs = 30000;
constexpr qint64 kStopCopiesLimitMs = 5000;
// From the finish page to starting the product by itself, and from hiding the window to
// closing it once the product has been started.
constexpr int kAutoLaunchDelayMs = 3000;
constexpr unsigned long kCloseAfterLaunchMs = 1000;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : CFramelessWindow(parent)
    , ui(new Ui_MainWindow)
    , installThread(nullptr)
    , reportDone(false)
    , spreadReportDone(false)
    , closing(false)
    , productStarted(false)
    , autoLaunchDelayMs(kAutoLaunchDelayMs)
    , closeAfterLaunchMs(kCloseAfterLaunchMs)
{
    ui->setupUi(this);
    setWindowFixedSize(700, 450);

    addDragWidget(ui->page1);
    addDragWidget(ui->page2);
    addDragWidget(ui->page3);

    setWindowTitle(QStringLiteral("%1安装程序").arg(InstallerInfo::instance()->getProductName()));
    // Replaces the base's flags: the maximise hint comes back with the minimise hint.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);

    // Labels and the bar let presses through to the page beneath, which moves the window.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QProgressBar *bar : findChildren<QProgressBar *>())
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (QTabWidget *tabs : findChildren<QTabWidget *>())
        tabs->tabBar()->hide();
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setFocusPolicy(Qt::NoFocus);

    ui->instlPath->setText(InstallerInfo::instance()->getInstallPath());

    connect(ui->btnInstl, SIGNAL(clicked()), this, SLOT(onBtnInstl_clicked()));
    connect(&installThread, SIGNAL(displayProgress(int)), this, SLOT(onDisplayProgress(int)));
    connect(&installThread, SIGNAL(errorInstlNotify(QString)), this, SLOT(onErrorInstlNotify(QString)));
    connect(&installThread, SIGNAL(instlFinished()), this, SLOT(onInstlFinished()));
    connect(&installThread, SIGNAL(instlFailed()), this, SLOT(onInstlFailed()));
    connect(ui->btnInstlingHelpNew, SIGNAL(clicked()), this, SLOT(on_btnInstlingHelp_clicked()));

    const unsigned dpiSum = unsigned(logicalDpiX()) + unsigned(logicalDpiY());
    windowconventions::scaleButtonFonts(this, dpiSum);
    windowconventions::scaleFont(ui->instlPath, dpiSum);

    ui->mask->hide();

    ui->tabWidgetCustomInstl->setCurrentIndex(0);
    ui->tabWidget->setCurrentIndex(0);
}

MainWindow::~MainWindow()
{
    // A window closed during an installation has asked the worker to stop; the worker
    // object must outlive its thread, which ends at the next entry, or once it has
    // completed a registration that had already begun.
    installThread.requestInterruption();
    installThread.wait();
    delete ui;
}

windowconventions::PaintSizeGuard &MainWindow::paintSizeGuard()
{
    static windowconventions::PaintSizeGuard guard;
    return guard;
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    paintSizeGuard().check(this);
    CFramelessWindow::paintEvent(event);
}

void MainWindow::startCarousel()
{
}

void MainWindow::refreshCarouselState()
{
}

void MainWindow::onPostReport()
{
}

void MainWindow::on_btnUserAgreement_clicked()
{
    helppages::openUserAgreement();
}

void MainWindow::on_btnPrivacyAgreement_clicked()
{
    helppages::openPrivacyAgreement();
}

void MainWindow::on_btnChildrenAdreement_clicked()
{
    helppages::openGuardianshipNotice();
}

void MainWindow::on_btnCheckCustomInstl_clicked()
{
    ui->tabWidgetCustomInstl->setCurrentIndex(1);
}

void MainWindow::on_btnCancel_clicked()
{
    ui->tabWidgetCustomInstl->setCurrentIndex(0);
}

void MainWindow::on_tabWidget_currentChanged(int index)
{
    // The installing page offers no way out of the window.
    const bool offered = index != 1;
    ui->btnClose->setVisible(offered);
    ui->btnMinimize->setVisible(offered);
}

// ---------------------------------------------------------------------------------------
// The install flow: the install button, browsing for a folder, the worker's signals, the
// finish step, closing and the help chat.
// ---------------------------------------------------------------------------------------

int MainWindow::execOverMask(QDialog *dialog)
{
    dialog->setFixedSize(dialog->width(), dialog->height());
    ui->mask->show();
    const int result = dialog->exec();
    ui->mask->hide();
    return result;
}

int MainWindow::showNoticeDialog(QString text)
{
    auto *dialog = new direxistdialog(this, 0);
    dialog->setNotifyText(text);
    return execOverMask(dialog);
}

bool MainWindow::isProcessRunning(const std::wstring &exeName)
{
    const QByteArray name = QFile::encodeName(QString::fromStdWString(exeName));
    return !platform::findProcessesByExeName(name.toStdString()).empty();
}

bool MainWindow::anyProductProcessRunning()
{
    InstallerInfo *context = InstallerInfo::instance();
    return isProcessRunning(context->getMainExeName().toStdWString())
        || isProcessRunning(context->getSdkExeName().toStdWString())
        || isProcessRunning(context->getLauncherExeName().toStdWString());
}

void MainWindow::focusPathAfterError()
{
    if (ui->tabWidgetCustomInstl->currentIndex() != 1)
        return;
    ui->instlPath->setFocus(Qt::OtherFocusReason);
    ui->instlPath->selectAll();
}

QString MainWindow::launcherPath() const
{
    InstallerInfo *context = InstallerInfo::instance();
    return QDir::toNativeSeparators(context->getInstallFolder() + QLatin1Char('/') + context->getLauncherExeName());
}

void MainWindow::onBtnInstl_clicked()
{
    if (!ui->checkBoxAgreement->isChecked()) {
        if (execOverMask(new AgreementNotifyDialog(this)) != 1)
            return;
        ui->checkBoxAgreement->setCheckState(Qt::Checked);
    }
    autoStartEnabled = ui->checkStartUp->isChecked();

    InstallerInfo *context = InstallerInfo::instance();
    // The registry could not say where the product is installed, so the field holds only the
    // default folder, and the choose page does not even show it: an installation there would
    // leave the earlier one elsewhere. The user is told once and shown the folder; what is
    // installed into after that is the user's choice, which clears the failure.
    if (const QString unread = context->previousLocationFailureMessage(); !unread.isEmpty()) {
        TARVIX_LOG(unread);
        context->setInstallPath(ui->instlPath->text());
        ui->tabWidgetCustomInstl->setCurrentIndex(1);
        showNoticeDialog(
                QStringLiteral("无法读取%1上次的安装路径\r\n请确认安装路径").arg(context->getProductName()));
        focusPathAfterError();
        return;
    }
    QProcess taskkill;
    if (anyProductProcessRunning()) {
        if (execOverMask(new processexistdialogex(this, 0)) != 1)
            return;
        const QStringList exeNames{context->getMainExeName(), context->getSdkExeName(),
                                   context->getLauncherExeName()};
        QElapsedTimer elapsed;
        elapsed.start();
        const std::function<qint64()> sinceConfirmed =
            stopCopiesClock ? stopCopiesClock : std::function<qint64()>([&elapsed] { return elapsed.elapsed(); });
        do {
            // Only the start of a pass is measured: a pass that has begun runs to its end.
            if (sinceConfirmed() > kStopCopiesLimitMs) {
                showNoticeDialog(QStringLiteral("无法结束%1进程，请手动结束或者重新启动电脑")
                                     .arg(context->getProductName()));
                return;
            }
            // All three on every pass: whichever copy runs, its companions go too.
            for (const QString &exeName : exeNames) {
                taskkill.start(platform::processKillerProgram(),
                               {QStringLiteral("/F"), QStringLiteral("/IM"), exeName});
                taskkill.waitForFinished(kTaskkillWaitMs);
            }
        } while (anyProductProcessRunning());
    }

    context->setInstallPath(ui->instlPath->text());
    // Judged as typed; from here on only the one cleaned folder counts, for the checks as
    // for everything the installation does.
    const QDir folder(context->getInstallFolder());

    // An empty field is the current folder, which is relative too.
    if (QDir(context->getInstallPath()).isRelative()) {
        QMessageBox::critical(this, QStringLiteral("安装路径错误"), QStringLiteral("请输入完整的安装路径"),
                              QMessageBox::Ok, QMessageBox::NoButton);
        focusPathAfterError();
        return;
    }
    if (QDir(QDir::toNativeSeparators(folder.absolutePath() + QLatin1Char('/'))).isRoot()) {
        showNoticeDialog(QStringLiteral("禁止将%1安装到根目录\r\n请重新选择一个路径").arg(context->getProductName()));
        focusPathAfterError();
        context->reportInstallResult(320);
        return;
    }
    QString absolute = folder.absolutePath();
    absolute.replace(QLatin1Char('/'), QLatin1Char('\\'));
    for (QString desktop : QStandardPaths::standardLocations(QStandardPaths::DesktopLocation)) {
        if (desktop.replace(QLatin1Char('/'), QLatin1Char('\\')) == absolute) {
            showNoticeDialog(QStringLiteral("禁止将%1安装到桌面\r\n请重新选择一个路径").arg(context->getProductName()));
            focusPathAfterError();
            return;
        }
    }
    if (folder.exists()) {
        if (execOverMask(new direxistdialogex(this, 1)) != 1)
            return;
    } else if (QString why; !platform::makeFolderPath(folder.absolutePath(), &why)) {
        // The notice keeps its own words; the reason has no place in them.
        context->reportInstallResult(322);
        showNoticeDialog(QStringLiteral("当前路径无法创建文件夹，请重新选择一个路径"));
        focusPathAfterError();
        return;
    }

    ui->tabWidget->setCurrentIndex(1);
    // A retry after a failure: the previous run has signalled its end and is past its last
    // step, so this returns at once; start() would do nothing while it still ran.
    installThread.wait();
    installThread.start(QThread::InheritPriority);
}

void MainWindow::on_btnBrowse_clicked()
{
    QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择安装文件夹"), QString(),
                                                       QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    folder += InstallerInfo::instance()->getFolderName();
    ui->instlPath->setText(QDir::toNativeSeparators(folder));
}

void MainWindow::onDisplayProgress(int progress)
{
    if (closing)
        return;
    ui->labProgressNotify->setText(QStringLiteral("%1%").arg(progress));
    ui->progressBarInstl->setValue(progress);
    ui->progressBarInstl->update();
}

void MainWindow::onErrorInstlNotify(QString message)
{
    if (closing)
        return;
    auto *dialog = new direxistdialog(this, 1);
    dialog->setNotifyText(message);
    execOverMask(dialog);
}

void MainWindow::onInstlFailed()
{
    if (closing)
        return;
    ui->mask->show();
    InstallerInfo *context = InstallerInfo::instance();
    QString text;
    if (isDiskSpaceLow(context->getInstallFolder().toStdWString())) {
        context->reportInstallResult(321);
        text = QStringLiteral(" 释放后的文件(resources/app.asar)写入失败:\r\n磁盘空间不足。");
    } else {
        context->reportInstallResult(322);
        text = QStringLiteral("当前安装失败，是否重新选择路径安装？");
    }
    // Over the mask already shown, which stays until the page has changed.
    auto *dialog = new direxistdialog(this, 0);
    dialog->setNotifyText(text);
    dialog->setFixedSize(dialog->width(), dialog->height());
    ui->tabWidget->setCurrentIndex(dialog->exec() == 1 ? 0 : 2);
    ui->mask->hide();
}

void MainWindow::onInstlFinished()
{
    if (closing)
        return;
    qDebug() << "onInstlFinished";
    ui->tabWidget->setCurrentIndex(2);
    InstallerInfo::instance()->reportInstallResult(0);
    BurySpreadAction();
    const auto autoLaunchLater = [this] {
        if (!closing)
            on_btnInstlFinished_clicked();
    };
    QTimer::singleShot(autoLaunchDelayMs, Qt::CoarseTimer, this, autoLaunchLater);
}

void MainWindow::on_btnInstlFinished_clicked()
{
    qDebug() << "on_btnInstlFinished_clicked : ";
    BuryAction();
    const QString launcher = launcherPath();
    QStringList arguments{QStringLiteral("-installstart")};
    if (autoStartEnabled)
        arguments << QStringLiteral("-startup");
    hide();
    QProcess::startDetached(launcher, arguments);
    qDebug() << "start: " << arguments;
    QThread::msleep(closeAfterLaunchMs);
    productStarted = true;
    close();
}

void MainWindow::BuryAction()
{
    qDebug() << "BuryAction : " << reportDone;
    if (reportDone)
        return;
    const QString launcher = launcherPath();
    const QStringList arguments{QStringLiteral("-report:install=%1").arg(autoStartEnabled ? 1 : 0)};
    qDebug() << "exe:" << launcher << "-arg: " << arguments;
    // Whatever the launcher does, even when it cannot be started, it is not asked again.
    QProcess::execute(launcher, arguments);
    reportDone = true;
}

void MainWindow::BurySpreadAction()
{
    qDebug() << "BurySpreadAction : ";
    if (spreadReportDone)
        return;
    const QString launcher = launcherPath();
    const QString argument = QStringLiteral(" --subchannelreport");
    qDebug() << "exe:" << launcher << " arg:" << argument;
    QProcess::execute(launcher, {argument});
    qDebug() << "BurySpreadAction filsih";
    spreadReportDone = true;
}

void MainWindow::on_btnInstlingHelp_clicked()
{
    helppages::openHelpChat();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qDebug() << "closeEvent : ";
    const bool finishPage = ui->tabWidget->currentIndex() == 2;
    // When the installation ended while the exit question was open, the finish step has run
    // inside the question's run and started the product; its close came while this one was
    // under way, and the toolkit dropped it. So this close is the finished window's own, and
    // no answer keeps the window.
    if (!finishPage && execOverMask(new ExitDialog(this)) != 1 && !productStarted) {
        event->ignore();
        return;
    }
    if (finishPage || productStarted) {
        // Finished: the window goes without a question, and the auto-launch is off.
        closing = true;
        hide();
        BuryAction();
    }
    TARVIX_LOG(QStringLiteral("安装程序退出"));
    // Leaving during an installation: the window goes at once, the worker stops at its next
    // entry without registering anything (a registration it has already begun is completed
    // instead), and whatever it had signalled before is dropped; the destructor waits for it.
    if (!closing && installThread.isRunning()) {
        closing = true;
        hide();
        installThread.requestInterruption();
    }
}
