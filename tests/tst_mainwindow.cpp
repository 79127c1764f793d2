// The main window: its form widget by widget with the style sheets byte for byte, the
// window that the constructor makes of it, the slot table, the page and panel slots, the
// drag areas and the paint-time size guard.
#include "cframelesswindow.h"
#include "helppages.h"
#include "installerinfo.h"
#include "mainwindow.h"
#include "systemmoves.h"
#include "ui_mainwindow.h"

#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtTest>

namespace {

// Expected style sheets, compared with QCOMPARE against styleSheet(), so every tab, newline, space
// and trailing semicolon must match the form exactly. Several are shared: kInstall by both large
// buttons, kRowLink by the three agreement links and kText12 by three labels.
const QString kTitle = QStringLiteral("color:#FFFFFF;\nfont-size:16px;");
// A tab height of 0 and a borderless, transparent pane let each page fill the tab widget with no
// visible tabs.
const QString kTabs = QStringLiteral("QTabBar::tab{\n\theight: 0px;\n}\n\nQTabWidget::pane {\n\tborder: 0px;\n\tbackground: transparent; \n}");
const QString kPage1 = QStringLiteral("QWidget#page1{\n\tborder-image: url(:/res/images/background1.png);\n}");
const QString kPage2 = QStringLiteral("QWidget#page2{\n\tborder-image: url(:/res/images/background2.png);\n}");
const QString kPage3 = QStringLiteral("QWidget#page3{\n\tborder-image: url(:/res/images/background3.png);\n}");
const QString kCustom = QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: #FFFFFF;\n\tfont-size:14px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: #AAAAAA;\n}");
const QString kText12 = QStringLiteral("color:#FFFFFF;\nfont-size:12px;");
// The unchecked and checked indicators both come from one image, picked by border-image offsets of
// 28 pixels from the bottom or from the top.
const QString kCheck = QStringLiteral("QCheckBox::indicator:unchecked  {\nborder-image: url(:/res/images/cb_check.png) 0 0 28 0;\n}\n\nQCheckBox::indicator:checked {\nborder-image: url(:/res/images/cb_check.png) 28 0 0 0;\n};\n");
const QString kRowLink = QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n\tfont-size:12px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}");
const QString kReturn = QStringLiteral("QPushButton{\t\n\tborder-image:url(:/res/images/return_normal.png);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\t\tborder-image:url(:/res/images/return_hover.png);\n}");
const QString kPath = QStringLiteral("QLineEdit{ \nbackground-color: #141414;\ncolor: #999999;\n\nborder-radius: 4px;\n border: 1px solid #4D4D4D;\npadding-left: 8px;\npadding-right: 58px;\n}\nQLineEdit::hover {\ncolor: #FFFFFF;\n\n};");
const QString kFolder = QStringLiteral("QPushButton{\t\n\tborder-image:url(:/res/images/folder_normal.png);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\t\tborder-image:url(:/res/images/folder_hover.png);\n}");
const QString kInstall = QStringLiteral("QPushButton{\t\n\tcolor: rgb(255, 255, 255);\n\tborder-image:url(:/res/images/install_normal.png);\n\tfont-size:16px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\t\tborder-image:url(:/res/images/install_hover.png);\n}");
const QString kLogo = QStringLiteral("border-image: url(:/res/images/tx_logo.png);");
const QString kPercent = QStringLiteral("color:#B2B2B2;\nfont-size:14px;");
const QString kBar = QStringLiteral("QProgressBar{\n\tborder-radius: 3px;\n\tbackground-color: #333333;\n}\n\nQProgressBar::chunk\n{\n\tborder-radius:3px;\t\n\tbackground-color: rgb(3, 203, 142);\n}");
const QString kHelpHidden = QStringLiteral("QPushButton{\t\n\ttext-decoration: underline;\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}");
const QString kHeadline = QStringLiteral("color:#FFFFFF;\nfont-size:34px;\nfont-weight:bold;");
const QString kText18 = QStringLiteral("color:#FFFFFF;\nfont-size:18px;");
const QString kStatus = QStringLiteral("color:#E0E0E0;\nfont-size:16px;");
// Differs from kHelpHidden only by its leading newline and its 12px font size, so the two help
// buttons cannot share one constant.
const QString kHelp = QStringLiteral("\nQPushButton{\t\n\ttext-decoration: underline;\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n\tfont-size:12px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}");
const QString kClose = QStringLiteral("QPushButton{\t\n\tborder-image:url(:/res/images/close_normal.png);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tborder-image:url(:/res/images/close_hover.png);\n}");
const QString kMin = QStringLiteral("QPushButton{\t\n\tborder-image:url(:/res/images/min_normal.png);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tborder-image:url(:/res/images/min_hover.png);\n}");
// A black fill with alpha 128 of 255, half covering whatever lies beneath the mask.
const QString kMask = QStringLiteral("background-color:rgba(0,0,0,128);");

