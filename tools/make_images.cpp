// Draws the window images and the icon of the installer's resource tree into a folder:
// images/<name>.png and QTarvixInstaller.ico. Every picture is drawn at twice the logical
// size of the widget that shows it, so it stays sharp at a device pixel ratio of 2; the
// look is dark with the green accent of the style sheets. Only shapes are drawn (no text),
// so the output depends on nothing but this file and Qt's PNG writer.
//
//   make_images <output-folder>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QRectF>
#include <QString>
#include <QVector>

#include <cstdio>

namespace {

const QColor kAccent(3, 203, 142);
const QColor kAccentLight(38, 226, 168);
const QColor kAccentDark(2, 150, 105);
const QColor kField(0x14, 0x14, 0x14);
const QColor kPanel(0x1E, 0x1E, 0x1E);
const QColor kEdge(0x33, 0x33, 0x33);
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kWhite(0xFF, 0xFF, 0xFF);

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void antialias(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
}

QPen roundPen(const QColor &colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A page background: a dark vertical gradient, a soft green glow and a few fine speed lines.
QImage background(int variant)
{
    const int w = 1400;
    const int h = 900;
    QImage image = canvas(w, h);
    QPainter painter(&image);
    antialias(painter);

    QLinearGradient base(0, 0, 0, h);
    base.setColorAt(0.0, QColor(0x1C, 0x1F, 0x1E));
    base.setColorAt(1.0, QColor(0x0E, 0x0F, 0x0F));
    painter.fillRect(image.rect(), base);

    const QPointF glowCentre = variant == 0 ? QPointF(700, 330) : variant == 1 ? QPointF(1120, 250)
                                                                                : QPointF(700, 300);
    QRadialGradient glow(glowCentre, 620);
    glow.setColorAt(0.0, QColor(3, 203, 142, 70));
    glow.setColorAt(0.45, QColor(3, 203, 142, 22));
    glow.setColorAt(1.0, QColor(3, 203, 142, 0));
    painter.fillRect(image.rect(), glow);

    // Speed lines slanting up to the right, brighter in the middle of each line.
    for (int i = 0; i < 14; ++i) {
        const qreal y = 120 + i * 47 + (i % 3) * 11;
        const qreal x = (i * 173) % 900 + (variant == 1 ? 400 : 60);
        const qreal length = 220 + (i * 97) % 260;
        QLinearGradient stroke(x, y, x + length, y - length * 0.18);
        const int alpha = 30 + (i * 37) % 60;
        stroke.setColorAt(0.0, QColor(3, 203, 142, 0));
        stroke.setColorAt(0.5, QColor(38, 226, 168, alpha));
        stroke.setColorAt(1.0, QColor(3, 203, 142, 0));
        painter.setPen(QPen(QBrush(stroke), 2 + (i % 2), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(x, y), QPointF(x + length, y - length * 0.18));
    }

    // A thin horizon line that gives the lower panel of the choose page its place.
    if (variant == 0) {
        QLinearGradient line(0, 0, w, 0);
        line.setColorAt(0.0, QColor(255, 255, 255, 0));
        line.setColorAt(0.5, QColor(255, 255, 255, 40));
        line.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.fillRect(QRectF(0, 760, w, 2), line);
    }
    painter.end();
    // Opaque throughout, so stored without an alpha channel: the window then takes each
    // decoded page as it is, where an image with one is first searched for transparent
    // pixels and copied, at each start of the installer.
    return image.convertToFormat(QImage::Format_RGB32);
}

// The product mark: a rounded green tile with a white "T" built from two chevrons.
void drawMark(QPainter &painter, const QRectF &box)
{
    const qreal s = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0.0, kAccentLight);
    fill.setColorAt(1.0, kAccentDark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, s * 0.22, s * 0.22);

    QPainterPath mark;
    const qreal x = box.left();
    const qreal y = box.top();
    // The bar of the T.
    mark.addRoundedRect(QRectF(x + s * 0.22, y + s * 0.24, s * 0.56, s * 0.13), s * 0.04, s * 0.04);
    // The stem, cut as an arrow pointing down: speed.
    QPainterPath stem;
    stem.moveTo(x + s * 0.43, y + s * 0.37);
    stem.lineTo(x + s * 0.57, y + s * 0.37);
    stem.lineTo(x + s * 0.57, y + s * 0.62);
    stem.lineTo(x + s * 0.50, y + s * 0.78);
    stem.lineTo(x + s * 0.43, y + s * 0.62);
    stem.closeSubpath();
    mark = mark.united(stem);
    painter.setBrush(kWhite);
    painter.drawPath(mark);
}

QImage logo(int size)
{
    QImage image = canvas(size, size);
    QPainter painter(&image);
    antialias(painter);
    drawMark(painter, QRectF(0, 0, size, size).adjusted(size * 0.03, size * 0.03, -size * 0.03, -size * 0.03));
    return image;
}

// The check box sprite: unchecked on the upper 28 rows, checked on the lower 28.
QImage checkSprite()
{
    QImage image = canvas(28, 56);
    QPainter painter(&image);
    antialias(painter);
    const QRectF box(2, 2, 24, 24);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
    painter.setBrush(kField);
    painter.drawRoundedRect(box, 5, 5);

    painter.setPen(Qt::NoPen);
    painter.setBrush(kAccent);
    painter.drawRoundedRect(box.translated(0, 28).adjusted(-1, -1, 1, 1), 5, 5);
    painter.setPen(roundPen(kWhite, 3));
    painter.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(8, 42);
    tick.lineTo(12.5, 46.5);
    tick.lineTo(20, 37.5);
    painter.drawPath(tick);
    return image;
}

// A green button face: rounded, with a light gradient; the hover face is brighter.
QImage greenButton(int width, int height, bool hover)
{
    QImage image = canvas(width, height);
    QPainter painter(&image);
    antialias(painter);
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0.0, hover ? QColor(52, 232, 176) : kAccentLight);
    fill.setColorAt(1.0, hover ? kAccent : kAccentDark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = height * 0.16;
    painter.drawRoundedRect(QRectF(0, 0, width, height), radius, radius);
    painter.setBrush(QColor(255, 255, 255, hover ? 36 : 22));
    painter.drawRoundedRect(QRectF(2, 2, width - 4, height * 0.45), radius, radius);
    return image;
}

// The "back" button at the right end of the path row: a curved arrow on a dark key.
QImage returnButton(bool hover)
{
    QImage image = canvas(116, 72);
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(hover ? kAccent : QColor(0x4D, 0x4D, 0x4D), 2));
    painter.setBrush(kField);
    painter.drawRoundedRect(QRectF(1, 1, 114, 70), 8, 8);
    const QColor ink = hover ? kAccentLight : QColor(0xCC, 0xCC, 0xCC);
    painter.setPen(roundPen(ink, 5));
    painter.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    arrow.moveTo(44, 28);
    arrow.lineTo(70, 28);
    arrow.cubicTo(86, 28, 86, 54, 70, 54);
    arrow.lineTo(50, 54);
    painter.drawPath(arrow);
    QPainterPath head;
    head.moveTo(54, 16);
    head.lineTo(42, 28);
    head.lineTo(54, 40);
    painter.drawPath(head);
    return image;
}

// The folder button that sits inside the right end of the path field.
QImage folderButton(bool hover)
{
    QImage image = canvas(116, 68);
    QPainter painter(&image);
    antialias(painter);
    const QColor ink = hover ? kAccentLight : kGrey;
    painter.setPen(QPen(QColor(0x4D, 0x4D, 0x4D), 2));
    painter.drawLine(QPointF(2, 12), QPointF(2, 56));
    painter.setPen(roundPen(ink, 4));
    painter.setBrush(hover ? QColor(3, 203, 142, 40) : Qt::transparent);
    QPainterPath folder;
    folder.moveTo(36, 20);
    folder.lineTo(52, 20);
    folder.lineTo(57, 26);
    folder.lineTo(82, 26);
    folder.lineTo(82, 50);
    folder.lineTo(36, 50);
    folder.closeSubpath();
    painter.drawPath(folder);
    painter.drawLine(QPointF(36, 32), QPointF(82, 32));
    return image;
}

// Window chrome: a cross or a bar, grey at rest and white on a faint plate when hovered.
QImage chromeButton(bool close, bool hover)
{
    QImage image = canvas(64, 64);
    QPainter painter(&image);
    antialias(painter);
    if (hover) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(close ? QColor(232, 72, 72, 200) : QColor(255, 255, 255, 36));
        painter.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
    }
    painter.setPen(roundPen(hover ? kWhite : QColor(0xB2, 0xB2, 0xB2), 4));
    if (close) {
        painter.drawLine(QPointF(22, 22), QPointF(42, 42));
        painter.drawLine(QPointF(42, 22), QPointF(22, 42));
    } else {
        painter.drawLine(QPointF(21, 32), QPointF(43, 32));
    }
    return image;
}

