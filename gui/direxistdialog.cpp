/*
 * Builds the notice dialog from its form and hands it to setUpFramelessDialog at 400 by 248. The
 * mode picks between the plain heading and the header row with its logo and close button.
 */
#include "direxistdialog.h"
#include "ui_direxistdialog.h"

#include "windowconventions.h"

#include <utility>

using namespace windowconventions;

direxistdialog::direxistdialog(QWidget *parent, int dialogMode)
    : FramelessDialog(parent)
    , ui(new Ui::direxistdialogue)
    , mode(dialogMode)
{
    ui->setupUi(this);
    setUpFramelessDialog(this, QSize(400, 248));
    ui->headtitle->hide();
    ui->headlogo->hide();
    ui->btnClose->hide();
    takeNoFocus({ui->btnOK, ui->btnCancel});
    // Any mode other than 1 keeps the header row hidden and the plain title shown.
    if (mode == 1) {
        ui->title->hide();
        ui->headtitle->show();
        ui->headlogo->show();
        ui->btnClose->show();
    }
    centreOnParent(this);
}

direxistdialog::~direxistdialog()
{
    delete ui;
}

void direxistdialog::setNotifyText(QString text)
{
    notifyText = std::move(text);
    if (!notifyText.isEmpty())
        ui->lbNotify->setText(notifyText);
}