// One row of the form: what the widget is, where it sits and what it shows. A page has no
// geometry of its own; its parent is named "tabWidget#N" for the tab widget's page N.
struct FormRow
{
    // Matched against objectName(), and used by later rows as the name of their parent.
    const char *object;
    // Compared with metaObject()->className(), so a subclass of the named Qt class would not match
    // the row.
    const char *className;
    // For example "page1" for a widget placed directly on page1, or "tabWidgetCustomInstl#1" for
    // the second page of the lower panel.
    QString parent;
    // A null QRect skips the geometry check; pages take their geometry from the tab widget that
    // holds them.
    QRect geometry;
    // A null sheet still compares equal to an empty styleSheet(), because QString treats null and
    // empty strings as equal.
    QString styleSheet;
    int fontSize; // -1: no "fontSize" property
    QString text; // null: the widget has no text to compare
};

// Builds the expected form, one row per member, in the same order as formMembers, so that a row's
// index picks its widget.
QList<FormRow> formRows()
{
    // The null string marks a text that is not compared. The non-null empty string demands that
    // the widget's text really is empty, as for the check boxes and the icon-only buttons.
    const QString none;
    const QRect page;
    const QString empty = QStringLiteral("");
    return {
        {"centralwidget", "QWidget", QStringLiteral("MainWindow"), page, none, -1, none},
        {"title", "QLabel", QStringLiteral("centralwidget"), QRect(20, 12, 120, 20), kTitle, -1, QStringLiteral("朔岚加速器")},
        {"tabWidget", "QTabWidget", QStringLiteral("centralwidget"), QRect(0, 0, 700, 450), kTabs, -1, none},
        {"page1", "QWidget", QStringLiteral("tabWidget#0"), page, kPage1, -1, none},
        {"tabWidgetCustomInstl", "QTabWidget", QStringLiteral("page1"), QRect(0, 310, 700, 140), none, -1, none},
        {"instl", "QWidget", QStringLiteral("tabWidgetCustomInstl#0"), page, none, -1, none},
        {"btnCheckCustomInstl", "QPushButton", QStringLiteral("instl"), QRect(608, 94, 75, 20), kCustom, 11, QStringLiteral("自定义安装")},
        {"startuptText", "QLabel", QStringLiteral("instl"), QRect(402, 86, 101, 36), kText12, -1, QStringLiteral("开机自启动")},
        {"checkStartUp", "QCheckBox", QStringLiteral("instl"), QRect(382, 97, 16, 16), kCheck, -1, empty},
        {"btnChildrenAdreement", "QPushButton", QStringLiteral("instl"), QRect(230, 86, 140, 36), kRowLink, 9, QStringLiteral("《儿童保护及监护人须知》")},
        {"agreementText_3", "QLabel", QStringLiteral("instl"), QRect(212, 86, 101, 36), kText12, -1, QStringLiteral("及")},
        {"btnPrivacyAgreement", "QPushButton", QStringLiteral("instl"), QRect(138, 86, 70, 36), kRowLink, 9, QStringLiteral("《隐私协议》")},
        {"agreementText", "QLabel", QStringLiteral("instl"), QRect(42, 86, 101, 36), kText12, -1, QStringLiteral("同意")},
        {"checkBoxAgreement", "QCheckBox", QStringLiteral("instl"), QRect(22, 97, 16, 16), kCheck, -1, empty},
        {"btnUserAgreement", "QPushButton", QStringLiteral("instl"), QRect(70, 86, 70, 36), kRowLink, 9, QStringLiteral("《用户协议》")},
        {"customInstl", "QWidget", QStringLiteral("tabWidgetCustomInstl#1"), page, none, -1, none},
        {"btnCancel", "QPushButton", QStringLiteral("customInstl"), QRect(622, 84, 58, 36), kReturn, 12, empty},
        {"instlPath", "QLineEdit", QStringLiteral("customInstl"), QRect(20, 84, 591, 36), kPath, 10, empty},
        {"btnBrowse", "QPushButton", QStringLiteral("customInstl"), QRect(553, 85, 58, 34), kFolder, 10, empty},
        {"btnInstl", "QPushButton", QStringLiteral("page1"), QRect(260, 279, 180, 50), kInstall, 12, QStringLiteral("立即安装")},
        {"lbTarvixLogo", "QLabel", QStringLiteral("page1"), QRect(297, 116, 106, 106), kLogo, -1, empty},
        {"page2", "QWidget", QStringLiteral("tabWidget#1"), page, kPage2, -1, none},
        {"labCarousel", "QLabel", QStringLiteral("page2"), QRect(0, 0, 670, 295), none, -1, empty},
        {"labProgressNotify", "QLabel", QStringLiteral("page2"), QRect(548, 370, 100, 20), kPercent, -1, QStringLiteral("0%")},
        {"progressBarInstl", "QProgressBar", QStringLiteral("page2"), QRect(51, 400, 598, 7), kBar, -1, none},
        {"btnInstlingHelp", "QPushButton", QStringLiteral("page2"), QRect(434, 538, 154, 30), kHelpHidden, 10, QStringLiteral("安装遇到问题？点我反馈")},
        {"lpBornSpeed", "QLabel", QStringLiteral("page2"), QRect(81, 167, 251, 41), kHeadline, -1, QStringLiteral("为速度而生")},
        {"lbSixPort", "QLabel", QStringLiteral("page2"), QRect(81, 218, 341, 31), kText18, -1, QStringLiteral("六端通用  畅享电竞级硬件加速体验")},
        {"labProgressNotify_2", "QLabel", QStringLiteral("page2"), QRect(51, 370, 181, 20), kStatus, -1, QStringLiteral("正在安装中，请稍等...")},
        {"btnInstlingHelpNew", "QPushButton", QStringLiteral("page2"), QRect(460, 365, 154, 30), kHelp, 10, QStringLiteral("安装遇到问题？点我反馈")},
        {"page3", "QWidget", QStringLiteral("tabWidget#2"), page, kPage3, -1, none},
        {"btnInstlFinished", "QPushButton", QStringLiteral("page3"), QRect(260, 280, 180, 50), kInstall, 12, QStringLiteral("立即体验")},
        {"lpBornSpeed_2", "QLabel", QStringLiteral("page3"), QRect(220, 160, 251, 41), kHeadline, -1, QStringLiteral("安装完成")},
        {"btnClose", "QPushButton", QStringLiteral("centralwidget"), QRect(650, 8, 32, 32), kClose, -1, empty},
        {"btnMinimize", "QPushButton", QStringLiteral("centralwidget"), QRect(610, 8, 32, 32), kMin, -1, empty},
        {"mask", "QWidget", QStringLiteral("centralwidget"), QRect(0, 0, 700, 450), kMask, -1, none},
    };
}

