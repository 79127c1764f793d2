/*
 * Checks the images and icon bundled in the Qt resource tree: each named picture loads at a fixed
 * pixel size and is not a fully transparent canvas, each button's hover face differs from its
 * normal one, the checkbox sprite keeps its checked half below, and the .ico file's header lists
 * three square 32-bit images that QIcon reads back. sizes_data feeds one row per image to sizes;
 * the other slots take no data.
 */
#include "testsupport.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QtEndian>
#include <QtTest>

// The window images and the icon of the resource tree, as the windows' style sheets and
// forms name them.
class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void sizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        const QSize page(1400, 900);
        QTest::newRow("background1") << QStringLiteral("background1.png") << page;
        QTest::newRow("background2") << QStringLiteral("background2.png") << page;
        QTest::newRow("background3") << QStringLiteral("background3.png") << page;
        QTest::newRow("tx_logo") << QStringLiteral("tx_logo.png") << QSize(212, 212);
        QTest::newRow("cb_check") << QStringLiteral("cb_check.png") << QSize(28, 56);
        // Each state adds six button rows named like install_normal.png, twelve in all.
        for (const char *state : {"normal", "hover"}) {
            const QString suffix = QStringLiteral("_%1.png").arg(QLatin1String(state));
            QTest::newRow(qPrintable(QStringLiteral("install") + suffix)) << QStringLiteral("install") + suffix << QSize(360, 100);
            QTest::newRow(qPrintable(QStringLiteral("return") + suffix)) << QStringLiteral("return") + suffix << QSize(116, 72);
            QTest::newRow(qPrintable(QStringLiteral("folder") + suffix)) << QStringLiteral("folder") + suffix << QSize(116, 68);
            QTest::newRow(qPrintable(QStringLiteral("close") + suffix)) << QStringLiteral("close") + suffix << QSize(64, 64);
            QTest::newRow(qPrintable(QStringLiteral("min") + suffix)) << QStringLiteral("min") + suffix << QSize(64, 64);
            QTest::newRow(qPrintable(QStringLiteral("ok") + suffix)) << QStringLiteral("ok") + suffix << QSize(346, 80);
        }
        QTest::newRow("toast") << QStringLiteral("toast.png") << QSize(800, 520);
        QTest::newRow("exitDialogIco") << QStringLiteral("exitDialogIco.png") << QSize(120, 120);
    }

    void sizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        const QImage image(QStringLiteral(":/res/images/") + name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), size);
        // Not an empty canvas: something is drawn.
        QImage blank(size, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        QVERIFY(image.convertToFormat(QImage::Format_ARGB32) != blank);
    }

    void hoverFacesDiffer()
    {
        for (const char *base : {"install", "return", "folder", "close", "min", "ok"}) {
            const QString prefix = QStringLiteral(":/res/images/") + QLatin1String(base);
            QVERIFY2(QImage(prefix + QStringLiteral("_normal.png")) != QImage(prefix + QStringLiteral("_hover.png")), base);
        }
    }

    void checkBoxSprite()
    {
        // Unchecked above, checked below: the lower half carries the green accent, the
        // upper one none of it.
        const QImage sprite = QImage(QStringLiteral(":/res/images/cb_check.png")).convertToFormat(QImage::Format_ARGB32);
        // Counts opaque, strongly green, low-red pixels in the 28 by 28 square starting at row
        // top: 0 is the upper half of the 28 by 56 sprite, 28 the lower, where more than 200 of
        // its 784 pixels must match.
        const auto greenPixels = [&sprite](int top) {
            int count = 0;
            for (int y = top; y < top + 28; ++y) {
                for (int x = 0; x < 28; ++x) {
                    const QColor c = QColor::fromRgba(sprite.pixel(x, y));
                    if (c.alpha() > 200 && c.green() > 150 && c.red() < 80)
                        ++count;
                }
            }
            return count;
        };
        QCOMPARE(greenPixels(0), 0);
        QVERIFY(greenPixels(28) > 200);
    }

    void icon()
    {
        QFile file(QStringLiteral(":/res/QTarvixInstaller.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.size() > 6);
        // ICO header, little-endian: bytes 2 to 3 hold the type, 1 for an icon, and bytes 4 to 5
        // the number of images.
        QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 2), quint16(1));
        const int count = qFromLittleEndian<quint16>(data.constData() + 4);
        QCOMPARE(count, 3);
        QList<int> sizes;
        for (int i = 0; i < count; ++i) {
            // Directory entries of 16 bytes follow the 6-byte header; byte 0 is the width, byte 1
            // the height, bytes 6 to 7 the bit count, so each image must be square and 32-bit.
            const char *entry = data.constData() + 6 + 16 * i;
            sizes << quint8(entry[0]);
            QCOMPARE(quint8(entry[1]), quint8(entry[0]));
            QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32)); // bits per pixel
        }
        QCOMPARE(sizes, (QList<int>{16, 32, 48}));

        // Qt reads every image of it.
        const QIcon icon(file.fileName());
        // availableSizes must list all three, smallest first, and the largest must render to a
        // non-null image.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(32, 32), QSize(48, 48)}));
        QVERIFY(!icon.pixmap(QSize(48, 48)).toImage().isNull());
    }
};

TARVIX_TEST_MAIN(TestImages)
#include "tst_images.moc"
