/*
 * Builds the exit question from its form, centred on its parent with scaled button fonts, and puts
 * the product name from InstallerInfo into its question.
 */
#include "exitdialog.h"
#include "ui_exitdialog.h"

#include "installerinfo.h"

using namespace windowconventions;

ExitDialog::ExitDialog(QWidget *parent)
    : DraggableDialog(parent)
    , ui(new Ui::ExitDialog)
{
    ui->setupUi(this);
    setUpFramelessDialog(this);
    centreOnParent(this);
    scaleButtonFonts(this);
    ui->labExitNotify->setText(
        QStringLiteral("是否确认退出%1安装程序？").arg(InstallerInfo::instance()->getProductName()));
    takeNoFocus({ui->btnOK, ui->btnCancel});
}

ExitDialog::~ExitDialog()
{
    delete ui;
}

void ExitDialog::paintEvent(QPaintEvent *event)
{
    // The static guard is made once, so every exit dialog's paints share it.
    static PaintSizeGuard guard;
    guard.check(this);
    QDialog::paintEvent(event);
}