// The form's members in the order of the form structure.
QList<QWidget *> formMembers(const Ui_MainWindow &ui)
{
    // Must list the same widgets in the same order as formRows. formWidgets checks that the counts
    // agree, but swapping two entries shows up only as wrong names in both rows.
    return {ui.centralwidget, ui.title, ui.tabWidget, ui.page1, ui.tabWidgetCustomInstl, ui.instl,
            ui.btnCheckCustomInstl, ui.startuptText, ui.checkStartUp, ui.btnChildrenAdreement,
            ui.agreementText_3, ui.btnPrivacyAgreement, ui.agreementText, ui.checkBoxAgreement,
            ui.btnUserAgreement, ui.customInstl, ui.btnCancel, ui.instlPath, ui.btnBrowse, ui.btnInstl,
            ui.lbTarvixLogo, ui.page2, ui.labCarousel, ui.labProgressNotify, ui.progressBarInstl,
            ui.btnInstlingHelp, ui.lpBornSpeed, ui.lbSixPort, ui.labProgressNotify_2,
            ui.btnInstlingHelpNew, ui.page3, ui.btnInstlFinished, ui.lpBornSpeed_2, ui.btnClose,
            ui.btnMinimize, ui.mask};
}

// Where a widget hangs: its parent's name, or "tabWidget#N" for a tab widget's page N.
QString parentOf(QWidget *widget)
{
    // A tab widget keeps its pages in an inner stacked widget, so a page's direct parent is that
    // stack and the tab widget is its grandparent. For example page1 → stack → tabWidget, indexOf
    // gives 0, and the result is "tabWidget#0".
    QWidget *parent = widget->parentWidget();
    if (parent && parent->parentWidget()) {
        // tabWidgetCustomInstl sits on page1, whose parent is a stack rather than a tab widget, so
        // the cast fails and its result is "page1".
        if (auto *tabs = qobject_cast<QTabWidget *>(parent->parentWidget())) {
            const int index = tabs->indexOf(widget);
            // indexOf returns -1 for anything that is not a page of that tab widget, which then
            // falls through to the plain parent name.
            if (index >= 0)
                return tabs->objectName() + QLatin1Char('#') + QString::number(index);
        }
    }
    return parent ? parent->objectName() : QStringLiteral("<none>");
}

// The casts are tried in order, and QCheckBox is a QAbstractButton, so check boxes return their
// button text. Pages, the mask and the progress bar get a null string, which is why their rows
// carry a null text.
QString textOf(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    return QString();
}

// A bare host for the form, with the one slot that the form connects explicitly, counting
// its calls.
class FormHost : public QMainWindow
{
    Q_OBJECT

public:
    // The indices passed to the slot, one entry per call, in call order.
    QList<int> pageSlotCalls;

private slots:
    // The name follows the on_<object>_<signal> pattern that setupUi's connectSlotsByName looks
    // for, on top of the explicit connection. Together they give the pair of calls per change that
    // formRunsThePageSlotTwicePerChange expects.
    void on_tabWidget_currentChanged(int index) { pageSlotCalls << index; }
};

// Shows the window on the page, under the mask or not; false when it was never exposed.
bool showOnPage(MainWindow &window, int page, bool masked)
{
    // Page and mask are set only after exposure, so the window has a native handle for the hit
    // tests and presses that follow. Both lookups assume the form's object names.
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(page);
    window.findChild<QWidget *>(QStringLiteral("mask"))->setVisible(masked);
    return true;
}

