// Writes the MD5 table of a product tree: md5table <tree> <out.json>.
// One member per file, named by its path relative to the tree with backslashes, valued by
// the lower-case hex MD5 of its bytes; indented by four spaces with Windows line ends.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: md5table <tree> <out.json>\n");
        return 2;
    }
    const QDir tree(args.at(1));
    QJsonObject table;
    QDirIterator it(tree.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QCryptographicHash md5(QCryptographicHash::Md5);
        if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file)) {
            std::fprintf(stderr, "md5table: cannot read %s\n", qPrintable(path));
            return 1;
        }
        QString key = tree.relativeFilePath(path);
        key.replace(QLatin1Char('/'), QLatin1Char('\\'));
        table.insert(key, QString::fromLatin1(md5.result().toHex()));
    }
    QByteArray json = QJsonDocument(table).toJson(QJsonDocument::Indented);
    json.replace("\n", "\r\n");
    QFile out(args.at(2));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(json) != json.size()) {
        std::fprintf(stderr, "md5table: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
