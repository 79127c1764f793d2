#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace platform {

// The two views of the machine-wide registry: a 32-bit process sees View32 unless it asks
// for the 64-bit view explicitly.
enum class RegistryView { View32, View64 };

// One registry key, opened for reading and writing, shaped after the settings object the
// installer uses on Windows. Key paths use backslashes ("HKEY_LOCAL_MACHINE\Software\...").
// Values keep their type: a QString is a string value, a uint a DWORD value; reading gives
// back a QString or a uint. Nothing is created until a value is written.
//
// On Linux the store is one UTF-8 INI file per view in storeDirectory().
class RegistryKey
{
public:
    RegistryKey(const QString &keyPath, RegistryView view);
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    bool contains(const QString &name) const;
    QVariant value(const QString &name) const;
    // QString becomes a string value, uint a DWORD value; other types are stored as strings.
    // The value is written to the store at once; false when the store could not be written
    // (then, and for every later value of this object).
    bool setValue(const QString &name, const QVariant &value);
    // Removes the key with all its values and subkeys.
    void clear();
    // Writes pending changes now; destruction does it too.
    void sync();

    // The folder of the store: $TARVIX_REGISTRY_DIR when set, else the per-user data folder.
    static QString storeDirectory();
    // The file that holds one view.
    static QString storeFile(RegistryView view);

private:
    std::unique_ptr<QSettings> settings;
};

} // namespace platform
