/*
 * Checks three notice dialogs that makeDialog builds from a Kind. It compares their child widgets
 * against WidgetRow tables through checkForm and tests their window setup and which header widgets
 * each mode shows. It also tests how setNotifyText treats empty and markup text, and what result
 * each button gives when a dialog is run. A single 700 x 450 main window is created once for the
 * whole case. Every dialog is parented to it, and the expected positions centre each dialog over
 * it.
 */
#include "dialogtesting.h"
#include "direxistdialog.h"
#include "direxistdialogex.h"
#include "processexistdialogex.h"
#include "testsupport.h"

#include <QPushButton>
#include <QtTest>

#include <functional>

using namespace dialogtesting;

namespace {

// Selects which dialog class makeDialog builds; registered as a meta-type below so it can be a
// data column.
enum Kind { General, FolderExists, ProductRunning };

// Returns a new dialog of the chosen class, parented to parent, with mode passed to its
// constructor; the final nullptr is reached only for a value outside the enum.
QDialog *makeDialog(Kind kind, QWidget *parent, int mode)
{
    switch (kind) {
    case General:
        return new direxistdialog(parent, mode);
    case FolderExists:
        return new direxistdialogex(parent, mode);
    case ProductRunning:
        return new processexistdialogex(parent, mode);
    }
    return nullptr;
}

// The text lbNotify shows before any setNotifyText call. The form tables and the empty-text rows
// of notifyText compare against it.
const QString kPlaceholder = QStringLiteral("文件夹：，已存在，您想继续安装吗？");

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestNoticeDialogs : public QObject
{
    Q_OBJECT

    QWidget *mainWindow = nullptr;

    void addKinds()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("direxistdialog") << General;
        QTest::newRow("direxistdialogex") << FolderExists;
        QTest::newRow("processexistdialogex") << ProductRunning;
    }

private slots:
    void initTestCase()
    {
        // Placed at (0,0) with a fixed 700 x 450 geometry, so each expected dialog position is a
        // fixed offset from its top-left.
        mainWindow = new QWidget;
        mainWindow->setGeometry(0, 0, 700, 450);
        mainWindow->show();
    }

    // Dialogs still parented to the main window are deleted with it.
    void cleanupTestCase() { delete mainWindow; }

