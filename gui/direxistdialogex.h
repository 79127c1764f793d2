#pragma once

#include "windowconventions.h"

#include <QDialog>
#include <QString>

namespace Ui {
class direxistdialoguex;
}

// Asked when the install folder exists already: what continuing does, with "继续" and
// "取消". 1 from exec() after "继续", 0 after "取消" or the close button; deletes itself when
// its run ends. The mode has no effect.
class direxistdialogex : public windowconventions::FramelessDialog
{
    Q_OBJECT

public:
    direxistdialogex(QWidget *parent, int mode);
    ~direxistdialogex() override;

private:
    Ui::direxistdialoguex *ui;
    QString notifyText;
    int mode;
};
