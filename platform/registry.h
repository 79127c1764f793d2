#pragma once

#include <QString>
#include <QVariant>

namespace platform {

// The two views of the machine-wide registry: a 32-bit process sees View32 unless it asks
// for the 64-bit view explicitly.
enum class RegistryView { View32, View64 };

// One registry key, opened for reading and writing, shaped after the settings object the
// installer uses on Windows. Key paths use backslashes ("HKEY_LOCAL_MACHINE\Software\...").
// Values keep their type: a QString is a string value, a uint a DWORD value; reading gives
// back a QString or a uint. Nothing is created until a value is written.
//
// On Linux the store is one UTF-8 INI file per view in storeDirectory(), in the text format
// of QSettings, which reads what the store writes and whose files the store reads. The store
// reads and edits that text itself: a change replaces, adds or removes only the lines of its
// own value or key, and every other byte of the view stays as it stands (comments, other
// programs' values of any form, bytes that are not UTF-8). A view holding a line that is
// neither a value, a section nor a comment cannot be read, and is not changed either: the
// failure names the file and the line.
//
// Only a regular file of its own is ever read or written there: a link, pipe, device, folder
// or a file with further hard links at a view's name is never read nor written through: a
// read of it fails (read() tells that from an absent value) and so does every write. Writers
// take turns through the lock file "registry.lock" beside the views (a regular file of the
// user's own with no other name), waited for a bounded time. A value reads back exactly as it
// was written, characters outside the Basic Multilingual Plane and a leading U+FEFF included;
// text that the store cannot keep (a lone UTF-16 surrogate) is refused.
class RegistryKey
{
public:
    RegistryKey(const QString &keyPath, RegistryView view);
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    // How a read of the store went.
    enum class Read {
        Found,
        // No view file, no such key or no such value.
        Absent,
        // The view is there but could not be read (something else than a regular file of its
        // own at its name, a line that is neither a value, a section nor a comment), or the
        // value is not text (bytes that are not UTF-8, a list, a value of another type):
        // errorString() says why. Nothing is known about the value then.
        Failed,
    };
    // Reads one value into *value (invalid unless Found).
    Read read(const QString &name, QVariant *value) const;
    // Shorthands that take a failed read for an absent value.
    bool contains(const QString &name) const;
    QVariant value(const QString &name) const;
    // QString becomes a string value, uint a DWORD value; other types are stored as strings.
    // The value is in the store when this returns true; false when it could not be stored
    // (errorString() says why), and the store is then as it was. (Only when the store's folder
    // cannot be synced after the replacement is the new text in place with false returned: it
    // may not survive a power cut.)
    bool setValue(const QString &name, const QVariant &value);
    // Removes the key with all its values and subkeys, when it has any; a failure shows
    // in errorString().
    void clear();
    // Why the last read or change failed: the store's file or folder and the reason.
    QString errorString() const { return error; }

    // The folder of the store: $TARVIX_REGISTRY_DIR when set, else the per-user data folder.
    static QString storeDirectory();
    // The file that holds one view.
    static QString storeFile(RegistryView view);
    // How long a change waits for another writer before it fails.
    static constexpr int kLockWaitMs = 5000;

private:
    // Sets the value name to its stored text, or removes the key with everything below it
    // (empty name), under the writers' lock. readBack is what a reader of the value must get
    // back (null for a removal).
    bool change(const QString &name, const QString &stored, const QVariant &readBack);

    QString group;
    RegistryView view;
    mutable QString error;
};

// For tests: called with the path of a view each time a read has opened it, before it looks at
// what it opened (the moment at which a writer may put a new view in its place); null for none.
using ViewOpenedHook = void (*)(const QString &path);
void setViewOpenedHook(ViewOpenedHook hook);

} // namespace platform