// Clicks the named button of each modal dialog that comes up while it lives, from inside the
// dialog's run, and records the dialog's class.
class DialogClicker
{
public:
    // The polling timer runs on the thread's event loop, so its timeout also fires inside the
    // nested loop of a dialog's exec(), while the click that opened the dialog has not yet
    // returned.
    explicit DialogClicker(const char *button)
    {
        // button is kept as a raw pointer, so the caller's string must outlive the clicker. The
        // timer is a member, so destroying the clicker ends the polling.
        QObject::connect(&timer, &QTimer::timeout, [this, button] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // Ticks with no modal dialog up do nothing, which lets the clicker be made before the
            // dialog appears.
            if (!dialog)
                return;
            answered << QString::fromLatin1(dialog->metaObject()->className());
            auto *target = dialog->findChild<QPushButton *>(QString::fromLatin1(button));
            if (target)
                QTest::mouseClick(target, Qt::LeftButton);
            else
                dialog->done(-1);
        });
        // With 10 ms between polls, a dialog is answered within roughly one interval of its
        // appearing.
        timer.start(10);
    }

    // The class names of the dialogs found, one entry per tick that saw a modal dialog.
    QStringList answered;

private:
    QTimer timer;
};

// Takes the URLs that the window hands to the desktop; no browser ever starts.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // The URLs in the order they were handed over.
    QList<QUrl> urls;

public slots:
    // The slot must take a const QUrl &, because setUrlHandler has it called by its name, "open",
    // with the URL.
    void open(const QUrl &url) { urls << url; }
};

} // namespace

// QtTest runs these slots in the order declared here, pairing each _data function with the test of
// the same name.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void formWidgets_data();
    void formWidgets();
    void formFurtherProperties_data();
    void formFurtherProperties();
    void formStateAfterSetup();
    void formRunsThePageSlotTwicePerChange();

    // Kept as the first case that builds a MainWindow, because the paint guard it inspects is
    // static and would carry state from any earlier window.
    void paintGuardKeepsTheWindowSize();
    void windowAfterConstruction();
    void fontSizesFollowTheWindowDpi();
    void slotTable();
    void pageSlotShowsWindowButtons();
    void lowerPanelSwitch();
    void dragAreas_data();
    void dragAreas();
    void closeButtonAsksFirst_data();
    void closeButtonAsksFirst();
    void minimiseButton();
    void agreementLinks_data();
    void agreementLinks();
};

void tst_MainWindow::formWidgets_data()
{
    // Only the index travels through the data table; the test rebuilds the row from formRows, so
    // FormRow needs no metatype.
    QTest::addColumn<int>("index");
    const QList<FormRow> rows = formRows();
    for (int i = 0; i < rows.size(); ++i)
        QTest::newRow(rows[i].object) << i;
}

void tst_MainWindow::formWidgets()
{
    QFETCH(int, index);
    const FormRow row = formRows().at(index);
    // A FormHost rather than a MainWindow, so the form is seen as setupUi leaves it, before any
    // constructor changes it.
    FormHost host;
    Ui_MainWindow ui;
    ui.setupUi(&host);
    const QList<QWidget *> members = formMembers(ui);
    // Guards the index-based pairing of rows with members.
    QCOMPARE(members.size(), formRows().size());

    QWidget *widget = members.at(index);
    QCOMPARE(widget->objectName(), QString::fromLatin1(row.object));
    QCOMPARE(widget->metaObject()->className(), row.className);
    QCOMPARE(parentOf(widget), row.parent);
    if (!row.geometry.isNull())
        QCOMPARE(widget->geometry(), row.geometry);
    QCOMPARE(widget->styleSheet(), row.styleSheet);
    // "fontSize" is a dynamic property set by the form; a widget without it gives an invalid
    // QVariant.
    const QVariant fontSize = widget->property("fontSize");
    if (row.fontSize < 0) {
        QVERIFY(!fontSize.isValid());
    } else {
        // Requires unsigned int exactly, so a signed int property holding the same number fails;
        // btnInstl, for example, holds 12u.
        QCOMPARE(fontSize.userType(), int(QMetaType::UInt));
        QCOMPARE(fontSize.toUInt(), uint(row.fontSize));
    }
    if (!row.text.isNull())
        QCOMPARE(textOf(widget), row.text);
}

void tst_MainWindow::formFurtherProperties_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // Each row's tag joins the object and property names, such as "instlPath maxLength".
    const auto row = [](const char *object, const char *property, const QVariant &expected) {
        QTest::addRow("%s %s", object, property)
            << QString::fromLatin1(object) << QByteArray(property) << expected;
    };
    // Enumeration and flag values are stored here as plain int; formFurtherProperties converts the
    // value it reads to match.
    row("startuptText", "frameShadow", int(QFrame::Sunken));
    row("startuptText", "wordWrap", true);
    row("checkStartUp", "iconSize", QSize(14, 14));
    row("checkStartUp", "checkable", true);
    row("agreementText_3", "textFormat", int(Qt::AutoText));
    row("agreementText_3", "wordWrap", true);
    row("agreementText", "textFormat", int(Qt::AutoText));
    row("agreementText", "wordWrap", true);
    row("checkBoxAgreement", "focusPolicy", int(Qt::NoFocus));
    row("checkBoxAgreement", "mouseTracking", false);
    row("checkBoxAgreement", "autoFillBackground", false);
    row("instlPath", "maxLength", 259);
    row("instlPath", "frame", false);
    row("labCarousel", "scaledContents", true);
    row("labProgressNotify", "alignment", int(Qt::AlignRight | Qt::AlignVCenter));
    row("progressBarInstl", "textVisible", false);
    row("lpBornSpeed_2", "alignment", int(Qt::AlignCenter));
    row("btnClose", "mouseTracking", true);
    row("btnMinimize", "mouseTracking", true);
}

