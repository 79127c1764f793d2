/*
 * Builds the dialog from its designer form, then makes it frameless, translucent, self-deleting
 * and fixed at 400 by 272, with unfocusable buttons, centred on its parent.
 */
#include "processexistdialogex.h"
#include "ui_processexistdialogex.h"

#include "windowconventions.h"

using namespace windowconventions;

processexistdialogex::processexistdialogex(QWidget *parent, int dialogMode)
    : FramelessDialog(parent)
    , ui(new Ui::processexistdialogue)
    , mode(dialogMode)
{
    ui->setupUi(this);
    setUpFramelessDialog(this, QSize(400, 272));
    takeNoFocus({ui->btnOK, ui->btnCancel});
    // Must come after the fixed size is set, because the centred position is worked out from the
    // dialog's current size.
    centreOnParent(this);
}

processexistdialogex::~processexistdialogex()
{
    delete ui;
}
