#include "registry.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

// A DWORD is stored as "dword:" and eight hex digits, as registry exports write it. A string
// that would read back as something else gets the "sz:" escape, so every string round-trips.
const QString kDwordTag = QStringLiteral("dword:");
const QString kStringTag = QStringLiteral("sz:");

QString encode(const QVariant &value)
{
    if (value.userType() == QMetaType::UInt)
        return kDwordTag + QStringLiteral("%1").arg(value.toUInt(), 8, 16, QLatin1Char('0'));
    const QString text = value.toString();
    if (text.startsWith(kDwordTag) || text.startsWith(kStringTag))
        return kStringTag + text;
    return text;
}

QVariant decode(const QString &stored)
{
    if (stored.startsWith(kStringTag))
        return stored.mid(kStringTag.size());
    if (stored.startsWith(kDwordTag)) {
        bool ok = false;
        const uint dword = stored.mid(kDwordTag.size()).toUInt(&ok, 16);
        if (ok)
            return dword;
    }
    return stored;
}

} // namespace

QString RegistryKey::storeDirectory()
{
    const QByteArray overridden = qgetenv("TARVIX_REGISTRY_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(overridden));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/tarvix-registry");
}

QString RegistryKey::storeFile(RegistryView view)
{
    return storeDirectory()
           + (view == RegistryView::View64 ? QStringLiteral("/registry64.ini")
                                           : QStringLiteral("/registry32.ini"));
}

RegistryKey::RegistryKey(const QString &keyPath, RegistryView view)
    : settings(std::make_unique<QSettings>(storeFile(view), QSettings::IniFormat))
{
    settings->setIniCodec("UTF-8");
    // QSettings separates levels with "/"; registry paths use the backslash.
    QString group = keyPath;
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    settings->beginGroup(group);
}

RegistryKey::~RegistryKey() = default;

bool RegistryKey::contains(const QString &name) const
{
    return settings->contains(name);
}

QVariant RegistryKey::value(const QString &name) const
{
    const QVariant stored = settings->value(name);
    if (!stored.isValid())
        return stored;
    return decode(stored.toString());
}

bool RegistryKey::setValue(const QString &name, const QVariant &value)
{
    QDir().mkpath(storeDirectory());
    settings->setValue(name, encode(value));
    // Each value reaches the file when it is set, as a registry write does, so a failure
    // shows here and not at some later destruction.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

void RegistryKey::clear()
{
    settings->remove(QString());
}

void RegistryKey::sync()
{
    settings->sync();
}

} // namespace platform
