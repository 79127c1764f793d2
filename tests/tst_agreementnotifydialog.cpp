/*
 * Tests AgreementNotifyDialog: its form and tab chain, frameless fixed placement, DPI-scaled link
 * fonts, and the result of its two large buttons. It also covers the help-page URLs its link
 * buttons open, its paint guard and dragging by its background. initTestCase makes a shown main
 * window that parents every dialog. It also routes https URLs to a UrlCatcher, so the link tests
 * can read what would have been opened. cleanupTestCase undoes both.
 */
#include "agreementnotifydialog.h"
#include "dialogtesting.h"
#include "helppages.h"
#include "testsupport.h"
#include "windowconventions.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QtTest>

using namespace dialogtesting;

// Receives the URLs that the dialog hands to the desktop; no browser ever starts.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Every URL handed over, in order, duplicates included; tests clear it before use.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this slot by its name "open", so renaming it or changing its QUrl
    // parameter stops URLs from arriving here.
    void open(const QUrl &url) { urls.append(url); }
};

class TestAgreementNotifyDialog : public QObject
{
    Q_OBJECT

    QWidget *mainWindow = nullptr;
    UrlCatcher catcher;

    // Every dialog has the main window as parent, and its expected placement is worked out from
    // that window's geometry.
    AgreementNotifyDialog *makeDialog() { return new AgreementNotifyDialog(mainWindow); }

private slots:
    void initTestCase()
    {
        mainWindow = new QWidget;
        mainWindow->setGeometry(100, 100, 700, 450);
        mainWindow->show();
        // From here on, every https URL that QDesktopServices opens goes to catcher.open instead
        // of a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    }

    void cleanupTestCase()
    {
        // Unset before teardown so no handler outlives this test object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        delete mainWindow;
    }

    void form()
    {
        QScopedPointer<AgreementNotifyDialog> dialog(makeDialog());
        QCOMPARE(dialog->objectName(), QStringLiteral("AgreementNotifyDialog"));
        QCOMPARE(dialog->metaObject()->className(), "AgreementNotifyDialog");
        // The direct superclass must be QDialog itself, not some other dialog class in between.
        QCOMPARE(dialog->metaObject()->superClass(), &QDialog::staticMetaObject);
        QCOMPARE(dialog->styleSheet(), kDialog);
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        QVERIFY(!dialog->windowIcon().isNull());
        QVERIFY(dialog->windowTitle().isEmpty());
        checkForm(dialog.data(), {
            {"title", "QLabel", "AgreementNotifyDialog", QRect(150, 50, 100, 20), kHead, QStringLiteral("温馨提示"), -1},
            {"btnUserAgreement", "QPushButton", "AgreementNotifyDialog", QRect(60, 120, 70, 16), kLink, QStringLiteral("《用户协议》"), 9},
            {"btnChildrenAdreement", "QPushButton", "AgreementNotifyDialog", QRect(200, 120, 140, 16), kLink, QStringLiteral("《儿童保护及监护人须知》"), 9},
            {"btnPrivacyAgreement", "QPushButton", "AgreementNotifyDialog", QRect(130, 120, 70, 16), kLink, QStringLiteral("《隐私协议》"), 9},
            {"label", "QLabel", "AgreementNotifyDialog", QRect(100, 90, 200, 16), kNote, QStringLiteral("点击确认表示您已阅读并同意"), -1},
            {"btnCancel", "QPushButton", "AgreementNotifyDialog", QRect(210, 170, 173, 40), kGrey, QStringLiteral("取消"), 12},
            {"btnOK", "QPushButton", "AgreementNotifyDialog", QRect(20, 170, 173, 40), kOk, QStringLiteral("确认"), 12},
            {"widget", "QWidget", "AgreementNotifyDialog", QRect(0, 0, 400, 260), kToast, QString(), -1},
        });
        // Both labels must center their text inside their fixed rectangles.
        QCOMPARE(child<QLabel>(dialog.data(), "title")->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QLabel>(dialog.data(), "label")->alignment(), Qt::AlignCenter);
        auto *ok = child<QPushButton>(dialog.data(), "btnOK");
        QVERIFY(ok->autoDefault());
        QVERIFY(!ok->isDefault());
        QCOMPARE(stackingOrder(dialog.data()),
                 QStringList({"widget", "title", "btnUserAgreement", "btnChildrenAdreement",
                              "btnPrivacyAgreement", "label", "btnCancel", "btnOK"}));
        // The form's tab order, although no button takes the focus. (Qt 5.15 leaves the
        // last of the four moves, btnUserAgreement after btnChildrenAdreement, undone: that
        // button was created before all the others of the chain.)
        const char *chain[] = {"btnOK", "btnCancel", "btnPrivacyAgreement", "btnChildrenAdreement"};
        // Checks three links of the chain: btnOK to btnCancel, then btnPrivacyAgreement, then
        // btnChildrenAdreement.
        for (int i = 0; i + 1 < 4; ++i)
            QCOMPARE(child<QWidget>(dialog.data(), chain[i])->nextInFocusChain()->objectName(),
                     QString::fromLatin1(chain[i + 1]));
    }

    void frameAndPlace()
    {
        QScopedPointer<AgreementNotifyDialog> dialog(makeDialog());
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(dialog->minimumSize(), QSize(400, 260));
        QCOMPARE(dialog->maximumSize(), QSize(400, 260));
        // Centering 400x260 over the 700x450 main window at (100, 100) gives 100 + (700 − 400) / 2
        // = 250 and 100 + (450 − 260) / 2 = 195.
        QCOMPARE(dialog->geometry(), QRect(250, 195, 400, 260));
        // No push button takes the focus, whether it was reached by tab or by click.
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }

    void fontSizes_data()
    {
        // dpiSum is the horizontal plus the vertical logical DPI.
        QTest::addColumn<unsigned>("dpiSum");
        QTest::addColumn<int>("link");
        // Each link size is int(9 * 192 / dpiSum): at 240 that is 7.2, truncated to 7; at 288 it
        // is exactly 6.
        QTest::newRow("96 DPI") << 192u << 9;
        QTest::newRow("120 DPI") << 240u << 7;
        QTest::newRow("144 DPI") << 288u << 6;
    }

    void fontSizes()
    {
        QFETCH(unsigned, dpiSum);
        QFETCH(int, link);
        QScopedPointer<AgreementNotifyDialog> dialog(makeDialog());
        // As constructed: from the dialog's own logical DPI (the offscreen screen's).
        const unsigned own = unsigned(dialog->logicalDpiX() + dialog->logicalDpiY());
        for (const char *name : {"btnUserAgreement", "btnPrivacyAgreement", "btnChildrenAdreement"})
            QCOMPARE(child<QWidget>(dialog.data(), name)->font().pointSize(), int(9u * 192u / own));

        // Other DPI values come in through the seam.
        windowconventions::scaleButtonFonts(dialog.data(), dpiSum);
        for (const char *name : {"btnUserAgreement", "btnPrivacyAgreement", "btnChildrenAdreement"})
            QCOMPARE(child<QWidget>(dialog.data(), name)->font().pointSize(), link);
        // The large buttons' style sheets name a pixel size, which wins over the point size.
        for (const char *name : {"btnOK", "btnCancel"})
            QCOMPARE(child<QWidget>(dialog.data(), name)->font().pixelSize(), 16);
    }

    void result_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<int>("expected");
        // The OK button ends exec() with 1 and the cancel button with 0.
        QTest::newRow("确认") << QByteArray("btnOK") << 1;
        QTest::newRow("取消") << QByteArray("btnCancel") << 0;
    }

