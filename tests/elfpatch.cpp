/*
 * Finds where an exported data symbol's bytes lie inside a 64-bit little-endian ELF image, and
 * overwrites them in place. findDynamicSymbol walks the section headers to each dynamic symbol
 * table and resolves names through the table's linked string section. It then maps the symbol's
 * virtual address to a file offset through the PT_LOAD program header that covers it.
 * writeExportedBuffer reads the whole file, calls findDynamicSymbol, and writes the text plus zero
 * padding at the found offset through the same open handle. On failure both functions can set the
 * optional error text, and a failed lookup yields offset -1.
 */
#include "elfpatch.h"

#include <QFile>

#include <cstring>

#include <elf.h>

namespace {

// Copies a structure out of the image, refusing reads past its end.
template <typename T>
bool readAt(const QByteArray &image, quint64 offset, T *out)
{
    // Checking offset first and then subtracting keeps offset + sizeof(T) from wrapping. With a
    // 100-byte image, offset 96 and an 8-byte T, 100 - 96 = 4 < 8, so the read is refused.
    if (offset > quint64(image.size()) || quint64(image.size()) - offset < sizeof(T))
        return false;
    std::memcpy(out, image.constData() + offset, sizeof(T));
    return true;
}

ElfSymbolLocation fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    // A default ElfSymbolLocation has offset -1 and size 0, which callers test for.
    return {};
}

} // namespace

ElfSymbolLocation findDynamicSymbol(const QByteArray &image, const QByteArray &name,
                                    QString *error)
{
    Elf64_Ehdr header;
    // Only this class and byte order are accepted, because the headers and tables are copied byte
    // for byte into Elf64 structures without any byte swapping.
    if (!readAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return fail(error, QStringLiteral("not a 64-bit little-endian ELF file"));
    // The tables are indexed as plain arrays of these structures, so any other entry size would
    // misread every entry after the first.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_phentsize != sizeof(Elf64_Phdr))
        return fail(error, QStringLiteral("unexpected header entry sizes"));

    for (quint16 s = 0; s < header.e_shnum; ++s) {
        Elf64_Shdr symbols;
        if (!readAt(image, header.e_shoff + quint64(s) * sizeof(Elf64_Shdr), &symbols))
            return fail(error, QStringLiteral("section table out of range"));
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym))
            continue;
        Elf64_Shdr strings;
        // A dynamic symbol table's sh_link holds the index of its string table section.
        if (!readAt(image, header.e_shoff + quint64(symbols.sh_link) * sizeof(Elf64_Shdr), &strings))
            return fail(error, QStringLiteral("string table out of range"));

        for (quint64 i = 0; i < symbols.sh_size / sizeof(Elf64_Sym); ++i) {
            Elf64_Sym symbol;
            if (!readAt(image, symbols.sh_offset + i * sizeof(Elf64_Sym), &symbol))
                return fail(error, QStringLiteral("symbol table out of range"));
            const quint64 nameOffset = strings.sh_offset + symbol.st_name;
            if (symbol.st_name >= strings.sh_size || nameOffset >= quint64(image.size()))
                continue;
            const char *symbolName = image.constData() + nameOffset;
            const quint64 room = quint64(image.size()) - nameOffset;
            // The stored name is measured up to its first zero, capped at 4096 bytes or the image
            // end. This makes the match exact, so "foo" does not match a stored "foobar".
            if (qstrnlen(symbolName, uint(qMin<quint64>(room, 4096))) != uint(name.size())
                || std::memcmp(symbolName, name.constData(), size_t(name.size())) != 0)
                continue;
            // The first symbol with a matching name decides the result: an undefined or non-object
            // symbol ends the search with an error rather than looking further.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT)
                return fail(error, QStringLiteral("%1 is not a defined data symbol").arg(QString::fromLatin1(name)));

            // The address maps to the file through the loadable segment that holds it.
            for (quint16 p = 0; p < header.e_phnum; ++p) {
                Elf64_Phdr segment;
                if (!readAt(image, header.e_phoff + quint64(p) * sizeof(Elf64_Phdr), &segment))
                    return fail(error, QStringLiteral("program header out of range"));
                // The whole symbol must lie in the file-backed part of the segment. For p_vaddr
                // 0x1000 and p_filesz 0x200, a symbol at 0x11F0 of size 0x20 ends at 0x1210 and is
                // skipped.
                if (segment.p_type != PT_LOAD || symbol.st_value < segment.p_vaddr
                    || symbol.st_value + symbol.st_size > segment.p_vaddr + segment.p_filesz)
                    continue;
                ElfSymbolLocation found;
                // For p_offset 0x800, p_vaddr 0x1000 and st_value 0x1040, the bytes start at file
                // offset 0x840.
                found.offset = qint64(segment.p_offset + (symbol.st_value - segment.p_vaddr));
                found.size = qint64(symbol.st_size);
                if (found.offset + found.size > image.size())
                    return fail(error, QStringLiteral("symbol bytes out of range"));
                return found;
            }
            return fail(error, QStringLiteral("%1 has no bytes in the file").arg(QString::fromLatin1(name)));
        }
    }
    return fail(error, QStringLiteral("%1 is not exported").arg(QString::fromLatin1(name)));
}

bool writeExportedBuffer(const QString &path, const QByteArray &name, const QByteArray &text,
                         QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const ElfSymbolLocation location = findDynamicSymbol(file.readAll(), name, error);
    if (location.offset < 0)
        return false;
    // At least one byte must stay free for the terminating zero, and the text may hold no zero of
    // its own: a 16-byte buffer takes at most 15 bytes.
    if (text.size() >= location.size || text.contains('\0')) {
        if (error)
            *error = QStringLiteral("text does not fit %1").arg(QString::fromLatin1(name));
        return false;
    }
    QByteArray buffer = text;
    // Padding to the full symbol size clears what the buffer held before, so a shorter text leaves
    // no trailing bytes of an older one.
    buffer.append(QByteArray(int(location.size) - text.size(), '\0'));
    if (!file.seek(location.offset) || file.write(buffer) != buffer.size()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
