// Renders the installer's windows on the offscreen platform, as a user would see them on a
// 96-DPI screen, and saves each as a PNG file in the folder given:
//
//   screenshots <output-folder>
//
// Another window is one more entry in the table of shots.

#include "agreementnotifydialog.h"
#include "cjkfont.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "exitdialog.h"
#include "mainwindow.h"
#include "processexistdialogex.h"
#include "windowconventions.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {

struct Shot
{
    const char *file;
    // Makes the window over the host, which stands for the 700 x 450 main window.
    std::function<QWidget *(QWidget *host)> make;
    // Optionally, a modal dialog made over that window, as the window runs it: the picture
    // is the window with the dialog where it appears (centred on the window).
    std::function<QWidget *(QWidget *window)> over = {};
};

// The main window on one of its pages (and, on the first, one of its two lower panels).
QWidget *mainWindowAt(int page, int panel = 0)
{
    auto *window = new MainWindow(nullptr);
    window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(page);
    window->findChild<QTabWidget *>(QStringLiteral("tabWidgetCustomInstl"))->setCurrentIndex(panel);
    return window;
}

const Shot kShots[] = {
    {"mainwindow-page1.png", [](QWidget *) { return mainWindowAt(0); }},
    {"mainwindow-page1-path.png", [](QWidget *) { return mainWindowAt(0, 1); }},
    {"mainwindow-page2.png",
     [](QWidget *) {
         QWidget *window = mainWindowAt(1);
         QMetaObject::invokeMethod(window, "onDisplayProgress", Q_ARG(int, 37));
         return window;
     }},
    {"mainwindow-page3.png", [](QWidget *) { return mainWindowAt(2); }},
    // A failed installation: the question whether to choose another folder, over the mask of
    // the installing page.
    {"mainwindow-failure.png",
     [](QWidget *) {
         QWidget *window = mainWindowAt(1);
         QMetaObject::invokeMethod(window, "onDisplayProgress", Q_ARG(int, 64));
         window->findChild<QWidget *>(QStringLiteral("mask"))->show();
         return window;
     },
     [](QWidget *window) {
         auto *dialog = new direxistdialog(window, 0);
         dialog->setNotifyText(QStringLiteral("当前安装失败，是否重新选择路径安装？"));
         return dialog;
     }},
    {"agreementnotifydialog.png", [](QWidget *host) { return new AgreementNotifyDialog(host); }},
    {"direxistdialog-mode0.png",
     [](QWidget *host) {
         auto *dialog = new direxistdialog(host, 0);
         dialog->setNotifyText(QStringLiteral("禁止将朔岚加速器安装到桌面\r\n请重新选择一个路径"));
         return dialog;
     }},
    {"direxistdialog-mode1.png",
     [](QWidget *host) {
         auto *dialog = new direxistdialog(host, 1);
         dialog->setNotifyText(QStringLiteral("当前路径无法创建文件夹，请重新选择一个路径"));
         return dialog;
     }},
    {"direxistdialog-mode2.png", [](QWidget *host) { return new direxistdialog(host, 2); }},
    {"direxistdialogex.png", [](QWidget *host) { return new direxistdialogex(host, 1); }},
    {"processexistdialogex.png", [](QWidget *host) { return new processexistdialogex(host, 0); }},
    {"exitdialog.png", [](QWidget *host) { return new ExitDialog(host); }},
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots <output-folder>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen screen reports 100 DPI; the pictures show a 96-DPI screen, so the whole
    // application gets one (whatever the caller's QT_FONT_DPI): the point sizes that the
    // windows scale for their screen are then laid out as a user's 96-DPI screen lays them out.
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);

    // The same fonts as the installer: the Windows family, mapped to an installed CJK font.
    if (platform::substituteWindowsUiFamily().isEmpty())
        std::fprintf(stderr, "screenshots: no font with Chinese glyphs is installed\n");
    QApplication::setFont(QFont(QString::fromUtf8(platform::kWindowsUiFamily)));

    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", argv[1]);
        return 1;
    }

    QWidget host;
    host.setGeometry(0, 0, 700, 450);
    int failures = 0;
    for (const Shot &shot : kShots) {
        QWidget *window = shot.make(&host);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            std::fprintf(stderr, "screenshots: %s was never exposed\n", shot.file);
        QPixmap picture = window->grab();
        if (shot.over) {
            QWidget *dialog = shot.over(window);
            dialog->show();
            if (!QTest::qWaitForWindowExposed(dialog))
                std::fprintf(stderr, "screenshots: the dialog of %s was never exposed\n", shot.file);
            QPainter painter(&picture);
            painter.drawPixmap(windowconventions::centredGeometry(window->rect(), dialog->size()).topLeft(),
                               dialog->grab());
            painter.end();
            dialog->hide();
            delete dialog;
        }
        const QString path = output.filePath(QString::fromLatin1(shot.file));
        if (!picture.save(path, "PNG")) {
            std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
            ++failures;
        }
        // Hidden, not closed: closing the main window would ask whether to leave.
        window->hide();
        delete window;
    }
    return failures ? 1 : 0;
}
