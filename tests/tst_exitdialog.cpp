/*
 * Checks the exit confirmation dialog shown over a parent window: its object and class names,
 * modality, style sheets, child geometry, fonts and stacking order; where it lands relative to the
 * parent; the result code of each button; dragging by mouse; and the paint guard. One parent
 * QWidget is created and shown in initTestCase and deleted in cleanupTestCase. Every test parents
 * its dialog to that window, so the placement checks measure against the parent's fixed geometry.
 * The dialogtesting helpers do the lookup, form comparison, clicking and paint checks.
 */
#include "dialogtesting.h"
#include "exitdialog.h"
#include "installerinfo.h"
#include "testsupport.h"
#include "windowconventions.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QtTest>

using namespace dialogtesting;

class TestExitDialog : public QObject
{
    Q_OBJECT

    QWidget *mainWindow = nullptr;

private slots:
    // The parent is 700x450 at (100, 100); frameAndPlace derives the dialog's expected offset from
    // this geometry.
    void initTestCase()
    {
        mainWindow = new QWidget;
        mainWindow->setGeometry(100, 100, 700, 450);
        mainWindow->show();
    }

    void cleanupTestCase() { delete mainWindow; }

    void form()
    {
        // The dialog is never shown or closed here, so the scoped pointer deletes it at the end of
        // the test.
        QScopedPointer<ExitDialog> dialog(new ExitDialog(mainWindow));
        QCOMPARE(dialog->objectName(), QStringLiteral("ExitDialog"));
        QCOMPARE(dialog->metaObject()->className(), "ExitDialog");
        QCOMPARE(dialog->metaObject()->superClass(), &QDialog::staticMetaObject);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->styleSheet(), kDialog);
        QVERIFY(!dialog->testAttribute(Qt::WA_SetWindowIcon));
        QVERIFY(dialog->windowTitle().isEmpty());
        // The expected question is built from whatever product name the InstallerInfo singleton
        // returns; questionCarriesTheProductName pins the concrete text.
        const QString question = QStringLiteral("是否确认退出%1安装程序？").arg(InstallerInfo::instance()->getProductName());
        checkForm(dialog.data(), {
            {"btnOK", "QPushButton", "ExitDialog", QRect(210, 180, 173, 40), kGrey, QStringLiteral("确认退出"), 12},
            {"btnCancel", "QPushButton", "ExitDialog", QRect(20, 180, 173, 40), kOk, QStringLiteral("取消"), 12},
            {"label", "QLabel", "ExitDialog", QRect(170, 50, 60, 60), QString(), QString(), -1},
            {"labExitNotify", "QLabel", "ExitDialog", QRect(30, 130, 340, 20), kQuestion, question, -1},
            {"widget", "QWidget", "ExitDialog", QRect(0, 0, 400, 260), kToast, QString(), -1},
        });
        auto *icon = child<QLabel>(dialog.data(), "label");
        QVERIFY(icon->hasScaledContents());
        // The 120x120 pixmap is drawn scaled into the 60x60 label.
        QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(120, 120));
        QCOMPARE(child<QLabel>(dialog.data(), "labExitNotify")->alignment(), Qt::AlignCenter);
        QVERIFY(!child<QPushButton>(dialog.data(), "btnCancel")->isDefault());
        // The background widget, which has the full 400x260 size of the dialog, must come first in
        // this order, ahead of the buttons and labels.
        QCOMPARE(stackingOrder(dialog.data()),
                 QStringList({"widget", "btnOK", "btnCancel", "label", "labExitNotify"}));
    }

    void questionCarriesTheProductName()
    {
        QScopedPointer<ExitDialog> dialog(new ExitDialog(mainWindow));
        QCOMPARE(child<QLabel>(dialog.data(), "labExitNotify")->text(),
                 QStringLiteral("是否确认退出朔岚加速器安装程序？"));
    }

    void frameAndPlace()
    {
        QScopedPointer<ExitDialog> dialog(new ExitDialog(mainWindow));
        // The dialog is frameless and translucent, so the background widget styled with kToast
        // forms its visible body.
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
        // No fixed size of its own: the caller fixes it before the run.
        QCOMPARE(dialog->minimumSize(), QSize(0, 0));
        QCOMPARE(dialog->size(), QSize(400, 260));
        // The dialog sits centred on the parent: (700 - 400) / 2 = 150 and (450 - 260) / 2 = 95.
        QCOMPARE(dialog->pos() - mainWindow->geometry().topLeft(), QPoint(150, 95));
        for (const char *name : {"btnOK", "btnCancel"}) {
            auto *button = child<QPushButton>(dialog.data(), name);
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
            QCOMPARE(button->font().pixelSize(), 16);
        }
    }

    void result_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("expected");
        // The expected codes are those of QDialog::Accepted (1) and QDialog::Rejected (0).
        QTest::newRow("确认退出, right, grey") << QByteArray("btnOK") << 1;
        QTest::newRow("取消, left, green") << QByteArray("btnCancel") << 0;
    }

    void result()
    {
        QFETCH(QByteArray, button);
        QFETCH(int, expected);
        QPointer<ExitDialog> dialog = new ExitDialog(mainWindow);
        // As the main window does before the run.
        dialog->setFixedSize(dialog->size());
        QCOMPARE(execAndClick(dialog, button.constData()), expected);
        QVERIFY(dialog.isNull());
    }

    void dragMovesOnlyTheDialog()
    {
        QPointer<ExitDialog> dialog = new ExitDialog(mainWindow);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QPoint start = dialog->pos();
        const QPoint mainAt = mainWindow->pos();
        // In dialog coordinates (200, 240) lies below both buttons, which span y 180 to 220, so
        // the press lands on the background rather than on a button.
        const QPoint grip = dialog->mapToGlobal(QPoint(200, 240));
        const auto send = [&](QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent event(type, QPointF(dialog->mapFromGlobal(at)), QPointF(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(dialog, &event);
        };
        send(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, grip + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
        // After two moves the dialog must sit at the last offset from the press point, (130, -70),
        // and not at the sum of both steps.
        send(QEvent::MouseMove, grip + QPoint(130, -70), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog->pos(), start + QPoint(130, -70));
        send(QEvent::MouseButtonRelease, grip + QPoint(130, -70), Qt::LeftButton, Qt::NoButton);
        // The buttons flag still says the left button is held, yet after the release the dialog
        // must stay put: the drag ends with the release event.
        send(QEvent::MouseMove, grip + QPoint(200, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog->pos(), start + QPoint(130, -70));
        QCOMPARE(mainWindow->pos(), mainAt);
        dialog->close();
        // Deletion on close is deferred, so the test waits for the pointer to clear.
        QTRY_VERIFY(dialog.isNull());
    }

    void paintGuardKeepsTheSize()
    {
        auto *dialog = new ExitDialog(mainWindow);
        // As the main window does before the run.
        dialog->setFixedSize(dialog->size());
        checkPaintGuard(dialog, QSize(400, 260));
    }
};

TARVIX_TEST_MAIN(TestExitDialog)
#include "tst_exitdialog.moc"
