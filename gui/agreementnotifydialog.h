#pragma once

#include "windowconventions.h"

namespace Ui {
class AgreementNotifyDialog;
}

// Asks the user to accept the three agreements before installing; the agreements open as
// help pages. 1 from exec() after "确认", 0 after "取消". Frameless, draggable, deletes
// itself when its run ends.
class AgreementNotifyDialog : public windowconventions::DraggableDialog
{
    Q_OBJECT

public:
    explicit AgreementNotifyDialog(QWidget *parent);
    ~AgreementNotifyDialog() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_btnUserAgreement_clicked();
    void on_btnPrivacyAgreement_clicked();
    void on_btnChildrenAdreement_clicked();

private:
    Ui::AgreementNotifyDialog *ui;
};
