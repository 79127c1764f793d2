#include "agreementnotifydialog.h"
#include "cjkfont.h"
#include "dialogtesting.h"
#include "direxistdialogex.h"
#include "mainwindow.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QRawFont>
#include <QTabWidget>
#include <QtTest>

#include <functional>

using namespace dialogtesting;

// Makes a window over the host, which stands for the main window.
using WindowMaker = std::function<QWidget *(QWidget *host)>;
Q_DECLARE_METATYPE(WindowMaker)

class TestCjkFont : public QObject
{
    Q_OBJECT

    QString chosen;
    // The pictures of the screenshot tool, made once (empty until then).
    QString shots;

    // Runs the screenshot tool into the folder with the given environment: true when it ends
    // with 0. Its standard error goes to errors either way.
    static bool runScreenshots(const QProcessEnvironment &environment, const QString &folder, QByteArray &errors)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(TARVIX_PROGRAM_SCREENSHOTS), {folder});
        const bool finished = tool.waitForFinished(120000);
        errors = tool.readAllStandardError();
        return finished && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // Pixels of the label's area that differ from the same area with the label empty.
    static int inkedPixels(QWidget *dialog, QLabel *label)
    {
        const QRect area(label->mapTo(dialog, QPoint(0, 0)), label->size());
        const QImage drawn = dialog->grab(area).toImage();
        const QString text = label->text();
        label->clear();
        const QImage blank = dialog->grab(area).toImage();
        label->setText(text);
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (drawn.pixel(x, y) != blank.pixel(x, y))
                    ++inked;
            }
        }
        return inked;
    }

public:
    // The reference renders of this program are made for a 96-DPI screen, the screen the
    // pictures show; the offscreen platform would report 100.
    static void initMain() { qputenv("QT_FONT_DPI", "96"); }

private slots:
    void initTestCase()
    {
        chosen = platform::substituteWindowsUiFamily();
        QVERIFY2(!chosen.isEmpty(), "no font with Chinese glyphs is installed (scripts/bootstrap installs one)");
        QApplication::setFont(QFont(QString::fromUtf8(platform::kWindowsUiFamily)));
    }

    void familyIsMapped()
    {
        QVERIFY(QFontDatabase().families(QFontDatabase::SimplifiedChinese).contains(chosen));
        // Qt keeps substitutes in lower case.
        QVERIFY(QFont::substitutes(QString::fromUtf8(platform::kWindowsUiFamily)).contains(chosen, Qt::CaseInsensitive));
        QCOMPARE(QFontInfo(QApplication::font()).family(), chosen);
    }

    void dialogTextIsDrawnWithChineseGlyphs_data()
    {
        QTest::addColumn<QByteArray>("label");
        QTest::newRow("title") << QByteArray("title");
        QTest::newRow("list") << QByteArray("lbNotify");
        QTest::newRow("header row") << QByteArray("headtitle");
    }

    void dialogTextIsDrawnWithChineseGlyphs()
    {
        QFETCH(QByteArray, label);
        QWidget host;
        host.setGeometry(0, 0, 700, 450);
        QScopedPointer<QDialog> dialog(new direxistdialogex(&host, 1));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        auto *shown = child<QLabel>(dialog.data(), label.constData());

        // The font that draws the label is the mapped CJK family, and it has a glyph for
        // every character of the text (no fallback boxes).
        const QFont font = shown->font();
        QCOMPARE(QFontInfo(font).family(), chosen);
        const QRawFont raw = QRawFont::fromFont(font);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName().toLower(), chosen.toLower());
        const QString text = shown->text();
        for (const QChar character : text) {
            if (character.isPrint() && !character.isSpace())
                QVERIFY2(raw.supportsCharacter(character), qPrintable(QString(character)));
        }
        // And the text is really drawn: a good share of the label's area changes with it.
        const int inked = inkedPixels(dialog.data(), shown);
        QVERIFY2(inked > 20 * text.size(), qPrintable(QString::number(inked)));
    }

    void picturesShowA96DpiScreen_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<WindowMaker>("make");
        // The agreement dialog's third link is the first text to be cut when the fonts grow.
        QTest::newRow("agreement") << QStringLiteral("agreementnotifydialog.png")
                                   << WindowMaker([](QWidget *host) { return new AgreementNotifyDialog(host); });
        // Its buttons and path field scale their point sizes for the screen.
        QTest::newRow("main window") << QStringLiteral("mainwindow-page1-path.png") << WindowMaker([](QWidget *) {
            auto *window = new MainWindow(nullptr);
            child<QTabWidget>(window, "tabWidgetCustomInstl")->setCurrentIndex(1);
            return window;
        });
    }

    void picturesShowA96DpiScreen()
    {
        QFETCH(QString, file);
        QFETCH(WindowMaker, make);
        QWidget host;
        host.setGeometry(0, 0, 700, 450);
        QCOMPARE(host.logicalDpiX(), 96);
        if (shots.isEmpty()) {
            // The tool on the offscreen platform's own 100 DPI, not this program's setting.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("QT_FONT_DPI"));
            const QString folder = tarvixtest::sandboxRoot() + QStringLiteral("/shots-96");
            QByteArray errors;
            QVERIFY2(runScreenshots(environment, folder, errors), errors.constData());
            shots = folder;
        }

        // The tool's picture is, pixel for pixel, the window as this 96-DPI program draws it.
        QScopedPointer<QWidget> window(make(&host));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        const QImage expected = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage picture = QImage(shots + QLatin1Char('/') + file).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(picture.size(), expected.size());
        QVERIFY(picture == expected);
    }

    void startsWithoutAnyChineseFont()
    {
        // A machine with only a Latin font: the mapping finds nothing, changes nothing, and
        // the windows still render.
        const QString root = tarvixtest::sandboxRoot() + QStringLiteral("/latin-only");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/cache")));
        QFile config(root + QStringLiteral("/fonts.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                     "<dir>/usr/share/fonts/truetype/dejavu</dir>\n<cachedir>"
                     + QFile::encodeName(root) + "/cache</cachedir>\n</fontconfig>\n");
        config.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
        QByteArray errors;
        QVERIFY2(runScreenshots(environment, root + QStringLiteral("/shots"), errors), errors.constData());
        QVERIFY(errors.contains("no font with Chinese glyphs"));
        const QImage shot(root + QStringLiteral("/shots/exitdialog.png"));
        QCOMPARE(shot.size(), QSize(400, 260));
    }
};

TARVIX_TEST_MAIN(TestCjkFont)
#include "tst_cjkfont.moc"
