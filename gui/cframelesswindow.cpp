#include "cframelesswindow.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QPalette>
#include <QPoint>
#include <QScreen>
#include <QWindow>

namespace {

constexpr long kHitCaption = 2;

bool startRealSystemMove(QWindow *window)
{
    return window->startSystemMove();
}

CFramelessWindow::SystemMoveStarter systemMoveStarter = startRealSystemMove;

} // namespace

CFramelessWindow::CFramelessWindow(QWidget *parent)
    : QMainWindow(parent)
    , fixedSize(-1, -1)
{
    setWindowFlag(Qt::Window, true);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowSystemMenuHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    // The native window exists from here on, before the window is ever shown. Clearing the
    // caption and maximise style bits and extending the frame into the client area are
    // Windows matters with no counterpart on Linux, where the frameless hint is all it takes.
    winId();
    followScreenChanges();

    QPalette transparent = palette();
    transparent.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(0, 0, 0, 0)));
    setPalette(transparent);
}

CFramelessWindow::~CFramelessWindow() = default;

void CFramelessWindow::addDragWidget(QWidget *widget)
{
    if (widget && !dragWidgets.contains(widget))
        dragWidgets.append(widget);
}

void CFramelessWindow::setWindowFixedSize(int width, int height)
{
    fixedSize = QSize(width, height);
    setFixedSize(fixedSize);
}

QPoint CFramelessWindow::logicalPointOf(qint32 coordinates, qreal devicePixelRatio)
{
    const auto word = static_cast<quint32>(coordinates);
    const qint16 x = static_cast<qint16>(word & 0xFFFF);
    const qint16 y = static_cast<qint16>((word >> 16) & 0xFFFF);
    // Conversion to int truncates toward zero, also for points left of or above the primary
    // screen.
    return QPoint(static_cast<int>(x / devicePixelRatio), static_cast<int>(y / devicePixelRatio));
}

bool CFramelessWindow::isCaptionPoint(const QPoint &globalPos) const
{
    QWidget *child = childAt(mapFromGlobal(globalPos));
    return !child || dragWidgets.contains(child);
}

bool CFramelessWindow::hitTest(qint32 coordinates, qreal devicePixelRatio, long *result) const
{
    if (!isCaptionPoint(logicalPointOf(coordinates, devicePixelRatio)))
        return false;
    *result = kHitCaption;
    return true;
}

bool CFramelessWindow::hitTest(qint32 coordinates, long *result) const
{
    return hitTest(coordinates, devicePixelRatioF(), result);
}

void CFramelessWindow::handleMove()
{
    // Before the subclass has fixed a size there is nothing to restore.
    if (fixedSize.isValid() && size() != fixedSize)
        setFixedSize(fixedSize);
}

QRect CFramelessWindow::dpiChangedGeometry(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left + 1, bottom - top);
}

void CFramelessWindow::handleDpiChange(int left, int top, int right, int bottom)
{
    setGeometry(dpiChangedGeometry(left, top, right, bottom));
    show();
    update();
}

void CFramelessWindow::mousePressEvent(QMouseEvent *event)
{
    // A press that no child took reaches the window; on a caption point it moves the window
    // under the window manager's control, as a press on a real caption would.
    QWindow *window = windowHandle();
    if (event->button() == Qt::LeftButton && window
        && isCaptionPoint(event->globalPos()) && systemMoveStarter(window)) {
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void CFramelessWindow::setSystemMoveStarter(SystemMoveStarter starter)
{
    systemMoveStarter = starter ? starter : startRealSystemMove;
}

void CFramelessWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    handleMove();
}

void CFramelessWindow::followScreenChanges()
{
    QWindow *window = windowHandle();
    if (!window)
        return;
    watchScreen(window->screen());
    connect(window, &QWindow::screenChanged, this, &CFramelessWindow::screenChanged);
}

void CFramelessWindow::watchScreen(QScreen *screen)
{
    if (screen)
        connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                &CFramelessWindow::screenDpiChanged, Qt::UniqueConnection);
}

void CFramelessWindow::screenChanged(QScreen *screen)
{
    watchScreen(screen);
    screenDpiChanged();
}

void CFramelessWindow::screenDpiChanged()
{
    // The Linux form of the DPI-change message, which only a shown window receives; the
    // suggested rectangle is where the window already is.
    if (!isVisible())
        return;
    const QRect place = geometry();
    handleDpiChange(place.left(), place.top(), place.left() + place.width(),
                    place.top() + place.height());
}
