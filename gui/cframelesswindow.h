#pragma once

#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QSize>

class QMouseEvent;
class QMoveEvent;
class QPoint;
class QScreen;
class QWindow;

// A main window without a system frame that still moves like an ordinary top-level window:
// points where no child lies, and the areas of the drag widgets, act as its caption. It
// keeps one fixed size whenever it moves and follows the position suggested on a DPI change.
//
// The three window-system messages are handled by plain functions below, so they can be
// driven with synthetic values; on Linux a left press on a caption point starts a system
// move, and Qt's move and screen events feed the move and DPI rules.
class CFramelessWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CFramelessWindow(QWidget *parent = nullptr);
    ~CFramelessWindow() override;

    // The widget's area acts as the caption. Null and already listed widgets are ignored.
    void addDragWidget(QWidget *widget);
    void setWindowFixedSize(int width, int height);

    // The caption hit test for a message whose coordinate word packs x (low) and y (high) as
    // signed 16-bit physical screen pixels. True, with *result set to the caption code 2,
    // where the window is to be moved; false (result untouched) over client area.
    bool hitTest(qint32 coordinates, long *result) const;
    bool hitTest(qint32 coordinates, qreal devicePixelRatio, long *result) const;
    // The global logical point of a coordinate word: each half divided by the ratio and
    // truncated toward zero.
    static QPoint logicalPointOf(qint32 coordinates, qreal devicePixelRatio);
    // Whether a global logical point lies on the caption: no child there, or a drag widget.
    bool isCaptionPoint(const QPoint &globalPos) const;

    // The move rule: a window whose size differs from the fixed size gets it back.
    void handleMove();

    // The DPI-change rule: the window goes to the suggested rectangle (given by its edges,
    // right and bottom exclusive), one pixel wider than suggested.
    static QRect dpiChangedGeometry(int left, int top, int right, int bottom);
    void handleDpiChange(int left, int top, int right, int bottom);

    // Hands a window to the window manager to be moved with the mouse (QWindow's system move);
    // true when the move began. Replaceable so that tests see which presses start a move:
    // neither the offscreen platform nor an X server without a window manager moves a window.
    // Null puts the real one back.
    using SystemMoveStarter = bool (*)(QWindow *window);
    static void setSystemMoveStarter(SystemMoveStarter starter);

    const QList<QWidget *> &dragWidgetList() const { return dragWidgets; }
    QSize windowFixedSize() const { return fixedSize; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void followScreenChanges();
    void watchScreen(QScreen *screen);
    void screenChanged(QScreen *screen);
    void screenDpiChanged();

    QList<QWidget *> dragWidgets;
    QSize fixedSize;
};