// The dialog panel: dark, rounded, with a fine edge and a green line at the top. The fill is
// flat on purpose: the notice dialogs' header labels inherit this image as their own border
// image, squeezed into their small rectangles, and a flat fill keeps that invisible.
QImage toast()
{
    const int w = 800;
    const int h = 520;
    QImage image = canvas(w, h);
    QPainter painter(&image);
    antialias(painter);
    painter.setPen(QPen(kEdge, 2));
    painter.setBrush(kPanel);
    const QRectF panel(1, 1, w - 2, h - 2);
    painter.drawRoundedRect(panel, 16, 16);

    QPainterPath clip;
    clip.addRoundedRect(panel, 16, 16);
    painter.setClipPath(clip);
    QLinearGradient line(0, 0, w, 0);
    line.setColorAt(0.0, QColor(3, 203, 142, 0));
    line.setColorAt(0.5, kAccent);
    line.setColorAt(1.0, QColor(3, 203, 142, 0));
    painter.fillRect(QRectF(0, 1, w, 3), line);
    return image;
}

// The notice and exit mark: a green ring with an exclamation mark.
QImage noticeIcon(int size)
{
    QImage image = canvas(size, size);
    QPainter painter(&image);
    antialias(painter);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(3, 203, 142, 40));
    painter.drawEllipse(QRectF(0, 0, s, s));
    painter.setPen(QPen(kAccent, s * 0.06));
    painter.setBrush(QColor(0x14, 0x2A, 0x23));
    painter.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
    painter.setPen(Qt::NoPen);
    painter.setBrush(kAccentLight);
    painter.drawRoundedRect(QRectF(s * 0.455, s * 0.27, s * 0.09, s * 0.30), s * 0.045, s * 0.045);
    painter.drawEllipse(QRectF(s * 0.45, s * 0.63, s * 0.10, s * 0.10));
    return image;
}

