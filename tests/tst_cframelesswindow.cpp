#include "cframelesswindow.h"
#include "systemmoves.h"
#include "testsupport.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

namespace {

// The coordinate word of a window-system message: x in the low half, y in the high half,
// each a signed 16-bit number.
qint32 coordinateWord(int x, int y)
{
    return static_cast<qint32>((static_cast<quint32>(static_cast<quint16>(y)) << 16)
                               | static_cast<quint16>(x));
}

// A window shaped like the installer's: a page that acts as caption, with a label that lets
// the mouse through, a push button, and a panel that is not a drag widget.
struct TestWindow
{
    CFramelessWindow window;
    QWidget *page = nullptr;
    QLabel *label = nullptr;
    QPushButton *button = nullptr;
    QWidget *panel = nullptr;

    explicit TestWindow(const QPoint &at)
    {
        page = new QWidget(&window);
        page->setGeometry(0, 0, 700, 300);
        label = new QLabel(QStringLiteral("为速度而生"), page);
        label->setGeometry(80, 160, 250, 40);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        button = new QPushButton(QStringLiteral("立即安装"), page);
        button->setGeometry(260, 200, 180, 50);
        panel = new QWidget(&window);
        panel->setGeometry(0, 310, 700, 100);
        window.addDragWidget(page);
        window.setWindowFixedSize(700, 450);
        window.move(at);
        window.show();
    }
};

} // namespace