    // Each row gives the form's object name, fixed size, expected top offset and child table. Each
    // table entry holds object name, class, parent object name, geometry, style, text and a last
    // integer. The top offset is (450 - height) / 2: 101 for 248, 79 for 292, 89 for 272. The left
    // offset 150 is (700 - 400) / 2.
    void forms_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("top");
        QTest::addColumn<QVector<WidgetRow>>("rows");
        const QString close;
        QTest::newRow("direxistdialog") << General << QStringLiteral("direxistdialogue") << QSize(400, 248) << 101
            << QVector<WidgetRow>{
                   {"btnCancel", "QPushButton", "direxistdialogue", QRect(210, 190, 173, 40), kCancel, QStringLiteral("取消"), 12},
                   {"lbNotify", "QLabel", "direxistdialogue", QRect(60, 90, 281, 71), kGreyText, kPlaceholder, -1},
                   {"btnOK", "QPushButton", "direxistdialogue", QRect(20, 190, 173, 40), kOk, QStringLiteral("确认"), 12},
                   {"title", "QLabel", "direxistdialogue", QRect(150, 50, 100, 20), kHead, QStringLiteral("温馨提示"), -1},
                   {"widget", "QWidget", "direxistdialogue", QRect(0, 0, 400, 248), kToast, QString(), -1},
                   {"headtitle", "QLabel", "widget", QRect(15, 10, 141, 20), kHeadRow, QStringLiteral("安装路径提示"), -1},
                   {"btnClose", "QPushButton", "widget", QRect(362, 5, 32, 32), kClose, QString(), -1},
                   {"headlogo", "QLabel", "direxistdialogue", QRect(180, 40, 40, 40), QString(), QString(), -1},
               };
        QTest::newRow("direxistdialogex") << FolderExists << QStringLiteral("direxistdialoguex") << QSize(400, 292) << 79
            << QVector<WidgetRow>{
                   {"btnCancel", "QPushButton", "direxistdialoguex", QRect(210, 230, 173, 40), kCancel, QStringLiteral("取消"), 12},
                   {"lbNotify", "QLabel", "direxistdialoguex", QRect(100, 130, 281, 71), kListText,
                    QStringLiteral("1、覆盖当前文件夹内同名文件 \n2、卸载时删除文件夹内所有文件"), -1},
                   {"btnOK", "QPushButton", "direxistdialoguex", QRect(20, 230, 173, 40), kOk, QStringLiteral("继续"), 12},
                   {"title", "QLabel", "direxistdialoguex", QRect(54, 100, 300, 20), kHead,
                    QStringLiteral("当前安装路径文件夹已存在，继续安装会："), -1},
                   {"widget", "QWidget", "direxistdialoguex", QRect(0, 0, 400, 292), kToast, QString(), -1},
                   {"headtitle", "QLabel", "widget", QRect(15, 10, 141, 20), kHeadRow, QStringLiteral("安装路径提示"), -1},
                   {"btnClose", "QPushButton", "widget", QRect(362, 5, 32, 32), kClose, QString(), -1},
                   {"headlogo", "QLabel", "direxistdialoguex", QRect(180, 40, 40, 40), QString(), QString(), -1},
               };
        // The lbNotify entry of this row starts at x 606, past the 400-pixel dialog width; the
        // looks test depends on that position.
        QTest::newRow("processexistdialogex") << ProductRunning << QStringLiteral("processexistdialogue") << QSize(400, 272) << 89
            << QVector<WidgetRow>{
                   {"btnCancel", "QPushButton", "processexistdialogue", QRect(210, 210, 173, 40), kCancel, QStringLiteral("取消"), 12},
                   {"lbNotify", "QLabel", "processexistdialogue", QRect(606, 90, 281, 71), kGreyText, kPlaceholder, -1},
                   {"btnOK", "QPushButton", "processexistdialogue", QRect(20, 210, 173, 40), kOk, QStringLiteral("确认"), 12},
                   {"title", "QLabel", "processexistdialogue", QRect(59, 110, 291, 51), kHead,
                    QStringLiteral("朔岚加速器已经在运行，是否强制关闭后\n继续安装？"), -1},
                   {"widget", "QWidget", "processexistdialogue", QRect(0, 0, 400, 272), kToast, QString(), -1},
                   {"headtitle", "QLabel", "widget", QRect(15, 10, 141, 20), kHeadRow, QStringLiteral("安装过程提示"), -1},
                   {"btnClose", "QPushButton", "widget", QRect(362, 5, 32, 32), kClose, QString(), -1},
                   {"headlogo", "QLabel", "processexistdialogue", QRect(180, 40, 40, 40), QString(), QString(), -1},
               };
    }

    void forms()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, form);
        QFETCH(QSize, size);
        QFETCH(int, top);
        QFETCH(QVector<WidgetRow>, rows);
        // Mode 0 for every kind; the dialog is never shown here, and the scoped pointer deletes it
        // at the end of the test.
        QScopedPointer<QDialog> dialog(makeDialog(kind, mainWindow, 0));
        QCOMPARE(dialog->objectName(), form);
        // The superclass being QDialog itself means each dialog class derives directly from
        // QDialog.
        QCOMPARE(dialog->metaObject()->superClass(), &QDialog::staticMetaObject);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(dialog->styleSheet(), kDialog);
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        QVERIFY(!dialog->testAttribute(Qt::WA_SetWindowIcon));
        checkForm(dialog.data(), rows);

        auto *notify = child<QLabel>(dialog.data(), "lbNotify");
        QCOMPARE(notify->textFormat(), Qt::PlainText);
        QVERIFY(notify->wordWrap());
        // Only the FolderExists label is checked for left alignment, margin, indent and font
        // flags; the other two are only checked for centring.
        if (kind == FolderExists) {
            QCOMPARE(notify->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
            QCOMPARE(notify->margin(), 0);
            QCOMPARE(notify->indent(), -1);
            QVERIFY(!notify->font().underline());
            QVERIFY(notify->font().kerning());
        } else {
            QCOMPARE(notify->alignment(), Qt::AlignCenter);
        }
        QCOMPARE(child<QLabel>(dialog.data(), "title")->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QLabel>(dialog.data(), "headtitle")->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        auto *logo = child<QLabel>(dialog.data(), "headlogo");
        QVERIFY(logo->hasScaledContents());
        // The logo pixmap is 120 x 120 while the table gives the label 40 x 40, so scaled contents
        // draws it shrunk.
        QCOMPARE(logo->pixmap(Qt::ReturnByValue).size(), QSize(120, 120));
        QVERIFY(child<QWidget>(dialog.data(), "btnClose")->hasMouseTracking());
        QVERIFY(!child<QPushButton>(dialog.data(), "btnOK")->isDefault());
        // headtitle and btnClose are absent from this list; the table gives widget, not the
        // dialog, as their parent.
        QCOMPARE(stackingOrder(dialog.data()),
                 QStringList({"widget", "btnCancel", "lbNotify", "btnOK", "title", "headlogo"}));

        // Frameless, translucent, fixed and centred over the 700 x 450 main window.
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
        // Equal minimum and maximum sizes make the dialog fixed-size.
        QCOMPARE(dialog->minimumSize(), size);
        QCOMPARE(dialog->maximumSize(), size);
        // For General this is (0,0) + (150,101) with size 400 x 248, i.e. QRect(150, 101, 400,
        // 248), centred in the 700 x 450 window.
        QCOMPARE(dialog->geometry(), QRect(mainWindow->geometry().topLeft() + QPoint(150, top), size));

        // Only the close button keeps the keyboard focus; nothing scales the fonts here.
        QCOMPARE(child<QWidget>(dialog.data(), "btnOK")->focusPolicy(), Qt::NoFocus);
        QCOMPARE(child<QWidget>(dialog.data(), "btnCancel")->focusPolicy(), Qt::NoFocus);
        QCOMPARE(child<QWidget>(dialog.data(), "btnClose")->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(child<QWidget>(dialog.data(), "btnOK")->font().pixelSize(), 16);
    }

    // header says whether headtitle, headlogo and btnClose are shown. General shows them only in
    // mode 1; the other two show them in every mode listed.
    void looks_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("header");
        QTest::newRow("direxistdialog mode 0") << General << 0 << false;
        QTest::newRow("direxistdialog mode 1") << General << 1 << true;
        QTest::newRow("direxistdialog mode 2") << General << 2 << false;
        QTest::newRow("direxistdialogex mode 1") << FolderExists << 1 << true;
        QTest::newRow("direxistdialogex mode 0") << FolderExists << 0 << true;
        QTest::newRow("processexistdialogex mode 0") << ProductRunning << 0 << true;
        QTest::newRow("processexistdialogex mode 1") << ProductRunning << 1 << true;
    }

    void looks()
    {
        QFETCH(Kind, kind);
        QFETCH(int, mode);
        QFETCH(bool, header);
        QScopedPointer<QDialog> dialog(makeDialog(kind, mainWindow, mode));
        // Visibility is checked only after showing and exposure; before the dialog is shown, every
        // child reports not visible.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        for (const char *name : {"headtitle", "headlogo", "btnClose"})
            QCOMPARE(child<QWidget>(dialog.data(), name)->isVisible(), header);
        // Only the general notice trades its heading for the header row.
        QCOMPARE(child<QWidget>(dialog.data(), "title")->isVisible(), kind != General || !header);
        for (const char *name : {"btnOK", "btnCancel", "widget"})
            QVERIFY(child<QWidget>(dialog.data(), name)->isVisible());
        // The running-product dialog's label lies right of the dialog, out of sight.
        auto *notify = child<QWidget>(dialog.data(), "lbNotify");
        // For ProductRunning the rect is (0, 0, 400, 272) and lbNotify starts at x 606, so they do
        // not intersect and the expected value is false.
        QCOMPARE(dialog->rect().intersects(notify->geometry()), kind != ProductRunning);
    }

    // Texts are applied in order. An empty text leaves whatever is shown, the placeholder or an
    // earlier text. Markup is shown literally because forms checks that lbNotify uses
    // Qt::PlainText.
    void notifyText_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << QStringList{QStringLiteral("安装路径不能为桌面")} << QStringLiteral("安装路径不能为桌面");
        QTest::newRow("empty keeps the placeholder") << QStringList{QString()} << kPlaceholder;
        QTest::newRow("empty keeps the last text")
            << QStringList{QStringLiteral("第一条"), QString()} << QStringLiteral("第一条");
        QTest::newRow("markup stays plain") << QStringList{QStringLiteral("<b>/opt</b>")} << QStringLiteral("<b>/opt</b>");
    }

    void notifyText()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, shown);
        QScopedPointer<direxistdialog> dialog(new direxistdialog(mainWindow, 0));
        for (const QString &text : texts)
            dialog->setNotifyText(text);
        QCOMPARE(child<QLabel>(dialog.data(), "lbNotify")->text(), shown);
    }

    // Each kind runs in a mode where looks expects the header shown: OK gives 1, Cancel and close
    // give 0. The extra General mode 0 rows have no close case, since looks expects btnClose
    // hidden in that mode.
    void results_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("expected");
        for (Kind kind : {General, FolderExists, ProductRunning}) {
            const int mode = kind == General ? 1 : kind == FolderExists ? 1 : 0;
            const QByteArray name = kind == General ? "direxistdialog " : kind == FolderExists ? "direxistdialogex " : "processexistdialogex ";
            QTest::newRow(name + "OK") << kind << mode << QByteArray("btnOK") << 1;
            QTest::newRow(name + "cancel") << kind << mode << QByteArray("btnCancel") << 0;
            QTest::newRow(name + "close") << kind << mode << QByteArray("btnClose") << 0;
        }
        QTest::newRow("direxistdialog mode 0 OK") << General << 0 << QByteArray("btnOK") << 1;
        QTest::newRow("direxistdialog mode 0 cancel") << General << 0 << QByteArray("btnCancel") << 0;
    }

    void results()
    {
        QFETCH(Kind, kind);
        QFETCH(int, mode);
        QFETCH(QByteArray, button);
        QFETCH(int, expected);
        // The dialog has WA_DeleteOnClose, so a QPointer is used: it becomes null when the dialog
        // deletes itself, which the last check verifies, whereas an owning pointer would delete it
        // a second time.
        QPointer<QDialog> dialog = makeDialog(kind, mainWindow, mode);
        // qobject_cast yields null for the other two kinds, so only the General dialog gets a
        // notify text before it runs.
        if (auto *general = qobject_cast<direxistdialog *>(dialog))
            general->setNotifyText(QStringLiteral("安装路径：/opt/TarVix_Acc"));
        // expected is the run's result: 1 is QDialog::Accepted and 0 is QDialog::Rejected.
        QCOMPARE(execAndClick(dialog, button.constData()), expected);
        QVERIFY(dialog.isNull());
    }
};

TARVIX_TEST_MAIN(TestNoticeDialogs)
#include "tst_noticedialogs.moc"
