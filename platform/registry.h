#pragma once

#include <QString>
#include <QVariant>

#include <functional>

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
// On Linux the store is one UTF-8 INI file per view in storeDirectory(). Only a regular
// file of its own is ever read or written there: a link, pipe, device, folder or a file
// with further hard links at a view's name reads as an empty view and refuses every write,
// and nothing is written through it. Writers take turns through the lock file
// "registry.lock" beside the views, waited for a bounded time. A value reads back exactly as
// it was written, characters outside the Basic Multilingual Plane included; text that the
// store cannot keep (a lone UTF-16 surrogate) is refused.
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
    // The value is in the store when this returns true; false when it could not be stored
    // (errorString() says why), and the store is then as it was: a view's file is replaced
    // only by text that holds every value it held, with this one change. (Only when the
    // store's folder cannot be synced after the replacement is the new text in place with
    // false returned: it may not survive a power cut.)
    bool setValue(const QString &name, const QVariant &value);
    // Removes the key with all its values and subkeys, when it has any; a failure shows
    // in errorString().
    void clear();
    // Why the last change failed: the store's file or folder and the reason.
    QString errorString() const { return error; }

    // The folder of the store: $TARVIX_REGISTRY_DIR when set, else the per-user data folder.
    static QString storeDirectory();
    // The file that holds one view.
    static QString storeFile(RegistryView view);
    // How long a change waits for another writer before it fails.
    static constexpr int kLockWaitMs = 5000;

private:
    // Sets the value name to its stored text, or removes the key with everything below it
    // (empty name), on a private copy of the view under the writers' lock, and puts the
    // copy's text in place of the view's file once it is known to hold exactly the values
    // that were there with this one change.
    bool change(const QString &name, const QString &stored);
    // Runs look on a private copy of the view as it is now; false when there is none.
    bool inspect(const std::function<void(QSettings &)> &look) const;

    QString group;
    RegistryView view;
    QString error;
};

} // namespace platform
