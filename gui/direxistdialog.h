#pragma once

#include "windowconventions.h"

#include <QDialog>
#include <QString>

namespace Ui {
class direxistdialogue;
}

// The general notice: the caller's text with "确认" and "取消". Mode 0 shows the heading
// "温馨提示"; mode 1 a header row with "安装路径提示", the logo and a close button. 1 from
// exec() after "确认", 0 after "取消" or the close button; deletes itself when its run ends.
class direxistdialog : public windowconventions::FramelessDialog
{
    Q_OBJECT

public:
    direxistdialog(QWidget *parent, int mode);
    ~direxistdialog() override;

    // Shows the text in place of the placeholder; an empty text leaves the label as it is.
    void setNotifyText(QString text);

private:
    Ui::direxistdialogue *ui;
    QString notifyText;
    int mode;
};
