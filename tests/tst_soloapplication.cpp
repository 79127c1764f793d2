#include "soloapplication.h"

#include "solopeer.h"

#include "helpers/solotesting.h"
#include "testsupport.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QWidget>
#include <QtTest>

#include <map>
#include <memory>

// The windows raised, in order, while it lives.
class ZOrderRecorder : public QObject
{
public:
    ZOrderRecorder() { qApp->installEventFilter(this); }
    ~ZOrderRecorder() override { qApp->removeEventFilter(this); }

    QStringList raised;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::ZOrderChange && object->isWidgetType()
            && static_cast<QWidget *>(object)->isWindow())
            raised << object->objectName();
        return false;
    }
};

// The application object under test is the test program's own application object, the
// primary of a guard whose id is unique to this run; messages come from the helper.
class TestSoloApplication : public QObject
{
    Q_OBJECT

public:
    TestSoloApplication(SoloApplication &application, const QString &guardId)
        : app(application), id(guardId)
    {
    }

private:
    // Has the helper send one message and waits until this process has received it.
    void deliver(const QString &message)
    {
        QSignalSpy received(&app, &SoloApplication::messageReceived);
        SoloHelper sender({QStringLiteral("app"), id, QStringLiteral("send"), message});
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(received.first().first().toString(), message);
        QCOMPARE(sender.nextLine(), QByteArray("sent 1"));
    }

    SoloApplication &app;
    QString id;
    QList<QMetaObject::Connection> probes;

private slots:
    void initTestCase()
    {
        QVERIFY(!app.otherInstanceRunning());
        QVERIFY(app.findChild<SoloPeer *>());
    }

    void cleanup()
    {
        for (const QMetaObject::Connection &probe : probes)
            disconnect(probe);
        probes.clear();
        app.bindActivationWindow(nullptr, false);
    }

    void anotherProcessSeesTheGuard()
    {
        SoloHelper second({QStringLiteral("app"), id, QStringLiteral("serve")});
        QCOMPARE(second.nextLine(), QByteArray("secondary"));
    }