void tst_MainWindow::formFurtherProperties()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    FormHost host;
    Ui_MainWindow ui;
    ui.setupUi(&host);
    QWidget *widget = host.findChild<QWidget *>(object);
    QVERIFY(widget);
    QVariant value = widget->property(property.constData());
    QVERIFY(value.isValid());
    // Enumerations and flags come back as their own types; compare their numbers.
    if (expected.userType() == QMetaType::Int && value.userType() != QMetaType::Int)
        value = QVariant(value.toInt());
    QCOMPARE(value, expected);
}

void tst_MainWindow::formStateAfterSetup()
{
    FormHost host;
    Ui_MainWindow ui;
    ui.setupUi(&host);

    // The form alone gives the host its object name and size but no title; windowAfterConstruction
    // checks the title that MainWindow sets.
    QCOMPARE(host.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(host.size(), QSize(700, 450));
    QVERIFY(host.windowTitle().isEmpty());
    const QList<QSize> iconSizes = host.windowIcon().availableSizes();
    // The icon must offer all three sizes, and a failure message names the missing width.
    for (const QSize &size : {QSize(16, 16), QSize(32, 32), QSize(48, 48)})
        QVERIFY2(iconSizes.contains(size), qPrintable(QString::number(size.width())));
    QCOMPARE(host.centralWidget(), ui.centralwidget);

    QVERIFY(ui.checkStartUp->isChecked());
    QVERIFY(!ui.checkBoxAgreement->isChecked());
    QCOMPARE(ui.progressBarInstl->value(), 0);
    // The form leaves the mask showing; the MainWindow constructor hides it, as
    // windowAfterConstruction checks.
    QVERIFY(!ui.mask->isHidden());
    QCOMPARE(ui.tabWidget->currentIndex(), 0);
    QCOMPARE(ui.tabWidgetCustomInstl->currentIndex(), 0);
    QCOMPARE(ui.tabWidget->count(), 3);
    QCOMPARE(ui.tabWidgetCustomInstl->count(), 2);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ui.tabWidget->tabText(i), QString());

    // The form's own 8 points differ from the edit's fontSize of 10, which
    // fontSizesFollowTheWindowDpi finds scaled after construction.
    QCOMPARE(ui.instlPath->font().pointSize(), 8);
    QCOMPARE(ui.btnInstl->font().family(), QStringLiteral("微软雅黑"));
    QVERIFY(ui.lpBornSpeed->font().bold());
    // 75 is the weight that QFont reports for bold in the API used here.
    QCOMPARE(ui.lpBornSpeed->font().weight(), 75);
    QVERIFY(ui.lpBornSpeed_2->font().bold());
    QVERIFY(ui.labCarousel->pixmap(Qt::ReturnByValue).isNull());

    // The help button of the installing page lies wholly below the 450-pixel page.
    QVERIFY(ui.btnInstlingHelp->geometry().top() >= 450);

    // Stacking among the central widget's children, bottom first: the title and the window
    // buttons above the pages, the mask above everything.
    QStringList stacking;
    // children() lists siblings in stacking order, and raise() moves a widget to the end, so this
    // list shows the order the form leaves, bottom first.
    for (QObject *child : ui.centralwidget->children()) {
        // Only widget children take part in stacking.
        if (child->isWidgetType())
            stacking << child->objectName();
    }
    QCOMPARE(stacking, (QStringList{QStringLiteral("tabWidget"), QStringLiteral("title"),
                                    QStringLiteral("btnClose"), QStringLiteral("btnMinimize"),
                                    QStringLiteral("mask")}));
}

void tst_MainWindow::formRunsThePageSlotTwicePerChange()
{
    FormHost host;
    Ui_MainWindow ui;
    ui.setupUi(&host);
    // Setting up the form records no call.
    QVERIFY(host.pageSlotCalls.isEmpty());
    ui.tabWidget->setCurrentIndex(1);
    // Each change reaches the slot twice with the same index: switching to 1 gives {1, 1}, then
    // switching to 2 appends {2, 2}.
    QCOMPARE(host.pageSlotCalls, (QList<int>{1, 1}));
    ui.tabWidget->setCurrentIndex(2);
    QCOMPARE(host.pageSlotCalls, (QList<int>{1, 1, 2, 2}));
}