// One ICO entry: a 32-bit bottom-up DIB with its AND mask (all zero: alpha decides).
QByteArray icoBitmap(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(size) << qint32(size * 2) << quint16(1) << quint16(32)
        << quint32(0) << quint32(0) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    for (int y = size - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < size; ++x)
            out << quint8(qBlue(line[x])) << quint8(qGreen(line[x])) << quint8(qRed(line[x]))
                << quint8(qAlpha(line[x]));
    }
    const int maskStride = ((size + 31) / 32) * 4;
    for (int i = 0; i < maskStride * size; ++i)
        out << quint8(0);
    return data;
}

bool writeIcon(const QString &path)
{
    const QVector<int> sizes{16, 32, 48};
    QVector<QByteArray> bitmaps;
    for (int size : sizes)
        bitmaps.append(icoBitmap(logo(size)));

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(sizes.size());
    quint32 offset = 6 + 16 * sizes.size();
    for (int i = 0; i < sizes.size(); ++i) {
        out << quint8(sizes[i]) << quint8(sizes[i]) << quint8(0) << quint8(0) << quint16(1)
            << quint16(32) << quint32(bitmaps[i].size()) << offset;
        offset += bitmaps[i].size();
    }
    for (const QByteArray &bitmap : bitmaps)
        file.append(bitmap);

    QFile target(path);
    return target.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && target.write(file) == file.size() && target.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <output-folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString images = root + QStringLiteral("/images/");
    if (!QDir().mkpath(images)) {
        std::fprintf(stderr, "make_images: cannot make %s\n", qPrintable(images));
        return 1;
    }

    const struct {
        const char *name;
        QImage image;
    } pictures[] = {
        {"background1.png", background(0)},
        {"background2.png", background(1)},
        {"background3.png", background(2)},
        {"tx_logo.png", logo(212)},
        {"cb_check.png", checkSprite()},
        {"install_normal.png", greenButton(360, 100, false)},
        {"install_hover.png", greenButton(360, 100, true)},
        {"return_normal.png", returnButton(false)},
        {"return_hover.png", returnButton(true)},
        {"folder_normal.png", folderButton(false)},
        {"folder_hover.png", folderButton(true)},
        {"close_normal.png", chromeButton(true, false)},
        {"close_hover.png", chromeButton(true, true)},
        {"min_normal.png", chromeButton(false, false)},
        {"min_hover.png", chromeButton(false, true)},
        {"ok_normal.png", greenButton(346, 80, false)},
        {"ok_hover.png", greenButton(346, 80, true)},
        {"toast.png", toast()},
        {"exitDialogIco.png", noticeIcon(120)},
    };
    for (const auto &picture : pictures) {
        const QString path = images + QString::fromLatin1(picture.name);
        if (!picture.image.save(path, "PNG")) {
            std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString icon = root + QStringLiteral("/QTarvixInstaller.ico");
    if (!writeIcon(icon)) {
        std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(icon));
        return 1;
    }
    return 0;
}
