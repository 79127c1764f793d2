#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <initializer_list>

class QMouseEvent;
class QWidget;

// Window mechanics that the installer's dialogs and main window share.
namespace windowconventions {

// Frameless, deleted when it closes, fixed at fixedSize (when valid), translucent: the
// visible background is the form's own full-size widget.
void setUpFramelessDialog(QDialog *dialog, const QSize &fixedSize = QSize());

// The geometry of a window of the given size centred on the parent's geometry, in int
// arithmetic (a negative half-difference is truncated toward zero).
QRect centredGeometry(const QRect &parentGeometry, const QSize &size);
// Centres the window on its parent widget once; it does not follow later moves.
void centreOnParent(QWidget *window);

// Buttons of the dialogs never take the keyboard focus.
void takeNoFocus(std::initializer_list<QWidget *> widgets);

// Name of the dynamic property (unsigned int) that holds a widget's point size at 96 DPI.
constexpr char kFontSizeProperty[] = "fontSize";
// fontSize x 192 / (logical DPI x + logical DPI y), in unsigned arithmetic, truncated.
unsigned scaledPointSize(unsigned fontSize, unsigned dpiSum);
// Sets the point size of every push button of the window that carries "fontSize", from the
// logical DPI of the window itself; the second form takes the DPI sum from the caller.
void scaleButtonFonts(QWidget *window);
void scaleButtonFonts(QWidget *window, unsigned dpiSum);
// The same for one widget; a widget without the property is left alone.
void scaleFont(QWidget *widget, unsigned dpiSum);

// Puts a window back to its size after a screen or device-pixel-ratio change. One guard
// per window class, shared by all its instances: call check() first thing in paintEvent.
class PaintSizeGuard
{
public:
    void check(QWidget *window);
    // With the device pixel ratio given by the caller.
    void check(QWidget *window, qreal devicePixelRatio);

    bool initialised() const { return recorded; }
    QSize rememberedSize() const { return size; }
    qreal rememberedRatio() const { return ratio; }
    bool restoreScheduled() const { return scheduled; }

private:
    bool recorded = false;
    qreal ratio = 0;
    QSize size;
    bool scheduled = false;
};

// Moving a dialog with the left mouse button.
struct DragState
{
    bool dragging = false;
    QPoint dragOffset;  // cursor minus the window's position, re-anchored after each move
    QPoint pressPos;    // cursor at the press
    bool moving = false; // the cursor has left the press point by more than the drag distance
};
void dragPress(QWidget *window, DragState &state, const QMouseEvent *event);
void dragMove(QWidget *window, DragState &state, const QMouseEvent *event);
void dragRelease(DragState &state);

// A dialog that the left mouse button drags by any point that no child takes. It adds no
// meta-object of its own: to Qt, a subclass is still a direct QDialog.
class DraggableDialog : public QDialog
{
public:
    using QDialog::QDialog;

    const DragState &dragState() const { return drag; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    DragState drag;
};

} // namespace windowconventions