    void result()
    {
        QFETCH(QByteArray, button);
        QFETCH(int, expected);
        QPointer<AgreementNotifyDialog> dialog = makeDialog();
        QCOMPARE(execAndClick(dialog, button.constData()), expected);
        // The dialog deletes itself on close, so the guarded pointer is null once exec() has
        // returned.
        QVERIFY(dialog.isNull());
    }

    void links_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("path");
        QTest::newRow("user agreement") << QByteArray("btnUserAgreement") << QStringLiteral("/help/userserver.html");
        QTest::newRow("privacy agreement") << QByteArray("btnPrivacyAgreement") << QStringLiteral("/help/privacyAgreement.html");
        QTest::newRow("guardianship notice") << QByteArray("btnChildrenAdreement") << QStringLiteral("/help/guardianshipNotice.html");
    }

    void links()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, path);
        // Points the help host at a name and port that the expected URL below repeats.
        qputenv(helppages::kHelpHostVariable, "help.example.test:8443");
        catcher.urls.clear();
        QPointer<AgreementNotifyDialog> dialog = makeDialog();
        // The lambda runs while the dialog is open in exec(); btnCancel is clicked only after it
        // finishes, so the result must be 0.
        const int result = execAndClick(dialog, "btnCancel", [&] {
            auto *link = child<QPushButton>(dialog, button.constData());
            QTest::mouseClick(link, Qt::LeftButton);
            // Clicking twice must open the page twice, so a click neither closes the dialog nor
            // disables the link.
            QTest::mouseClick(link, Qt::LeftButton);
            // The dialog stays open with nothing else changed.
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->result(), 0);
        });
        QCOMPARE(result, 0);
        const QUrl expected(QStringLiteral("https://help.example.test:8443") + path);
        // Only the https handler was replaced, so an empty list here would mean the link opened
        // nothing over https.
        QCOMPARE(catcher.urls, (QList<QUrl>{expected, expected}));
    }

    void helpHostSetting()
    {
        // The surrounding spaces must be ignored when the URL is built.
        qputenv(helppages::kHelpHostVariable, " help.example.test ");
        QCOMPARE(helppages::helpPageUrl(helppages::kPrivacyAgreementPath),
                 QUrl(QStringLiteral("https://help.example.test/help/privacyAgreement.html")));
        // Without the variable the built-in host serves, still over HTTPS and with the path.
        qunsetenv(helppages::kHelpHostVariable);
        const QUrl builtIn = helppages::helpPageUrl(helppages::kUserAgreementPath);
        QCOMPARE(builtIn.scheme(), QStringLiteral("https"));
        QVERIFY(!builtIn.host().isEmpty());
        QCOMPARE(builtIn.path(), QStringLiteral("/help/userserver.html"));
        // Puts back the closed local port that isolate() gives every outside host, so later tests
        // cannot reach a real host.
        qputenv(helppages::kHelpHostVariable, "127.0.0.1:9");
    }

    void paintGuardKeepsTheSize()
    {
        // 400x260 is the fixed size that frameAndPlace expects.
        checkPaintGuard(makeDialog(), QSize(400, 260));
    }

    void drag()
    {
        QPointer<AgreementNotifyDialog> dialog = makeDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QPoint start = dialog->pos();
        const QPoint mainAt = mainWindow->pos();
        QWidget *toast = child<QWidget>(dialog, "widget");
        QWidget *cancel = child<QWidget>(dialog, "btnCancel");

        // A press on a push button starts nothing.
        QTest::mousePress(cancel, Qt::LeftButton);
        QVERIFY(!dialog->dragState().dragging);
        QTest::mouseRelease(cancel, Qt::LeftButton);

        // A press on the toast background reaches the dialog and drags it.
        const QPoint grip = toast->mapToGlobal(QPoint(30, 230));
        QMouseEvent press(QEvent::MouseButtonPress, toast->mapFromGlobal(grip), grip, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // The events go straight to the toast, so the drag must arrive through the toast letting
        // unhandled presses reach the dialog.
        QApplication::sendEvent(toast, &press);
        QVERIFY(dialog->dragState().dragging);
        const QPoint to = grip + QPoint(-60, 45);
        QMouseEvent move(QEvent::MouseMove, toast->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(toast, &move);
        // The dialog moves by exactly the mouse offset, (-60, 45), from where it started.
        QCOMPARE(dialog->pos(), start + QPoint(-60, 45));
        QMouseEvent release(QEvent::MouseButtonRelease, toast->mapFromGlobal(to), to, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(toast, &release);
        QVERIFY(!dialog->dragState().dragging);
        // Dragging the dialog must not move its parent.
        QCOMPARE(mainWindow->pos(), mainAt);
        dialog->close();
        // Deletion on close happens later, from the event loop, so the pointer is polled until it
        // becomes null.
        QTRY_VERIFY(dialog.isNull());
    }
};

// isolate() runs before the application object exists, so the dialog never reads the real profile.
TARVIX_TEST_MAIN(TestAgreementNotifyDialog)
#include "tst_agreementnotifydialog.moc"
