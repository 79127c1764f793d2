#include "interactivestartup.h"

#include "cjkfont.h"
#include "installerinfo.h"
#include "mainwindow.h"

#include <QApplication>
#include <QFont>

int runInteractiveStartUp(const std::function<void(QWidget *)> &bindActivationWindow,
                          const std::function<void()> &windowShown)
{
    // The Windows family is mapped to one with Chinese glyphs before anything uses it.
    platform::substituteWindowsUiFamily();
    QApplication::setFont(QFont(QString::fromUtf8(platform::kWindowsUiFamily)), nullptr);

    MainWindow window(nullptr);
    bindActivationWindow(&window);
    window.setFixedSize(window.size());
    window.show();
    windowShown();

    // Once per interactive run, before the user can act in the window.
    InstallerInfo::instance()->reportShowInstall();

    // The report waits in a loop of its own, which still delivers a close from the window
    // system; a window closed there quits no loop, and the main loop would then run on
    // with no window at all.
    if (!window.isVisible())
        return 0;
    return QApplication::exec();
}
