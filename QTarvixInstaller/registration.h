#pragma once

#include <QString>

#include <optional>

class QDir;

// The product's registration and the files left beside it once every entry is extracted.
// A registry value or an extra file that is not stored in full fails the installation; the
// font step's progress is only reported so that the worker can log it, and links are not
// looked at.

// A registry value that did not reach the store: "key\name", and why.
struct RegistryFailure
{
    QString value;
    QString reason;
};

// The Run value (only with auto-start), "src_channel" in both registry views with the
// context's channel code as it is now, and the uninstall entry. Stops at the first value
// that does not reach the registry store and names it.
std::optional<RegistryFailure> writeRegistration(const QDir &installDirectory, quint64 installedBytes);

// The uninstall entry's size in KiB: the low 32 bits of the byte total shifted right by
// ten, nothing when the total's high 32-bit word is above 1024.
std::optional<uint> estimatedSizeKiB(quint64 installedBytes);

// The desktop, Start-menu programs and Quick Launch links to the launcher. No folder is
// made for a link.
void createShortcuts(const QDir &installDirectory);

enum class FontRelease { Released, RemoveFailed, CopyFailed, PermissionsFailed };

// Replaces the font file in the install folder with the one from the resources.
FontRelease releaseFontFile(const QDir &installDirectory);

// Writes text as UTF-8 into the named file of the install folder, each line feed as CR LF
// and nothing added at the end. The file is replaced whole or left as it was; a link or
// pipe at the name is replaced, never written through. False with errno set when the file
// could not be written.
bool writeInstallFolderFile(const QDir &installDirectory, const QString &name,
                            const QString &text);

// The text of "user.ini" for a channel code.
QString userIniText(const QString &channel);
