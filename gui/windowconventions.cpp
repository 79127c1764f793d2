#include "windowconventions.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRegion>
#include <QTimer>
#include <QVariant>
#include <QWindow>
#include <QX11Info>

namespace windowconventions {

void setUpFramelessDialog(QDialog *dialog, const QSize &fixedSize)
{
    dialog->setWindowFlag(Qt::FramelessWindowHint, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    if (fixedSize.isValid())
        dialog->setFixedSize(fixedSize);
    dialog->setAttribute(Qt::WA_TranslucentBackground, true);
}

bool translucencyShown()
{
    // Other window systems compose every window (Wayland, Windows since 8), and the
    // offscreen platform composes its grabs itself.
    if (!QX11Info::isPlatformX11())
        return true;
    return QX11Info::isCompositingManagerRunning();
}

void drawOpaque(QWidget *window)
{
    // The shape comes from the window's own translucent rendering, before the backdrop
    // covers it: every pixel that its panel touches at all stays in it.
    QImage rendering(window->size(), QImage::Format_ARGB32_Premultiplied);
    rendering.fill(Qt::transparent);
    window->render(&rendering, QPoint(), QRegion(), QWidget::DrawChildren);
    QRegion shape;
    for (int y = 0; y < rendering.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rendering.constScanLine(y));
        int x = 0;
        while (x < rendering.width()) {
            while (x < rendering.width() && qAlpha(line[x]) == 0)
                ++x;
            const int start = x;
            while (x < rendering.width() && qAlpha(line[x]) != 0)
                ++x;
            if (x > start)
                shape += QRect(start, y, x - start, 1);
        }
    }

    window->setAttribute(Qt::WA_TranslucentBackground, false);
    // Left behind by the translucent background; without it the window paints its own.
    window->setAttribute(Qt::WA_NoSystemBackground, false);
    QPalette backdrop = window->palette();
    backdrop.setColor(QPalette::Window, QColor(kOpaqueBackdrop));
    window->setPalette(backdrop);
    window->setMask(shape);
}

void FramelessDialog::setVisible(bool visible)
{
    if (visible && !testAttribute(Qt::WA_WState_Created) && testAttribute(Qt::WA_TranslucentBackground)
        && !translucencyShown())
        drawOpaque(this);
    QDialog::setVisible(visible);
}

QRect centredGeometry(const QRect &parentGeometry, const QSize &size)
{
    const int x = parentGeometry.x() + (parentGeometry.width() - size.width()) / 2;
    const int y = parentGeometry.y() + (parentGeometry.height() - size.height()) / 2;
    return QRect(QPoint(x, y), size);
}

void centreOnParent(QWidget *window)
{
    if (QWidget *parent = window->parentWidget())
        window->setGeometry(centredGeometry(parent->geometry(), window->size()));
}

void takeNoFocus(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *widget : widgets)
        widget->setFocusPolicy(Qt::NoFocus);
}

unsigned scaledPointSize(unsigned fontSize, unsigned dpiSum)
{
    // No real device reports a logical DPI of 0; should one do so, 96 DPI is assumed
    // rather than dividing by zero.
    if (dpiSum == 0)
        return fontSize;
    return fontSize * 192u / dpiSum;
}

void scaleFont(QWidget *widget, unsigned dpiSum)
{
    const QVariant value = widget->property(kFontSizeProperty);
    if (!value.isValid())
        return;
    QFont font = widget->font();
    // A point size of 0 is refused by QFont with a warning; the font then stays as it was.
    font.setPointSize(static_cast<int>(scaledPointSize(value.toUInt(), dpiSum)));
    widget->setFont(font);
}

void scaleButtonFonts(QWidget *window, unsigned dpiSum)
{
    const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        scaleFont(button, dpiSum);
}

void scaleButtonFonts(QWidget *window)
{
    scaleButtonFonts(window, static_cast<unsigned>(window->logicalDpiX())
                                 + static_cast<unsigned>(window->logicalDpiY()));
}

namespace {

qreal ratioOf(const QWidget *window)
{
    // A window rendered with grab() before it was ever shown has no native window yet.
    const QWindow *handle = window->windowHandle();
    return handle ? handle->devicePixelRatio() : window->devicePixelRatioF();
}

} // namespace

void PaintSizeGuard::check(QWidget *window)
{
    check(window, ratioOf(window));
}

void PaintSizeGuard::check(QWidget *window, qreal devicePixelRatio)
{
    if (!recorded) {
        recorded = true;
        ratio = devicePixelRatio;
        size = window->size();
    }
    if (window->size() != size) {
        if (!scheduled) {
            scheduled = true;
            const QSize target = size;
            QTimer::singleShot(10, Qt::PreciseTimer, window,
                               [window, target] { window->setFixedSize(target); });
        } else {
            window->setFixedSize(size);
        }
    }
    // A NaN never equals itself, so it counts as a change.
    if (!(devicePixelRatio == ratio)) {
        window->setFixedSize(size.width(), size.height() + 1);
        ratio = devicePixelRatio;
    }
}

void dragPress(QWidget *window, DragState &state, const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    state.dragging = true;
    state.moving = false;
    state.pressPos = event->globalPos();
    state.dragOffset = event->globalPos() - window->pos();
}

void dragMove(QWidget *window, DragState &state, const QMouseEvent *event)
{
    if (!state.dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // The drag starts once the cursor has left the press point by more than the platform's
    // drag distance, wherever on the screen the dialog is; from then on it follows every
    // step.
    if (!state.moving) {
        if ((event->globalPos() - state.pressPos).manhattanLength()
            <= QApplication::startDragDistance())
            return;
        state.moving = true;
    }
    window->move(event->globalPos() - state.dragOffset);
    // Where the platform adjusted the position, that position is the new anchor.
    state.dragOffset = event->globalPos() - window->pos();
}

void dragRelease(DragState &state)
{
    state.dragging = false;
    state.moving = false;
}

void DraggableDialog::mousePressEvent(QMouseEvent *event)
{
    dragPress(this, drag, event);
    QDialog::mousePressEvent(event);
}

void DraggableDialog::mouseReleaseEvent(QMouseEvent *event)
{
    dragRelease(drag);
    QDialog::mouseReleaseEvent(event);
}

void DraggableDialog::mouseMoveEvent(QMouseEvent *event)
{
    dragMove(this, drag, event);
    QDialog::mouseMoveEvent(event);
}

} // namespace windowconventions
