#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <initializer_list>

class QMouseEvent;
class QWidget;

// Window mechanics that the installer's dialogs and main window share.
namespace windowconventions {

// Frameless, deleted when it closes, fixed at fixedSize (when valid), translucent: the
// visible background is the form's own full-size widget.
void setUpFramelessDialog(QDialog *dialog, const QSize &fixedSize = QSize());

// Whether the screen shows translucent windows as they are. On an X server without a
// compositing manager (no owner of its "_NET_WM_CM_S<screen>" selection: a plain X session,
// most remote desktops, Xvfb) it does not: the server draws overlapping translucent windows
// in the order they are painted, not in their stacking order, so a dialog under another may
// show through it and take the clicks meant for the hidden one. Everywhere else it does.
bool translucencyShown();

// What lies under the rounded edge of a dialog drawn opaque: the dark of the main window
// under its mask, into which the panel's smoothed edge pixels are blended.
constexpr QRgb kOpaqueBackdrop = qRgb(0x0C, 0x0D, 0x0D);

// Draws a translucent window opaque: its shape is where its own rendering covers anything
// (the rounded panel), and kOpaqueBackdrop fills beneath it. The stacking of the windows
// then decides what the screen shows. It takes effect with the native window, so it is
// called before the window is first shown.
void drawOpaque(QWidget *window);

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

// A frameless dialog that takes, when its native window is made (its first show), the form
// that the screen can show: translucent, or opaque where translucency is not shown. A
// dialog keeps that form while it lives, also when a compositing manager starts or stops
// meanwhile; the installer's dialogs are made for one run each, so each run chooses anew.
// It adds no meta-object of its own: to Qt, a subclass is still a direct QDialog.
class FramelessDialog : public QDialog
{
public:
    using QDialog::QDialog;

    void setVisible(bool visible) override;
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
class DraggableDialog : public FramelessDialog
{
public:
    using FramelessDialog::FramelessDialog;

    const DragState &dragState() const { return drag; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    DragState drag;
};

} // namespace windowconventions
