/*
 * Tests the window helpers. centredGeometry and centreOnParent place dialogs. setUpFramelessDialog
 * and drawOpaque prepare frameless, rounded dialogs. scaleButtonFonts scales button fonts from a
 * property and the DPI. PaintSizeGuard puts a window back to a remembered size from inside its
 * paint. DraggableDialog moves with a left-button drag. GuardedWindow sends each of its paints
 * through a guard that several windows can share, and records what size it was painted at.
 * sendMouse delivers synthetic mouse events directly, so the drag tests need no event loop.
 */
#include "testsupport.h"
#include "windowconventions.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QVector>
#include <QtTest>

using namespace windowconventions;

namespace {

// A window with a paint guard of its own and a device pixel ratio that the test sets, as a
// change of screen would.
class GuardedWindow : public QWidget
{
public:
    // The guard is held by reference. Every test declares it before its windows, so it is
    // destroyed after them.
    GuardedWindow(PaintSizeGuard &classGuard, const QSize &size)
        : guard(classGuard)
    {
        setFixedSize(size);
    }

    qreal ratio = 1.0;
    QVector<QSize> paintedSizes;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The size is recorded before the guard runs, so a paint that the guard then resizes is
        // still counted at the size it began with.
        paintedSizes.append(size());
        guard.check(this, ratio);
        QWidget::paintEvent(event);
    }

private:
    PaintSizeGuard &guard;
};

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The local position is mapped from the global one, so the pair is consistent for whatever
    // position the dialog has. sendEvent delivers the event synchronously.
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global), button,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class TestWindowConventions : public QObject
{
    Q_OBJECT

private slots:
    void centring_data()
    {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QRect main(0, 0, 700, 450);
        // Each expected corner is the parent's corner plus half of each size difference, in
        // integer division. For example, (700 - 400) / 2 = 150 and (450 - 260) / 2 = 95.
        QTest::newRow("agreement, exit") << main << QSize(400, 260) << QPoint(150, 95);
        QTest::newRow("notice") << main << QSize(400, 248) << QPoint(150, 101);
        QTest::newRow("folder exists") << main << QSize(400, 292) << QPoint(150, 79);
        QTest::newRow("running product") << main << QSize(400, 272) << QPoint(150, 89);
        QTest::newRow("parent at (100, 100)") << QRect(100, 100, 700, 450) << QSize(400, 260) << QPoint(250, 195);
        // A difference of 1 halves to 0. In the next row the negative differences -5 and -10
        // truncate toward zero to -2 and -5, giving 300 - 2 = 298 and 200 - 5 = 195.
        QTest::newRow("odd difference") << QRect(0, 0, 401, 261) << QSize(400, 260) << QPoint(0, 0);
        QTest::newRow("narrower parent") << QRect(300, 200, 395, 250) << QSize(400, 260) << QPoint(298, 195);
        QTest::newRow("negative screen") << QRect(-1000, -700, 700, 450) << QSize(400, 260) << QPoint(-850, -605);
    }

    void centring()
    {
        QFETCH(QRect, parent);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QCOMPARE(centredGeometry(parent, size), QRect(expected, size));

        // The dialog path through centreOnParent must land on the same rectangle as the pure
        // function.
        QWidget owner;
        owner.setGeometry(parent);
        QDialog dialog(&owner);
        setUpFramelessDialog(&dialog, size);
        centreOnParent(&dialog);
        QCOMPARE(dialog.geometry(), QRect(expected, size));
    }

    void framelessSetUp()
    {
        QWidget owner;
        // The dialogs are created with new and parented to owner, because they are set to delete
        // themselves on close. The owner then deletes them at the end of the test.
        auto *dialog = new QDialog(&owner);
        setUpFramelessDialog(dialog, QSize(400, 248));
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
        // With a size given, minimum and maximum both equal it, which fixes the dialog's size.
        QCOMPARE(dialog->minimumSize(), QSize(400, 248));
        QCOMPARE(dialog->maximumSize(), QSize(400, 248));

        // Without a size the dialog keeps the one it has and stays resizable.
        auto *unsized = new QDialog(&owner);
        unsized->resize(400, 260);
        setUpFramelessDialog(unsized);
        QCOMPARE(unsized->size(), QSize(400, 260));
        QCOMPARE(unsized->minimumSize(), QSize(0, 0));
    }

    void opaqueForm()
    {
        // Drawn opaque, the window covers exactly what its rounded panel covers, with the
        // backdrop under the panel's edge and no transparent pixel anywhere inside.
        QWidget owner;
        auto *dialog = new QDialog(&owner);
        setUpFramelessDialog(dialog, QSize(120, 80));
        dialog->setStyleSheet(QStringLiteral("QDialog { background: transparent; }"));
        auto *panel = new QWidget(dialog);
        panel->setObjectName(QStringLiteral("panel"));
        panel->setGeometry(0, 0, 120, 80);
        panel->setStyleSheet(QStringLiteral("#panel { background: rgb(30, 30, 30); border-radius: 12px; }"));
        // The translucent grab is the reference. Its corner pixel (0, 0) lies outside the rounded
        // panel and is fully transparent; its centre pixel is fully opaque.
        const QImage translucent = dialog->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(qAlpha(translucent.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(translucent.pixel(60, 40)), 255);

        drawOpaque(dialog);
        QVERIFY(!dialog->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!dialog->testAttribute(Qt::WA_NoSystemBackground));
        // The mask must contain exactly the pixels that had any alpha in the translucent grab,
        // including the partly transparent pixels at the corners.
        const QRegion shape = dialog->mask();
        int smoothed = 0;
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 120; ++x) {
                const int alpha = qAlpha(translucent.pixel(x, y));
                QVERIFY2(shape.contains(QPoint(x, y)) == (alpha != 0),
                         qPrintable(QStringLiteral("(%1,%2) alpha %3").arg(x).arg(y).arg(alpha)));
                smoothed += alpha != 0 && alpha != 255;
            }
        }
        // The corners are round and smoothed, so the shape is more than a rectangle.
        QVERIFY(smoothed > 0);
        // After drawOpaque every pixel inside the mask must be fully opaque. The red channel is
        // compared because the panel colour is grey, with red 30. An edge pixel must lie between
        // the backdrop's red and 30.
        const QImage opaque = dialog->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 120; ++x) {
                if (!shape.contains(QPoint(x, y)))
                    continue;
                QCOMPARE(qAlpha(opaque.pixel(x, y)), 255);
                // A smoothed edge pixel lies between the panel and the backdrop.
                const QRgb seen = opaque.pixel(x, y);
                QVERIFY(qRed(seen) >= qRed(kOpaqueBackdrop) && qRed(seen) <= 30);
            }
        }
        QCOMPARE(opaque.pixel(60, 40), qRgb(30, 30, 30));
    }

    void pointSize_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QVector<int>>("expected"); // for fontSize 9, 10, 11, 12
        // Each expected size is fontSize * 192 / (2 * dpi), truncated. At 120 dpi, 11 * 192 / 240
        // = 8.8 becomes 8. At 192 dpi, 9 * 192 / 384 = 4.5 becomes 4. At 96 dpi the sizes stay as
        // they are.
        QTest::newRow("96") << 96 << QVector<int>{9, 10, 11, 12};
        QTest::newRow("120") << 120 << QVector<int>{7, 8, 8, 9};
        QTest::newRow("144") << 144 << QVector<int>{6, 6, 7, 8};
        QTest::newRow("192") << 192 << QVector<int>{4, 5, 5, 6};
    }

    void pointSize()
    {
        QFETCH(int, dpi);
        QFETCH(QVector<int>, expected);
        // dpiSum is the sum of the horizontal and vertical DPI, which the scaling expects, as the
        // next test reads from the window.
        const unsigned dpiSum = 2u * static_cast<unsigned>(dpi);

        QWidget window;
        auto *nested = new QWidget(&window);
        QVector<QPushButton *> buttons;
        for (unsigned size = 9; size <= 12; ++size) {
            // Odd sizes go on the nested child and even sizes directly on the window. This checks
            // that scaling reaches grandchildren as well as direct children.
            auto *button = new QPushButton(size % 2 ? nested : &window);
            button->setProperty(kFontSizeProperty, QVariant(size));
            buttons.append(button);
        }
        // A button without the size property must keep its own font, here 23 points.
        auto *plain = new QPushButton(&window);
        QFont plainFont = plain->font();
        plainFont.setPointSize(23);
        plain->setFont(plainFont);

        scaleButtonFonts(&window, dpiSum);
        for (int i = 0; i < buttons.size(); ++i) {
            QCOMPARE(scaledPointSize(9u + static_cast<unsigned>(i), dpiSum), unsigned(expected[i]));
            QCOMPARE(buttons[i]->font().pointSize(), expected[i]);
        }
        QCOMPARE(plain->font().pointSize(), 23);
    }

    // Without a dpiSum, scaleButtonFonts uses the window's own logical DPI. The expectation is
    // computed the same way from that DPI.
    void pointSizeFromTheWindowsOwnDpi()
    {
        QWidget window;
        auto *button = new QPushButton(&window);
        button->setProperty(kFontSizeProperty, QVariant(11u));
        scaleButtonFonts(&window);
        const unsigned dpiSum = unsigned(window.logicalDpiX() + window.logicalDpiY());
        QCOMPARE(button->font().pointSize(), int(11u * 192u / dpiSum));
    }

    void fontSizeZeroKeepsTheFont()
    {
        QWidget window;
        auto *button = new QPushButton(&window);
        QFont font = button->font();
        font.setPointSize(13);
        font.setBold(true);
        button->setFont(font);
        button->setProperty(kFontSizeProperty, QVariant(0u));
        // A size property of 0 scales to 0. Qt warns when a font is given a point size of 0 or
        // less; the warning is expected here, and the font must keep its 13 points and its
        // boldness.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("setPointSize")));
        scaleButtonFonts(&window, 192);
        QCOMPARE(button->font().pointSize(), 13);
        QVERIFY(button->font().bold());
    }

    void paintGuardFirstRestoreIsDeferred()
    {
        PaintSizeGuard guard;
        GuardedWindow window(guard, QSize(400, 260));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.repaint();
        // The first paint initialises the guard with the window's current size and schedules
        // nothing.
        QVERIFY(guard.initialised());
        QCOMPARE(guard.rememberedSize(), QSize(400, 260));
        QVERIFY(!guard.restoreScheduled());

        window.setFixedSize(480, 300);
        window.repaint();
        // The class's first restore is only scheduled. Right after the paint the window still has
        // the new size, and QTRY_COMPARE runs the event loop until the timer puts it back.
        QVERIFY(guard.restoreScheduled());
        // Not within the paint: about 10 ms later, from the timer.
        QCOMPARE(window.size(), QSize(480, 300));
        QTRY_COMPARE(window.size(), QSize(400, 260));

        // Every later change is put back within the paint itself.
        window.setFixedSize(420, 280);
        window.repaint();
        QCOMPARE(window.size(), QSize(400, 260));
        QCOMPARE(guard.rememberedSize(), QSize(400, 260));
    }

    void paintGuardDeferredRestoreDiesWithTheWindow()
    {
        PaintSizeGuard guard;
        // The window is created with new so it can be deleted while its deferred restore is still
        // pending.
        auto *window = new GuardedWindow(guard, QSize(400, 260));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->repaint();
        window->setFixedSize(300, 200);
        window->repaint();
        QVERIFY(guard.restoreScheduled());
        delete window;
        QTest::qWait(40); // the timer had the window as context: nothing runs
    }

    void paintGuardRatioChange_data()
    {
        QTest::addColumn<bool>("restoredBefore");
        QTest::addColumn<qreal>("newRatio");
        // One row meets a guard whose first deferred restore is still to come; the other meets a
        // guard that has already spent it.
        QTest::newRow("first restore of the class") << false << 2.0;
        QTest::newRow("later restore") << true << 1.5;
    }

    void paintGuardRatioChange()
    {
        QFETCH(bool, restoredBefore);
        QFETCH(qreal, newRatio);
        PaintSizeGuard guard;
        GuardedWindow window(guard, QSize(400, 260));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.repaint();
        if (restoredBefore) {
            window.setFixedSize(410, 270);
            // This row first uses up the class's deferred first restore, so the ratio change meets
            // the guard in its later state.
            window.repaint();
            QTRY_COMPARE(window.size(), QSize(400, 260));
        }
        // Clearing here leaves only the paints that follow the ratio change to be counted.
        window.paintedSizes.clear();

        window.ratio = newRatio;
        window.repaint();
        // The paint leaves the window one pixel taller...
        QCOMPARE(window.size(), QSize(400, 261));
        // ...and a later paint restores the remembered size.
        QTRY_COMPARE(window.size(), QSize(400, 260));
        window.repaint();
        QTRY_VERIFY(!window.paintedSizes.isEmpty() && window.paintedSizes.last() == QSize(400, 260));
        // Exactly one paint happened at the taller size. The restore that follows leaves 400 by
        // 260 as the last painted size.
        QCOMPARE(window.paintedSizes.count(QSize(400, 261)), 1);
        QCOMPARE(window.size(), QSize(400, 260));
    }

    void paintGuardIsSharedByTheClass()
    {
        PaintSizeGuard guard;
        GuardedWindow first(guard, QSize(400, 260));
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        first.repaint();

        // A second instance at another size and ratio records nothing of its own: it is put
        // back to the first one's size (after 10 ms: the class's first restore) and its
        // ratio is compared with the first one's.
        GuardedWindow second(guard, QSize(300, 200));
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        second.repaint();
        // The second window's paint does not record its own size or ratio: the guard keeps 400 by
        // 260 and ratio 1.0 from the first window.
        QCOMPARE(guard.rememberedSize(), QSize(400, 260));
        QCOMPARE(guard.rememberedRatio(), 1.0);
        QTRY_COMPARE(second.size(), QSize(400, 260));
    }

    void drag()
    {
        DraggableDialog dialog;
        dialog.setFixedSize(400, 260);
        dialog.move(300, 200);
        dialog.show();

        // A right press starts nothing.
        sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(350, 250), Qt::RightButton, Qt::RightButton);
        // Only the left button starts a drag, so the right-button press and move leave the
        // position at (300, 200).
        QVERIFY(!dialog.dragState().dragging);
        sendMouse(&dialog, QEvent::MouseMove, QPoint(450, 350), Qt::NoButton, Qt::RightButton);
        QCOMPARE(dialog.pos(), QPoint(300, 200));
        sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(450, 350), Qt::RightButton, Qt::NoButton);

        // A left press and moves: the cursor keeps its place on the dialog.
        sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(350, 250), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(dialog.dragState().dragging);
        // The offset is the press point minus the dialog's corner: (350 - 300, 250 - 200) = (50,
        // 50).
        QCOMPARE(dialog.dragState().dragOffset, QPoint(50, 50));
        // Within the drag distance of the press point nothing moves yet.
        sendMouse(&dialog, QEvent::MouseMove, QPoint(351, 251), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), QPoint(300, 200));
        sendMouse(&dialog, QEvent::MouseMove, QPoint(410, 290), Qt::NoButton, Qt::LeftButton);
        // Past the threshold the dialog's corner is the cursor minus the offset: (410 - 50, 290 -
        // 50) = (360, 240).
        QCOMPARE(dialog.pos(), QPoint(360, 240));
        // Once moving, every step follows, however small.
        sendMouse(&dialog, QEvent::MouseMove, QPoint(411, 290), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), QPoint(361, 240));
        // A move without the left button held does nothing.
        sendMouse(&dialog, QEvent::MouseMove, QPoint(500, 500), Qt::NoButton, Qt::NoButton);
        QCOMPARE(dialog.pos(), QPoint(361, 240));

        // A release of any button ends the drag.
        sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(411, 290), Qt::MiddleButton, Qt::LeftButton);
        // A middle-button release ends the drag even though the left button is still reported as
        // held. The following move changes nothing.
        QVERIFY(!dialog.dragState().dragging);
        sendMouse(&dialog, QEvent::MouseMove, QPoint(600, 600), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), QPoint(361, 240));
    }

    void dragNearTheScreenOrigin()
    {
        // The threshold is measured from the press point, so a dialog can be dragged right
        // into the corner of the screen.
        DraggableDialog dialog;
        dialog.setFixedSize(400, 260);
        // The press at (100, 100) gives an offset of (80, 100). The move to (86, 100) is 14 pixels
        // from the press point, so the dialog moves to (6, 0); the next move takes it to (0, 0).
        dialog.move(20, 0);
        dialog.show();
        sendMouse(&dialog, QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton);
        sendMouse(&dialog, QEvent::MouseMove, QPoint(86, 100), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), QPoint(6, 0));
        sendMouse(&dialog, QEvent::MouseMove, QPoint(80, 100), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dialog.pos(), QPoint(0, 0));
        sendMouse(&dialog, QEvent::MouseButtonRelease, QPoint(80, 100), Qt::LeftButton, Qt::NoButton);
    }
};

TARVIX_TEST_MAIN(TestWindowConventions)
#include "tst_windowconventions.moc"