// The class's paint guard is shared by every main window of the process: this case runs
// before any other has changed a window's size.
void tst_MainWindow::paintGuardKeepsTheWindowSize()
{
    windowconventions::PaintSizeGuard &guard = MainWindow::paintSizeGuard();
    // No restore may be pending yet, which holds only while no earlier case has resized a
    // MainWindow.
    QVERIFY(!guard.restoreScheduled());
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // repaint() paints at once, so the guard records the current 700×450 size within this call.
    window.repaint();
    QVERIFY(guard.initialised());
    QCOMPARE(guard.rememberedSize(), QSize(700, 450));

    // The first size change of the class's life is undone about 10 ms later...
    window.setFixedSize(720, 470);
    // setFixedSize also sets the minimum and maximum, which is why both are checked after the
    // restore.
    window.repaint();
    // Right after the first change's paint the new size still stands; the restore comes later from
    // a timer.
    QCOMPARE(window.size(), QSize(720, 470));
    // QTRY_COMPARE keeps processing events until the size matches or its timeout runs out.
    QTRY_COMPARE(window.size(), QSize(700, 450));
    QCOMPARE(window.minimumSize(), QSize(700, 450));
    QCOMPARE(window.maximumSize(), QSize(700, 450));
    // ...every later one within the paint.
    window.setFixedSize(690, 440);
    window.repaint();
    // The second change is undone inside repaint(), so no waiting is needed.
    QCOMPARE(window.size(), QSize(700, 450));

    // A new device pixel ratio: one paint leaves the window a pixel taller, the next one
    // puts it back. The ratio is handed in as a screen change would bring it.
    guard.check(&window, 2.0);
    QCOMPARE(window.size(), QSize(700, 451));
    guard.check(&window, 2.0);
    QCOMPARE(window.size(), QSize(700, 450));
    // Back to the real screen's ratio for the cases that follow.
    guard.check(&window, window.windowHandle()->devicePixelRatio());
    guard.check(&window, window.windowHandle()->devicePixelRatio());
    QCOMPARE(window.size(), QSize(700, 450));
}

void tst_MainWindow::windowAfterConstruction()
{
    // The installer info is a shared instance, so the path set here stays for later cases. It is
    // set before construction because the constructor is expected to copy it into instlPath, with
    // spaces and non-ASCII characters unchanged.
    InstallerInfo::instance()->setInstallPath(QStringLiteral("/srv/游戏 盘/TarVix_Acc"));
    MainWindow window;

    // A failing button is named in the message.
    for (QPushButton *button : window.findChildren<QPushButton *>())
        QVERIFY2(button->focusPolicy() == Qt::NoFocus, qPrintable(button->objectName()));
    const QList<QTabBar *> tabBars = window.findChildren<QTabBar *>();
    // One tab bar per tab widget, for the pages and for the lower panel; both must be hidden.
    QCOMPARE(tabBars.size(), 2);
    for (QTabBar *bar : tabBars)
        QVERIFY(bar->isHidden());
    // Labels and the progress bar let mouse events through to the page beneath, which is why the
    // title and progress bar rows of dragAreas count as caption.
    for (QLabel *label : window.findChildren<QLabel *>())
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(window.findChild<QProgressBar *>()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(window.findChild<QWidget *>(QStringLiteral("mask"))->isHidden());
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("btnClose"))->isHidden());
    QVERIFY(!window.findChild<QWidget *>(QStringLiteral("btnMinimize"))->isHidden());

    QCOMPARE(window.windowTitle(), QStringLiteral("朔岚加速器安装程序"));
    // The whole flag set is compared as one integer, so adding or dropping any flag fails here.
    QCOMPARE(int(window.windowFlags()), 0xE801);
    QCOMPARE(window.minimumSize(), QSize(700, 450));
    QCOMPARE(window.maximumSize(), QSize(700, 450));
    QCOMPARE(window.windowFixedSize(), QSize(700, 450));
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("instlPath"))->text(),
             QStringLiteral("/srv/游戏 盘/TarVix_Acc"));
    QCOMPARE(window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->currentIndex(), 0);
    QCOMPARE(window.findChild<QTabWidget *>(QStringLiteral("tabWidgetCustomInstl"))->currentIndex(), 0);
    QVERIFY(window.findChild<QCheckBox *>(QStringLiteral("checkStartUp"))->isChecked());
    QVERIFY(!window.findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"))->isChecked());

    QStringList dragPages;
    // The drag widgets are the three pages, in page order.
    for (QWidget *widget : window.dragWidgetList())
        dragPages << widget->objectName();
    QCOMPARE(dragPages, (QStringList{QStringLiteral("page1"), QStringLiteral("page2"), QStringLiteral("page3")}));
}

