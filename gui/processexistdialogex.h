#pragma once

#include "windowconventions.h"

#include <QDialog>
#include <QString>

namespace Ui {
class processexistdialogue;
}

// Asked when the product is running: whether to stop it and go on, with "确认" and "取消".
// 1 from exec() after "确认", 0 after "取消" or the close button; deletes itself when its
// run ends. The mode has no effect.
class processexistdialogex : public windowconventions::FramelessDialog
{
    Q_OBJECT

public:
    processexistdialogex(QWidget *parent, int mode);
    ~processexistdialogex() override;

private:
    Ui::processexistdialogue *ui;
    QString notifyText;
    int mode;
};