    void primaryDoesNotSendToItself()
    {
        QSignalSpy received(&app, &SoloApplication::messageReceived);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!app.sendMessage(QStringLiteral("to myself")));
        QVERIFY(timer.elapsed() < 250);
        QTest::qWait(100);
        QCOMPARE(received.count(), 0);
    }

    void activationsPerMessage_data()
    {
        QTest::addColumn<QList<bool>>("bindings");
        QTest::addColumn<int>("activations");
        QTest::newRow("never bound") << QList<bool>{} << 0;
        QTest::newRow("bound once") << QList<bool>{true} << 1;
        QTest::newRow("bound twice") << QList<bool>{true, true} << 2;
        QTest::newRow("bound, then unbound") << QList<bool>{true, false} << 0;
        QTest::newRow("bound twice, then unbound") << QList<bool>{true, true, false} << 0;
        QTest::newRow("unbound, then bound") << QList<bool>{true, false, true} << 1;
        QTest::newRow("bound with false only") << QList<bool>{false} << 0;
    }
    void activationsPerMessage()
    {
        QFETCH(QList<bool>, bindings);
        QFETCH(int, activations);
        QWidget window;
        window.resize(200, 100);
        window.showMinimized();
        // After each binding a probe on the peer's signal sees whether the activations
        // connected so far have restored the window, and minimises it again for the next one.
        SoloPeer *peer = app.findChild<SoloPeer *>();
        int seenShown = 0;
        for (bool activate : bindings) {
            app.bindActivationWindow(&window, activate);
            if (activate)
                probes << connect(peer, &SoloPeer::messageReceived, &window, [&window, &seenShown]() {
                              if (window.isVisible() && !window.isMinimized())
                                  ++seenShown;
                              window.setWindowState(Qt::WindowMinimized);
                          });
        }
        deliver(QStringLiteral("raise_previous_window"));
        QCOMPARE(seenShown, activations);
        if (activations == 0)
            QVERIFY(window.isMinimized());
    }

    void restoresTheBoundWindow_data()
    {
        QTest::addColumn<Qt::WindowState>("initial");
        QTest::addColumn<bool>("hiddenAfterShow");
        QTest::addColumn<bool>("shown"); // after the message
        // What is hidden stays hidden, whether it was never shown or hid itself.
        QTest::newRow("never shown") << Qt::WindowNoState << false << false;
        QTest::newRow("hid itself") << Qt::WindowNoState << true << false;
        QTest::newRow("minimised") << Qt::WindowMinimized << false << true;
        QTest::newRow("maximised") << Qt::WindowMaximized << false << true;
    }
    void restoresTheBoundWindow()
    {
        QFETCH(Qt::WindowState, initial);
        QFETCH(bool, hiddenAfterShow);
        QFETCH(bool, shown);
        QWidget window;
        window.resize(200, 100);
        if (initial != Qt::WindowNoState || hiddenAfterShow) {
            window.setWindowState(initial);
            window.show();
            if (initial != Qt::WindowNoState)
                QVERIFY(window.windowState() & initial);
        }
        if (hiddenAfterShow)
            window.hide();
        app.bindActivationWindow(&window, true);
        deliver(QStringLiteral("anything at all"));
        QCOMPARE(window.isVisible(), shown);
        if (shown)
            QCOMPARE(window.windowState()
                             & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen),
                     Qt::WindowStates());
    }

    void openDialogKeepsTheKeyboard()
    {
        // The window that a message raises is blocked by the dialog open over it: the
        // dialog, not the blocked window, must end up active.
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QDialog dialog(&window);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.resize(100, 50);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::activeModalWidget(), &dialog);

        app.bindActivationWindow(&window, true);
        deliver(QStringLiteral("raise_previous_window"));
        // The activation requests are answered through the event loop.
        QTest::qWait(300);
        QCOMPARE(QApplication::activeWindow(), &dialog);
        QCOMPARE(QGuiApplication::focusWindow(), dialog.windowHandle());
    }

    void openDialogsComeBackInTheirOrder_data()
    {
        // The dialogs "a", "b" and "c" are made in that order; each step opens one, or
        // closes it ("-b"). Then a message arrives.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("raised");
        QTest::newRow("two, opened as made") << QStringList{"a", "b"} << QStringList{"window", "a", "b"};
        QTest::newRow("opened in another order than made")
            << QStringList{"c", "a", "b"} << QStringList{"window", "c", "a", "b"};
        QTest::newRow("one closed between") << QStringList{"a", "b", "c", "-b"} << QStringList{"window", "a", "c"};
        QTest::newRow("one opened again")
            << QStringList{"a", "b", "-a", "a", "c"} << QStringList{"window", "b", "a", "c"};
    }
    void openDialogsComeBackInTheirOrder()
    {
        // A failed installation leaves two dialogs open, one above the other. Raising the
        // window and only the upper one buries the lower under the window it blocks, and
        // once the upper is answered nothing is left that the user can reach.
        QFETCH(QStringList, steps);
        QFETCH(QStringList, raised);
        QWidget window;
        window.setObjectName(QStringLiteral("window"));
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::map<QString, std::unique_ptr<QDialog>> dialogs;
        for (const char *name : {"a", "b", "c"}) {
            auto dialog = std::make_unique<QDialog>(&window);
            dialog->setObjectName(QLatin1String(name));
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->resize(100, 50);
            dialogs[QLatin1String(name)] = std::move(dialog);
        }
        QDialog *upper = nullptr;
        for (const QString &step : steps) {
            if (step.startsWith(QLatin1Char('-'))) {
                dialogs.at(step.mid(1))->hide();
                continue;
            }
            upper = dialogs.at(step).get();
            upper->show();
            QVERIFY(QTest::qWaitForWindowActive(upper));
        }
        QCOMPARE(QApplication::activeModalWidget(), upper);

        // Each raise of a window tells it that its place in the stack has changed.
        ZOrderRecorder recorder;
        app.bindActivationWindow(&window, true);
        deliver(QStringLiteral("raise_previous_window"));
        QTest::qWait(300);
        QCOMPARE(recorder.raised, raised);
        QCOMPARE(QApplication::activeWindow(), upper);
        QCOMPARE(QGuiApplication::focusWindow(), upper->windowHandle());
    }
};

int main(int argc, char *argv[])
{
    tarvixtest::isolate();
    const QString id = QStringLiteral("tst_soloapplication-%1").arg(::getpid());
    SoloApplication app(id, argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSoloApplication test(app, id);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soloapplication.moc"