void tst_MainWindow::fontSizesFollowTheWindowDpi()
{
    MainWindow window;
    // The offscreen screen reports 100 DPI each way: 12 points at 96 DPI become 11 here.
    const int dpiSum = window.logicalDpiX() + window.logicalDpiY();
    // Where a widget's style sheet names a pixel size, that size wins over the scaled font.
    const struct
    {
        const char *object;
        int points;      // at 96 DPI
        // For example, btnInstl's kInstall names 16px and btnCheckCustomInstl's kCustom names
        // 14px, while kReturn, kFolder, kPath and kHelpHidden name no size.
        int sheetPixels; // -1: the style sheet names none
    } expected[] = {
        {"btnCancel", 12, -1},           {"btnBrowse", 10, -1},
        {"btnInstlingHelp", 10, -1},     {"instlPath", 10, -1},
        {"btnInstl", 12, 16},            {"btnInstlFinished", 12, 16},
        {"btnCheckCustomInstl", 11, 14}, {"btnInstlingHelpNew", 10, 12},
        {"btnUserAgreement", 9, 12},     {"btnPrivacyAgreement", 9, 12},
        {"btnChildrenAdreement", 9, 12},
    };
    for (const auto &row : expected) {
        QWidget *widget = window.findChild<QWidget *>(QString::fromLatin1(row.object));
        QVERIFY(widget);
        if (row.sheetPixels < 0)
            QVERIFY2(widget->font().pointSize() == row.points * 192 / dpiSum, row.object);
        else
            QVERIFY2(widget->font().pixelSize() == row.sheetPixels, row.object);
    }
    // The window buttons carry no "fontSize" and keep the window's font.
    for (const char *object : {"btnClose", "btnMinimize"})
        QCOMPARE(window.findChild<QWidget *>(QString::fromLatin1(object))->font(), window.font());
}

void tst_MainWindow::slotTable()
{
    // staticMetaObject needs no instance, so the table is read without building a window.
    const QMetaObject *meta = &MainWindow::staticMetaObject;
    QCOMPARE(meta->className(), "MainWindow");
    QCOMPARE(meta->superClass(), &CFramelessWindow::staticMetaObject);
    QStringList table;
    // From methodOffset on, only the methods MainWindow declares itself are visited. Each must be
    // a private slot, so a new signal or public slot fails here.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        table << QString::fromLatin1(method.methodSignature());
    }
    // The list follows the order in which moc records the slots, so reordering the declarations
    // changes it.
    QCOMPARE(table, (QStringList{
        QStringLiteral("startCarousel()"), QStringLiteral("refreshCarouselState()"),
        QStringLiteral("onDisplayProgress(int)"), QStringLiteral("onErrorInstlNotify(QString)"),
        QStringLiteral("onInstlFinished()"), QStringLiteral("onPostReport()"), QStringLiteral("onInstlFailed()"),
        QStringLiteral("onBtnInstl_clicked()"), QStringLiteral("on_btnUserAgreement_clicked()"),
        QStringLiteral("on_btnPrivacyAgreement_clicked()"), QStringLiteral("on_btnChildrenAdreement_clicked()"),
        QStringLiteral("on_btnCheckCustomInstl_clicked()"), QStringLiteral("on_btnCancel_clicked()"),
        QStringLiteral("on_btnBrowse_clicked()"), QStringLiteral("on_tabWidget_currentChanged(int)"),
        QStringLiteral("on_btnInstlingHelp_clicked()"), QStringLiteral("on_btnInstlFinished_clicked()")}));
    // Equal counts mean MainWindow declares no Q_PROPERTY of its own.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
}

void tst_MainWindow::pageSlotShowsWindowButtons()
{
    MainWindow window;
    window.show();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QWidget *close = window.findChild<QWidget *>(QStringLiteral("btnClose"));
    QWidget *minimise = window.findChild<QWidget *>(QStringLiteral("btnMinimize"));
    // Page 1 hides the two window buttons and any other page shows them again; the sequence leaves
    // page 1 both forwards and backwards. isVisible needs the shown window but not its exposure.
    for (int page : {1, 2, 1, 0}) {
        tabs->setCurrentIndex(page);
        QCOMPARE(close->isVisible(), page != 1);
        QCOMPARE(minimise->isVisible(), page != 1);
    }
}

void tst_MainWindow::lowerPanelSwitch()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *panel = window.findChild<QTabWidget *>(QStringLiteral("tabWidgetCustomInstl"));
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("instlPath"));

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnCheckCustomInstl")), Qt::LeftButton);
    // The custom-install button turns the lower panel to its second page, where the path field
    // shows.
    QCOMPARE(panel->currentIndex(), 1);
    QVERIFY(path->isVisible());
    path->setText(QStringLiteral("/home/玩家/Games/TarVix_Acc"));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
    QCOMPARE(panel->currentIndex(), 0);
    // Returning to the first page keeps the typed path, and reopening the panel shows it
    // unchanged.
    QCOMPARE(path->text(), QStringLiteral("/home/玩家/Games/TarVix_Acc"));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnCheckCustomInstl")), Qt::LeftButton);
    QCOMPARE(panel->currentIndex(), 1);
    QCOMPARE(path->text(), QStringLiteral("/home/玩家/Games/TarVix_Acc"));
}

