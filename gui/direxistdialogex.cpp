/*
 * Builds the folder-exists dialog from its form at 400 by 292, keeps focus off both buttons and
 * centres it on its parent; the mode is only stored here.
 */
#include "direxistdialogex.h"
#include "ui_direxistdialogex.h"

#include "windowconventions.h"

using namespace windowconventions;

direxistdialogex::direxistdialogex(QWidget *parent, int dialogMode)
    : FramelessDialog(parent)
    , ui(new Ui::direxistdialoguex)
    , mode(dialogMode)
{
    ui->setupUi(this);
    setUpFramelessDialog(this, QSize(400, 292));
    takeNoFocus({ui->btnOK, ui->btnCancel});
    centreOnParent(this);
}

direxistdialogex::~direxistdialogex()
{
    delete ui;
}
