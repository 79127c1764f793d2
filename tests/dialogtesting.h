#pragma once

// What the dialog tests share: running a dialog and ending it with a real click, checking a
// form's widgets against a table, and the style sheets as the dialogs must carry them.

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtTest>

#include <functional>

namespace dialogtesting {

// Style sheets, byte for byte.
const QString kDialog = QStringLiteral("QDialog{\n\n}");
const QString kHead = QStringLiteral("color:#E0E0E0;\nfont-size:16px;");
const QString kLink = QStringLiteral(
    "QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n}\n\n"
    "QPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}");
const QString kNote = QStringLiteral("color:#808080;\nfont-size:14px;");
const QString kGrey = QStringLiteral(
    "QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: #CCCCCC;\n\tbackground-color: rgba(255, 255, 255, 25);\n"
    "\tfont-size:16px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: #FFFFFF;\n}");
const QString kCancel = QStringLiteral(
    "QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: #CCCCCC;\n\tbackground-color: rgba(255, 255, 255, 25);\n"
    "\tfont-size:16px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: #FFFFFF;\n"
    "\tbackground-color: rgba(255, 255, 255, 50);\n}");
const QString kOk = QStringLiteral(
    "QPushButton{\t\n\tcolor: rgb(255, 255, 255);\n\tborder-image:url(:/res/images/ok_normal.png);\n"
    "\tfont-size:16px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n"
    "\tborder-image:url(:/res/images/ok_hover.png);\n}");
const QString kToast = QStringLiteral("\tborder-image: url(:/res/images/toast.png);");
const QString kGreyText = QStringLiteral("color:#808080;\nfont-size:14px;");
const QString kListText = QStringLiteral("color:#B2B2B2;\nfont-size:14px;");
const QString kHeadRow = QStringLiteral("color:#E0E0E0;\nfont-size:14px;");
const QString kClose = QStringLiteral(
    "QPushButton{\t\n\tborder-image:url(:/res/images/close_normal.png);\n}\n\n"
    "QPushButton:hover, QPushButton:pressed{\n\tborder-image:url(:/res/images/close_hover.png);\n}");
const QString kQuestion = QStringLiteral("color:#D0D0D0;\nfont-size:14px;");

// One widget of a form as its table gives it. A fontSize of -1: no such property.
struct WidgetRow
{
    const char *name;
    const char *className;
    const char *parentName;
    QRect geometry;
    QString styleSheet;
    QString text;
    int fontSize;
};

template <typename T>
T *child(QWidget *dialog, const char *name)
{
    T *found = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Checks every row; the rows name the children in creation order, which is also the order
// of the dialog's Ui structure.
inline void checkForm(QDialog *dialog, const QVector<WidgetRow> &rows)
{
    for (const WidgetRow &row : rows) {
        QWidget *widget = child<QWidget>(dialog, row.name);
        QVERIFY2(widget, row.name);
        QCOMPARE(widget->metaObject()->className(), row.className);
        QCOMPARE(widget->parentWidget()->objectName(), QString::fromLatin1(row.parentName));
        QCOMPARE(widget->geometry(), row.geometry);
        QCOMPARE(widget->styleSheet(), row.styleSheet);
        if (auto *label = qobject_cast<QLabel *>(widget))
            QCOMPARE(label->text(), row.text);
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->text(), row.text);
        const QVariant fontSize = widget->property("fontSize");
        if (row.fontSize < 0) {
            QVERIFY2(!fontSize.isValid(), row.name);
        } else {
            QCOMPARE(fontSize.userType(), int(QMetaType::UInt));
            QCOMPARE(fontSize.toUInt(), unsigned(row.fontSize));
        }
    }
}

// The names of the dialog's direct children from bottom to top.
inline QStringList stackingOrder(QWidget *parent)
{
    QStringList names;
    for (QObject *object : parent->children()) {
        if (object->isWidgetType())
            names << object->objectName();
    }
    return names;
}

// Runs the dialog with exec() and, from a zero-time timer once the run has begun, calls
// duringRun and then clicks the named button. Returns exec()'s result.
inline int execAndClick(QDialog *dialog, const char *buttonName,
                        const std::function<void()> &duringRun = {})
{
    QPointer<QDialog> guard(dialog);
    QTimer::singleShot(0, dialog, [dialog, buttonName, duringRun] {
        QVERIFY(dialog->isVisible());
        if (duringRun)
            duringRun();
        auto *button = child<QAbstractButton>(dialog, buttonName);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    // A dialog that a failed check left open must not hang the test.
    QTimer::singleShot(20000, dialog, [guard] {
        if (guard)
            guard->done(-1);
    });
    return dialog->exec();
}

// The class's paint guard puts a shown dialog back to its size: the first change in the
// class's life after a short delay, every later one within the paint that finds it. The
// guard keeps the size of the class's first paint in the program, so the cases before this
// one must have painted dialogs of the class at their own size only.
inline void checkPaintGuard(QDialog *dialog, const QSize &size)
{
    QPointer<QDialog> guard(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTRY_COMPARE(dialog->size(), size);
    dialog->setFixedSize(size + QSize(30, 40));
    QTRY_COMPARE(dialog->size(), size);
    dialog->setFixedSize(size - QSize(20, 20));
    dialog->repaint();
    QCOMPARE(dialog->size(), size);
    dialog->close();
    QTRY_VERIFY(guard.isNull());
}

} // namespace dialogtesting

Q_DECLARE_METATYPE(dialogtesting::WidgetRow)
