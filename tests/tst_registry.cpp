#include "registry.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using platform::RegistryKey;
using platform::RegistryView;

class tst_Registry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void valuesKeepTheirType_data();
    void valuesKeepTheirType();
    void viewsAreApart();
    void clearRemovesKeyAndSubkeys();
    void storeIsReadableUtf8();
    void nothingWrittenNothingCreated();
    void eachValueReachesTheFile();
    void unwritableStoreIsReported();

private:
    QTemporaryDir dir;
};

void tst_Registry::init()
{
    QVERIFY(dir.isValid());
    QDir(dir.path()).removeRecursively();
    // The folder is made on the first write.
    qputenv("TARVIX_REGISTRY_DIR", (dir.path() + QStringLiteral("/store")).toLocal8Bit());
}

void tst_Registry::valuesKeepTheirType_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read");

    QTest::newRow("string") << QVariant(QStringLiteral("C:\\Program Files\\TarVix_Acc"))
                            << QVariant(QStringLiteral("C:\\Program Files\\TarVix_Acc"));
    QTest::newRow("dword") << QVariant(1u) << QVariant(1u);
    QTest::newRow("dword max") << QVariant(0xffffffffu) << QVariant(0xffffffffu);
    QTest::newRow("decimal text stays text") << QVariant(QStringLiteral("1")) << QVariant(QStringLiteral("1"));
    QTest::newRow("text like a dword") << QVariant(QStringLiteral("dword:00000001"))
                                       << QVariant(QStringLiteral("dword:00000001"));
    QTest::newRow("text like the escape") << QVariant(QStringLiteral("sz:x")) << QVariant(QStringLiteral("sz:x"));
    QTest::newRow("empty text") << QVariant(QString()) << QVariant(QString());
    QTest::newRow("quotes and blanks") << QVariant(QStringLiteral("\"/opt/x/Uninstall.exe\" -a ; b"))
                                       << QVariant(QStringLiteral("\"/opt/x/Uninstall.exe\" -a ; b"));
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("朔岚科技有限公司")) << QVariant(QStringLiteral("朔岚科技有限公司"));
}

void tst_Registry::valuesKeepTheirType()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);

    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc");
    RegistryKey(key, RegistryView::View64).setValue(QStringLiteral("value"), written);

    RegistryKey reopened(key, RegistryView::View64);
    QVERIFY(reopened.contains(QStringLiteral("value")));
    const QVariant got = reopened.value(QStringLiteral("value"));
    QCOMPARE(got.userType(), read.userType());
    QCOMPARE(got, read);
}

void tst_Registry::viewsAreApart()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc");
    RegistryKey(key, RegistryView::View32).setValue(QStringLiteral("src_channel"), QStringLiteral("a"));
    RegistryKey(key, RegistryView::View64).setValue(QStringLiteral("src_channel"), QStringLiteral("b"));

    QCOMPARE(RegistryKey(key, RegistryView::View32).value(QStringLiteral("src_channel")).toString(), QStringLiteral("a"));
    QCOMPARE(RegistryKey(key, RegistryView::View64).value(QStringLiteral("src_channel")).toString(), QStringLiteral("b"));
    QVERIFY(RegistryKey::storeFile(RegistryView::View32) != RegistryKey::storeFile(RegistryView::View64));
}

void tst_Registry::clearRemovesKeyAndSubkeys()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\A");
    RegistryKey(key, RegistryView::View64).setValue(QStringLiteral("v"), 1u);
    RegistryKey(key + QStringLiteral("\\Sub"), RegistryView::View64).setValue(QStringLiteral("w"), 2u);
    RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\AB"), RegistryView::View64)
        .setValue(QStringLiteral("kept"), 3u);

    {
        RegistryKey doomed(key, RegistryView::View64);
        doomed.clear();
        QVERIFY(!doomed.contains(QStringLiteral("v")));
    }

    QVERIFY(!RegistryKey(key, RegistryView::View64).contains(QStringLiteral("v")));
    QVERIFY(!RegistryKey(key + QStringLiteral("\\Sub"), RegistryView::View64).contains(QStringLiteral("w")));
    // A sibling whose name merely starts the same stays.
    QCOMPARE(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\AB"), RegistryView::View64)
                 .value(QStringLiteral("kept")),
             QVariant(3u));
}

void tst_Registry::storeIsReadableUtf8()
{
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\TarVix_Acc"), RegistryView::View64);
    key.setValue(QStringLiteral("DisplayName"), QStringLiteral("朔岚加速器"));
    key.setValue(QStringLiteral("NoModify"), 1u);
    key.sync();

    QFile file(RegistryKey::storeFile(RegistryView::View64));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("DisplayName=朔岚加速器")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("NoModify=dword:00000001")), qPrintable(text));
}

void tst_Registry::nothingWrittenNothingCreated()
{
    {
        RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Nothing"), RegistryView::View64);
        QVERIFY(!key.contains(QStringLiteral("x")));
        QVERIFY(!key.value(QStringLiteral("x")).isValid());
        key.clear();
    }
    QVERIFY(!QFile::exists(RegistryKey::storeFile(RegistryView::View64)));
}

// Another reader (the product, an uninstaller) sees a value as soon as it is set, while
// the key object that wrote it still lives.
void tst_Registry::eachValueReachesTheFile()
{
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Live"), RegistryView::View64);
    QVERIFY(key.setValue(QStringLiteral("first"), QStringLiteral("one")));
    QCOMPARE(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Live"), RegistryView::View64)
                 .value(QStringLiteral("first")),
             QVariant(QStringLiteral("one")));
    QVERIFY(key.setValue(QStringLiteral("second"), 2u));
    QFile file(RegistryKey::storeFile(RegistryView::View64));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("second=dword:00000002"));
}

void tst_Registry::unwritableStoreIsReported()
{
    // The store's file name is taken by a folder: nothing can be written there.
    QVERIFY(QDir().mkpath(RegistryKey::storeFile(RegistryView::View32)));
    RegistryKey key(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Blocked"), RegistryView::View32);
    QVERIFY(!key.setValue(QStringLiteral("value"), QStringLiteral("lost")));
    // The other view is a file of its own and still works.
    QVERIFY(RegistryKey(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Blocked"), RegistryView::View64)
                .setValue(QStringLiteral("value"), QStringLiteral("kept")));
}

TARVIX_TEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
