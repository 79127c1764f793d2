#pragma once

#include "cframelesswindow.h"
#include "qinstlthread.h"
#include "windowconventions.h"

#include <QString>

#include <functional>
#include <string>

class QCloseEvent;
class QDialog;
class QPaintEvent;
class Ui_MainWindow;

// The installer's only window in interactive use: three pages (choose, installing, finish)
// on a frameless, fixed-size window that the user drags by its empty areas.
class MainWindow : public CFramelessWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The paint-time size guard of the class, shared by every main window.
    static windowconventions::PaintSizeGuard &paintSizeGuard();

    // A mode-0 notice with the text, over the mask; the dialog's result (1 accepted).
    int showNoticeDialog(QString text);
    // Whether a process runs from an executable file of exactly this name.
    bool isProcessRunning(const std::wstring &exeName);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void startCarousel();
    void refreshCarouselState();
    void onDisplayProgress(int progress);
    void onErrorInstlNotify(QString message);
    void onInstlFinished();
    void onPostReport();
    void onInstlFailed();
    void onBtnInstl_clicked();
    void on_btnUserAgreement_clicked();
    void on_btnPrivacyAgreement_clicked();
    void on_btnChildrenAdreement_clicked();
    void on_btnCheckCustomInstl_clicked();
    void on_btnCancel_clicked();
    void on_btnBrowse_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_btnInstlingHelp_clicked();
    void on_btnInstlFinished_clicked();

private:
    // Runs a dialog made for this window modally over the mask; its result.
    int execOverMask(QDialog *dialog);
    // The product's executables in their order (main, SDK, launcher); the first found ends it.
    bool anyProductProcessRunning();
    // After a refused path: the path field, when showing, gets the focus with its text selected.
    void focusPathAfterError();
    // The installed launcher, with native separators.
    QString launcherPath() const;
    void BuryAction();
    void BurySpreadAction();

    // The install-flow tests hold the worker between two entries.
    friend class InstallFlowTest;

    Ui_MainWindow *ui;
    QInstlThread installThread;
    bool reportDone;
    bool spreadReportDone;
    bool closing;
    // The finish step has started the product and closed the window.
    bool productStarted;
    // When set, the milliseconds since the user agreed to end the running copies, in place
    // of the real time: the install-flow tests count the passes against a clock they step.
    std::function<qint64()> stopCopiesClock;
    // The finish step's two waits: from the finish page to the product's own start, and from
    // starting the product to closing the window. The install-flow tests shorten them where
    // a case does not measure them.
    int autoLaunchDelayMs;
    unsigned long closeAfterLaunchMs;
};
