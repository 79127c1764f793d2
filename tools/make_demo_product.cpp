// Writes the demo product's file tree: make_demo_product <out-dir> <demo-executable>.
// The content is deterministic, so every build packs the same product.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// A small deterministic generator (xorshift), so "random" resources are the same each build.
QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A xorshift state of zero would stay zero forever, so a seed of 0 is replaced by 1.
    quint32 x = seed ? seed : 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each output byte is the top 8 bits of the state after the three shifts.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray prose(int size, quint32 seed)
{
    static const char *const words[] = {"accelerator", "route", "latency", "node", "packet",
                                        "game", "server", "region", "加速", "线路", "延迟"};
    // Indexing wraps with modulo, so the loop never reads past picks. The "+ 1" keeps picks
    // non-empty for sizes under 4, which avoids a modulo by zero.
    const QByteArray picks = noise(size / 4 + 1, seed);
    QByteArray text;
    for (int i = 0; text.size() < size; ++i) {
        text += words[uchar(picks[i % picks.size()]) % (sizeof words / sizeof *words)];
        text += (i % 12 == 11) ? "\n" : " ";
    }
    // The text is cut to exactly size bytes, since the last word usually runs past it.
    text.truncate(size);
    return text;
}

bool write(const QString &path, const QByteArray &content, bool executable = false)
{
    // The result of mkpath is not checked; if it fails, the open below fails and reports the path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "make_demo_product: cannot write %s\n", qPrintable(path));
        return false;
    }
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: make_demo_product <out-dir> <demo-executable>\n");
        return 2;
    }
    const QString out = args.at(1);
    // The old output tree is removed first, so no file from an earlier run survives into the new
    // product.
    QDir(out).removeRecursively();

    QFile exe(args.at(2));
    if (!exe.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_demo_product: cannot read %s\n", qPrintable(args.at(2)));
        return 1;
    }
    const QByteArray program = exe.readAll();

    bool ok = true;
    // The same program bytes are written under four names. Because of the && chain, the first
    // failure stops every later write.
    for (const char *name : {"tarvix.exe", "corvaneSdk.exe", "Uninstall.exe", "tarvix_launcher.exe"})
        ok = ok && write(out + QLatin1Char('/') + QLatin1String(name), program, true);
    // Fixed, distinct seeds give each file its own content and the same bytes on every build.
    ok = ok && write(out + QStringLiteral("/resources/app.asar"), prose(300 * 1024, 7) + noise(40 * 1024, 8));
    ok = ok && write(out + QStringLiteral("/resources/bin/arm64/libtarvix_net.so"), noise(48 * 1024, 9) + prose(16 * 1024, 10));
    ok = ok && write(out + QStringLiteral("/resources/assets/images/background.png"), noise(24 * 1024, 11));
    // Writing empty content still creates the file: the open succeeds, and 0 bytes written equals
    // its size of 0.
    ok = ok && write(out + QStringLiteral("/resources/assets/empty.dat"), QByteArray());
    ok = ok && write(out + QStringLiteral("/locales/zh-CN.pak"), prose(20 * 1024, 12));
    ok = ok && write(out + QStringLiteral("/locales/en-US.pak"), prose(18 * 1024, 13));
    ok = ok && write(out + QStringLiteral("/文档/使用说明.txt"),
                     QByteArrayLiteral("朔岚加速器\r\n欢迎使用。\r\n"));
    ok = ok && write(out + QStringLiteral("/LICENSE.txt"), prose(4 * 1024, 14));
    // resources/cache is made as an empty folder, with no files in it.
    ok = ok && QDir().mkpath(out + QStringLiteral("/resources/cache"));
    return ok ? 0 : 1;
}
