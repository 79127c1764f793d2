/*
 * Sets up the agreement prompt from its form as a frameless dialog of 400 by 260, centred on its
 * parent. Each agreement button opens its matching help page.
 */
#include "agreementnotifydialog.h"
#include "ui_agreementnotifydialog.h"

#include "helppages.h"

using namespace windowconventions;

AgreementNotifyDialog::AgreementNotifyDialog(QWidget *parent)
    : DraggableDialog(parent)
    , ui(new Ui::AgreementNotifyDialog)
{
    ui->setupUi(this);
    setUpFramelessDialog(this, QSize(400, 260));
    centreOnParent(this);
    scaleButtonFonts(this);
    takeNoFocus({ui->btnOK, ui->btnCancel, ui->btnChildrenAdreement, ui->btnPrivacyAgreement,
                 ui->btnUserAgreement});
}

AgreementNotifyDialog::~AgreementNotifyDialog()
{
    delete ui;
}

void AgreementNotifyDialog::paintEvent(QPaintEvent *event)
{
    // The guard is function-static, so every instance of this dialog shares one guard. It is
    // checked before the default painting runs.
    static PaintSizeGuard guard;
    guard.check(this);
    QDialog::paintEvent(event);
}

void AgreementNotifyDialog::on_btnUserAgreement_clicked()
{
    helppages::openUserAgreement();
}

void AgreementNotifyDialog::on_btnPrivacyAgreement_clicked()
{
    helppages::openPrivacyAgreement();
}

void AgreementNotifyDialog::on_btnChildrenAdreement_clicked()
{
    helppages::openGuardianshipNotice();
}
