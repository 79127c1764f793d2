// A program of its own that uses the registry store as another run of the installer would,
// with the store that its environment names:
//
//   store_writer set <32|64> <key> <name> <value>   writes one value (the next run's clean-up)
//   store_writer fill <32|64> <key> <prefix> <count>
//                    writes <prefix>0 ... <prefix><count - 1>, each read back at once
//
// Exit 0 when every value was written and read back; 1 with the reason on stderr.
#include "registry.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using platform::RegistryKey;
using platform::RegistryView;

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "store_writer: %s\n", qPrintable(why));
    return 1;
}

QString valueFor(const QString &name)
{
    return QStringLiteral("value of ") + name + QStringLiteral(" 😀");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5 || (args.at(0) != QLatin1String("set") && args.at(0) != QLatin1String("fill")))
        return fail(QStringLiteral("usage: set|fill 32|64 KEY NAME VALUE|COUNT"));
    const RegistryView view = args.at(1) == QLatin1String("32") ? RegistryView::View32 : RegistryView::View64;
    RegistryKey key(args.at(2), view);
    if (args.at(0) == QLatin1String("set")) {
        if (!key.setValue(args.at(3), args.at(4)))
            return fail(key.errorString());
        return 0;
    }
    const int count = args.at(4).toInt();
    for (int i = 0; i < count; ++i) {
        const QString name = args.at(3) + QString::number(i);
        if (!key.setValue(name, valueFor(name)))
            return fail(key.errorString());
        const QVariant read = RegistryKey(args.at(2), view).value(name);
        if (read != QVariant(valueFor(name)))
            return fail(QStringLiteral("%1 read back as \"%2\"").arg(name, read.toString()));
    }
    return 0;
}
