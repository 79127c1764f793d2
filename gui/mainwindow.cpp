#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "helppages.h"
#include "installerinfo.h"
#include "windowconventions.h"

#include <QCloseEvent>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

MainWindow::MainWindow(QWidget *parent)
    : CFramelessWindow(parent)
    , ui(new Ui_MainWindow)
    , installThread(nullptr)
    , reportDone(false)
    , spreadReportDone(false)
    , closing(false)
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
// finish step, closing and the help chat. Until the flow is in, each does no more than it
// can without it.
// ---------------------------------------------------------------------------------------

void MainWindow::onDisplayProgress(int progress)
{
    ui->labProgressNotify->setText(QStringLiteral("%1%").arg(progress));
    ui->progressBarInstl->setValue(progress);
    ui->progressBarInstl->update();
}

void MainWindow::onErrorInstlNotify(QString message)
{
    Q_UNUSED(message)
}

void MainWindow::onInstlFinished()
{
    qDebug() << "onInstlFinished";
}

void MainWindow::onInstlFailed()
{
}

void MainWindow::onBtnInstl_clicked()
{
}

void MainWindow::on_btnBrowse_clicked()
{
}

void MainWindow::on_btnInstlingHelp_clicked()
{
}

void MainWindow::on_btnInstlFinished_clicked()
{
    qDebug() << "on_btnInstlFinished_clicked : ";
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qDebug() << "closeEvent : ";
    event->accept();
}