void tst_MainWindow::dragAreas_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("masked");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("caption");
    // Points are in window coordinates. The title label spans x 20 to 139 and y 12 to 31, covering
    // (40, 20), and being transparent for the mouse it leaves the point to the page.
    QTest::newRow("title label") << 0 << false << QPoint(40, 20) << true;
    QTest::newRow("page 1 background") << 0 << false << QPoint(100, 100) << true;
    QTest::newRow("logo") << 0 << false << QPoint(350, 170) << true;
    // The install button at (260, 279), sized 180×50, covers (350, 304), and buttons take no part
    // in the caption.
    QTest::newRow("install button") << 0 << false << QPoint(350, 304) << false;
    QTest::newRow("close button") << 0 << false << QPoint(666, 24) << false;
    // The lower panel begins at y 310 on page 1, so (300, 330) lies on it; the panel is no
    // caption, even where it is empty.
    QTest::newRow("lower panel, empty") << 0 << false << QPoint(300, 330) << false;
    // agreementText sits at (42, 86) in the panel, which is window (42, 396), so (50, 414) hits
    // it. The transparent label passes the point to the panel, which is still no caption.
    QTest::newRow("lower panel, agreement text") << 0 << false << QPoint(50, 414) << false;
    QTest::newRow("agreement box") << 0 << false << QPoint(30, 415) << false;
    QTest::newRow("page 2 headline") << 1 << false << QPoint(100, 185) << true;
    // The progress bar's 7-pixel strip from y 400 holds (300, 403), and it lets the mouse through
    // to the page.
    QTest::newRow("progress bar") << 1 << false << QPoint(300, 403) << true;
    QTest::newRow("help button") << 1 << false << QPoint(537, 380) << false;
    // On page 2 the close button is hidden, so its centre (666, 24) falls to the page and becomes
    // caption.
    QTest::newRow("where the close button hides") << 1 << false << QPoint(666, 24) << true;
    QTest::newRow("page 3 background") << 2 << false << QPoint(100, 400) << true;
    // With the mask shown over page 1, the same background point is covered and is not caption.
    QTest::newRow("mask over the page") << 0 << true << QPoint(100, 100) << false;
}

void tst_MainWindow::dragAreas()
{
    QFETCH(int, page);
    QFETCH(bool, masked);
    QFETCH(QPoint, point);
    QFETCH(bool, caption);
    MainWindow window;
    QVERIFY(showOnPage(window, page, masked));
    // isCaptionPoint takes global coordinates, hence the mapToGlobal.
    QCOMPARE(window.isCaptionPoint(window.mapToGlobal(point)), caption);

    // A left press moves the window where the hit test finds the caption, through the
    // widgets that lie there, and nowhere else.
    QWindow *handle = window.windowHandle();
    systemmoves::Recorder moves;
    // The press goes to the QWindow in window coordinates, so it reaches whatever widget lies at
    // the point.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, point);
    // Released away from any button, so a pressed button is not clicked.
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // The recorder is expected to list the window handle once when the press lands on a caption,
    // and nothing otherwise.
    QCOMPARE(moves.started(), caption ? QList<QWindow *>{handle} : QList<QWindow *>());
}

void tst_MainWindow::closeButtonAsksFirst_data()
{
    // answer names the dialog button the clicker presses; stays tells whether the window should
    // still be visible afterwards.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("stays");
    QTest::newRow("取消") << QByteArray("btnCancel") << true;
    QTest::newRow("确认退出") << QByteArray("btnOK") << false;
}

void tst_MainWindow::closeButtonAsksFirst()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, stays);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The clicker must run before the click, because the click blocks in the dialog's exec() until
    // the timer answers it.
    DialogClicker clicker(answer.constData());
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    // Exactly one dialog came up and was answered, and it was an ExitDialog.
    QCOMPARE(clicker.answered, QStringList{QStringLiteral("ExitDialog")});
    // Cancelling leaves the window shown; confirming closes it.
    QCOMPARE(window.isVisible(), stays);
}

void tst_MainWindow::minimiseButton()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.isMinimized());
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnMinimize")), Qt::LeftButton);
    // The minimised state is checked right after the click, without waiting for further events.
    QVERIFY(window.isMinimized());
}

void tst_MainWindow::agreementLinks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    // Each button maps to one help page path under the same host.
    QTest::newRow("user agreement") << "btnUserAgreement" << "/help/userserver.html";
    QTest::newRow("privacy agreement") << "btnPrivacyAgreement" << "/help/privacyAgreement.html";
    QTest::newRow("guardianship notice") << "btnChildrenAdreement" << "/help/guardianshipNotice.html";
}

void tst_MainWindow::agreementLinks()
{
    QFETCH(QString, button);
    QFETCH(QString, path);
    // The help host comes from the environment; the old value is kept so the case can put it back.
    const QByteArray sandboxHost = qgetenv(helppages::kHelpHostVariable);
    qputenv(helppages::kHelpHostVariable, "help.example.test:8443");
    UrlCatcher catcher;
    // https URLs opened through QDesktopServices now go to catcher.open instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.findChild<QPushButton *>(button), Qt::LeftButton);
    // The handler and the variable are reset before the comparison, because a failing QCOMPARE
    // returns from the case and would otherwise leave them set for later cases.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    qputenv(helppages::kHelpHostVariable, sandboxHost);
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://help.example.test:8443") + path)});
    // The page opens; the window stays as it was.
    QVERIFY(window.isVisible());
    // Opening a page must not tick the agreement box.
    QVERIFY(!window.findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"))->isChecked());
}

// The moc output is included at the end because FormHost, UrlCatcher and tst_MainWindow are
// Q_OBJECT classes declared in this source file.
TARVIX_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
