#pragma once

#include <QByteArray>
#include <QString>

// Where an exported data symbol of an ELF executable lies in the file, found the way a
// channel's packaging tool finds it: through the dynamic symbol table, then through the
// loadable segment that holds the symbol's address.
struct ElfSymbolLocation
{
    qint64 offset = -1;
    qint64 size = 0;
};

// Looks up name in the image's dynamic symbol table; offset -1 and an error text when the
// image is not a 64-bit little-endian ELF file, the symbol is missing or has no file bytes.
ElfSymbolLocation findDynamicSymbol(const QByteArray &image, const QByteArray &name,
                                    QString *error);

// Overwrites the buffer of the exported symbol name in the file at path with text, zero-
// filling the rest of the buffer. Fails when text and its terminating zero do not fit.
bool writeExportedBuffer(const QString &path, const QByteArray &name, const QByteArray &text,
                         QString *error);
