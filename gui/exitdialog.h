#pragma once

#include "windowconventions.h"

namespace Ui {
class ExitDialog;
}

// Asks whether to leave the installer. 1 from exec() after "确认退出" (the grey button on
// the right), 0 after "取消". Frameless, draggable, deletes itself when its run ends; the
// caller fixes its size before the run.
class ExitDialog : public windowconventions::DraggableDialog
{
    Q_OBJECT

public:
    explicit ExitDialog(QWidget *parent);
    ~ExitDialog() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::ExitDialog *ui;
};
