#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QDir;

// The product's registration and the files left beside it once every entry is extracted.
// None of these steps can fail an installation: registry failures and the font step's
// progress are only reported so that the worker can log them, and links are not looked at.

// The Run value (only with auto-start), "src_channel" in both registry views with the
// context's channel code as it is now, and the uninstall entry. Returns the values that
// did not reach the registry store ("key\name"), so that they can be logged; the steps
// go on regardless.
QStringList writeRegistration(const QDir &installDirectory, quint64 installedBytes);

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
// and nothing added at the end. A file that cannot be opened is skipped.
void writeInstallFolderFile(const QDir &installDirectory, const QString &name,
                            const QString &text);

// The text of "user.ini" for a channel code.
QString userIniText(const QString &channel);