class TestCFramelessWindow : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        CFramelessWindow window;
        QVERIFY(window.windowFlags() & Qt::Window);
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window.windowFlags() & Qt::WindowSystemMenuHint);
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        // The native window exists before the window is ever shown.
        QVERIFY(window.testAttribute(Qt::WA_WState_Created));
        QVERIFY(window.windowHandle());
        QCOMPARE(window.windowFixedSize(), QSize(-1, -1));
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(window.palette().brush(group, QPalette::Window).color(), QColor(0, 0, 0, 0));
    }

    void dragWidgetsIgnoreNullAndDuplicates()
    {
        CFramelessWindow window;
        QWidget a(&window);
        QWidget b(&window);
        window.addDragWidget(nullptr);
        QVERIFY(window.dragWidgetList().isEmpty());
        window.addDragWidget(&a);
        window.addDragWidget(&b);
        window.addDragWidget(&a);
        QCOMPARE(window.dragWidgetList(), (QList<QWidget *>{&a, &b}));
    }

    void setWindowFixedSize()
    {
        CFramelessWindow window;
        window.setWindowFixedSize(700, 450);
        QCOMPARE(window.windowFixedSize(), QSize(700, 450));
        QCOMPARE(window.minimumSize(), QSize(700, 450));
        QCOMPARE(window.maximumSize(), QSize(700, 450));
        QCOMPARE(window.size(), QSize(700, 450));
    }

    void logicalPoint_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("ratio 1") << 350 << 20 << 1.0 << QPoint(350, 20);
        QTest::newRow("ratio 1.5") << 301 << 151 << 1.5 << QPoint(200, 100);
        QTest::newRow("ratio 2, odd") << 3 << 5 << 2.0 << QPoint(1, 2);
        QTest::newRow("left of the primary screen") << -1 << 10 << 1.0 << QPoint(-1, 10);
        QTest::newRow("negative, truncated toward zero") << -301 << -151 << 1.5 << QPoint(-200, -100);
        QTest::newRow("negative, ratio 2") << -3 << -5 << 2.0 << QPoint(-1, -2);
        QTest::newRow("16-bit extremes") << -32768 << 32767 << 1.0 << QPoint(-32768, 32767);
    }

    void logicalPoint()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(qreal, ratio);
        QFETCH(QPoint, expected);
        QCOMPARE(CFramelessWindow::logicalPointOf(coordinateWord(x, y), ratio), expected);
    }

    void hitTest_data()
    {
        QTest::addColumn<QPoint>("windowAt");
        QTest::addColumn<QPoint>("local");
        QTest::addColumn<bool>("caption");
        const QPoint primary(100, 100);
        const QPoint leftScreen(-1500, -600);
        for (const QPoint &at : {primary, leftScreen}) {
            const QByteArray where = at == primary ? "primary " : "negative ";
            QTest::newRow(where + "empty area of the drag page") << at << QPoint(20, 100) << true;
            QTest::newRow(where + "mouse-transparent label on the page") << at << QPoint(100, 180) << true;
            QTest::newRow(where + "visible push button") << at << QPoint(300, 220) << false;
            QTest::newRow(where + "panel that is no drag widget") << at << QPoint(20, 350) << false;
            QTest::newRow(where + "no child at all") << at << QPoint(20, 430) << true;
        }
    }

    void hitTest()
    {
        QFETCH(QPoint, windowAt);
        QFETCH(QPoint, local);
        QFETCH(bool, caption);
        TestWindow test(windowAt);
        const QPoint global = test.window.mapToGlobal(local);
        long result = -7;
        QCOMPARE(test.window.hitTest(coordinateWord(global.x(), global.y()), &result), caption);
        QCOMPARE(result, caption ? 2L : -7L);
    }

    void hitTestAtRatio()
    {
        // Physical (450, 303) is logical (300, 202), on the button, at a ratio of 1.5; taken
        // at a ratio of 1 it would be the empty strip between page and panel.
        TestWindow test(QPoint(0, 0));
        long result = -7;
        QVERIFY(!test.window.hitTest(coordinateWord(450, 303), 1.5, &result));
        QCOMPARE(result, -7L);
        QVERIFY(test.window.hitTest(coordinateWord(450, 303), 1.0, &result));
        QCOMPARE(result, 2L);
    }

    void hiddenButtonIsCaption()
    {
        TestWindow test(QPoint(100, 100));
        test.button->hide();
        const QPoint global = test.window.mapToGlobal(QPoint(300, 220));
        long result = 0;
        QVERIFY(test.window.hitTest(coordinateWord(global.x(), global.y()), &result));
        QCOMPARE(result, 2L);
    }

    void pressStartsSystemMove_data()
    {
        QTest::addColumn<QPoint>("local");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("starts");
        QTest::newRow("left, empty area of the drag page") << QPoint(20, 100) << int(Qt::LeftButton) << true;
        QTest::newRow("left, mouse-transparent label") << QPoint(100, 180) << int(Qt::LeftButton) << true;
        QTest::newRow("left, no child at all") << QPoint(20, 430) << int(Qt::LeftButton) << true;
        QTest::newRow("right, empty area of the drag page") << QPoint(20, 100) << int(Qt::RightButton) << false;
        QTest::newRow("right, no child at all") << QPoint(20, 430) << int(Qt::RightButton) << false;
        QTest::newRow("middle, empty area of the drag page") << QPoint(20, 100) << int(Qt::MiddleButton) << false;
        QTest::newRow("left, push button") << QPoint(300, 220) << int(Qt::LeftButton) << false;
        QTest::newRow("left, panel that is no drag widget") << QPoint(20, 350) << int(Qt::LeftButton) << false;
    }

    void pressStartsSystemMove()
    {
        QFETCH(QPoint, local);
        QFETCH(int, button);
        QFETCH(bool, starts);
        TestWindow test(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&test.window));
        QWindow *handle = test.window.windowHandle();
        systemmoves::Recorder moves;
        // Through the window, as the window system delivers a press: the widget under the
        // point takes it or lets it through to the window.
        QTest::mousePress(handle, Qt::MouseButton(button), Qt::NoModifier, local);
        QTest::mouseRelease(handle, Qt::MouseButton(button), Qt::NoModifier, local);
        QCOMPARE(moves.started(), starts ? QList<QWindow *>{handle} : QList<QWindow *>());
    }

    void moveRule()
    {
        TestWindow test(QPoint(100, 100));
        // Size equal to the fixed size: the move changes nothing.
        test.window.handleMove();
        QCOMPARE(test.window.size(), QSize(700, 450));
        QCOMPARE(test.window.minimumSize(), QSize(700, 450));

        // Something else changed the size: the next move puts the fixed size back.
        test.window.setFixedSize(640, 400);
        QCOMPARE(test.window.size(), QSize(640, 400));
        test.window.handleMove();
        QCOMPARE(test.window.size(), QSize(700, 450));

        // A real move runs the same rule.
        test.window.setFixedSize(600, 420);
        test.window.move(180, 120);
        QTRY_COMPARE(test.window.size(), QSize(700, 450));
    }

    void moveRuleBeforeFixedSize()
    {
        // A move before any fixed size was given leaves the size alone (no negative sizes).
        CFramelessWindow window;
        window.resize(320, 200);
        window.handleMove();
        QCOMPARE(window.size(), QSize(320, 200));
    }

    void dpiChangeRectangle_data()
    {
        QTest::addColumn<QRect>("edges");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("suggested 100,50-1150,725") << QRect(100, 50, 1150, 725) << QRect(100, 50, 1051, 675);
        QTest::newRow("negative screen") << QRect(-1400, -900, -700, -450) << QRect(-1400, -900, 701, 450);
    }

    void dpiChangeRectangle()
    {
        QFETCH(QRect, edges); // x, y, width, height used as left, top, right, bottom
        QFETCH(QRect, expected);
        QCOMPARE(CFramelessWindow::dpiChangedGeometry(edges.x(), edges.y(), edges.width(), edges.height()),
                 expected);

        CFramelessWindow window;
        window.handleDpiChange(edges.x(), edges.y(), edges.width(), edges.height());
        QVERIFY(window.isVisible());
        QCOMPARE(window.geometry(), expected);
    }

    void screenChangeFeedsTheDpiRule()
    {
        // Linux has no DPI-change message: a change of screen brings the window to where it
        // is, one pixel wider, as the message's rule does. A hidden window is left alone.
        CFramelessWindow window;
        window.setGeometry(120, 80, 300, 200);
        QScreen *screen = window.windowHandle()->screen();
        QVERIFY(QMetaObject::invokeMethod(window.windowHandle(), "screenChanged", Q_ARG(QScreen *, screen)));
        QCOMPARE(window.geometry(), QRect(120, 80, 300, 200));
        QVERIFY(!window.isVisible());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect before = window.geometry();
        QVERIFY(QMetaObject::invokeMethod(window.windowHandle(), "screenChanged", Q_ARG(QScreen *, screen)));
        QCOMPARE(window.geometry(), QRect(before.topLeft(), QSize(before.width() + 1, before.height())));

        // With its fixed size the window keeps that size.
        window.setWindowFixedSize(300, 200);
        QVERIFY(QMetaObject::invokeMethod(window.windowHandle(), "screenChanged", Q_ARG(QScreen *, screen)));
        QCOMPARE(window.size(), QSize(300, 200));
    }
};

TARVIX_TEST_MAIN(TestCFramelessWindow)
#include "tst_cframelesswindow.moc"
