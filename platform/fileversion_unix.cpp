/*
 * Reads the version note back out of an ELF executable. fileVersion opens a regular file; ElfFile
 * checks the identification bytes and header, then fetches each section header in turn and scans
 * every note section for a note named "TarVix" of kVersionNoteType. readHeader must succeed before
 * readSection or findVersion, since it sets the word size, byte order and section-table fields
 * they depend on. Every read is bounded by the file size taken at construction. adoptOwnVersion
 * passes the path of the running executable through fileVersion into the application version.
 */
#include "fileversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <elf.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform {

namespace {

// Notes are a few dozen bytes; a note section larger than this is not ours to read.
constexpr quint64 kMaxNoteSectionSize = 1 << 20;
// Bounds the loop in fileVersion, which costs one header read per section.
constexpr quint64 kMaxSections = 1 << 16;

// sizeof counts the terminating zero, so this is 7 bytes, matching the name size the embedding
// macro writes.
constexpr char kNoteName[] = "TarVix";

// Reads the parts of an ELF file it is asked for, bounded by the file's size, in the
// file's own byte order and word size, so a damaged or foreign file gives "no record"
// rather than a wrong answer.
class ElfFile
{
public:
    // The size is taken once; read() refuses anything past it.
    explicit ElfFile(QFile &file) : file_(file), size_(quint64(file.size())) {}

    bool readHeader()
    {
        unsigned char ident[EI_NIDENT];
        if (!read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
            return false;
        if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
            return false;
        if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
            return false;
        // Must be set before any u16/u32/u64 call and before choosing headerSize below.
        wide_ = ident[EI_CLASS] == ELFCLASS64;
        bigEndian_ = ident[EI_DATA] == ELFDATA2MSB;

        // Sized for the 64-bit header, which also holds the smaller 32-bit one.
        unsigned char header[sizeof(Elf64_Ehdr)];
        const quint64 headerSize = wide_ ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
        if (!read(0, header, headerSize))
            return false;
        if (wide_) {
            sectionTable_ = u64(header + offsetof(Elf64_Ehdr, e_shoff));
            sectionEntrySize_ = u16(header + offsetof(Elf64_Ehdr, e_shentsize));
            sectionCount_ = u16(header + offsetof(Elf64_Ehdr, e_shnum));
        } else {
            sectionTable_ = u32(header + offsetof(Elf32_Ehdr, e_shoff));
            sectionEntrySize_ = u16(header + offsetof(Elf32_Ehdr, e_shentsize));
            sectionCount_ = u16(header + offsetof(Elf32_Ehdr, e_shnum));
        }
        // An offset of zero means the file has no section headers, so there is nothing to search.
        if (sectionTable_ == 0)
            return false;
        // A shorter entry would make the offsetof reads in readSection fall outside the entry.
        if (sectionEntrySize_ < (wide_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr)))
            return false;
        if (sectionCount_ == 0) {
            // Extended numbering: the real count sits in the size field of section 0.
            Section first;
            if (!readSection(0, &first))
                return false;
            sectionCount_ = first.size;
        }
        return sectionCount_ <= kMaxSections;
    }

    quint64 sectionCount() const { return sectionCount_; }

    struct Section
    {
        quint32 type = 0;
        quint64 offset = 0;
        quint64 size = 0;
        quint64 align = 0;
    };

    bool readSection(quint64 index, Section *section)
    {
        unsigned char entry[sizeof(Elf64_Shdr)];
        const quint64 entrySize = wide_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        // Coarse guard that keeps index * sectionEntrySize_ from overflowing; read() makes the
        // exact check. With a size of 1000, a table at 800 and 64-byte entries, the bound is
        // 200/64 = 3, and entry 3 (bytes 992 to 1056) still fails in read().
        if (index > (size_ - std::min(size_, sectionTable_)) / sectionEntrySize_)
            return false;
        if (!read(sectionTable_ + index * sectionEntrySize_, entry, entrySize))
            return false;
        if (wide_) {
            section->type = u32(entry + offsetof(Elf64_Shdr, sh_type));
            section->offset = u64(entry + offsetof(Elf64_Shdr, sh_offset));
            section->size = u64(entry + offsetof(Elf64_Shdr, sh_size));
            section->align = u64(entry + offsetof(Elf64_Shdr, sh_addralign));
        } else {
            section->type = u32(entry + offsetof(Elf32_Shdr, sh_type));
            section->offset = u32(entry + offsetof(Elf32_Shdr, sh_offset));
            section->size = u32(entry + offsetof(Elf32_Shdr, sh_size));
            section->align = u32(entry + offsetof(Elf32_Shdr, sh_addralign));
        }
        return true;
    }

    // Looks through one note section for the version record.
    bool findVersion(const Section &section, quint16 parts[4])
    {
        if (section.type != SHT_NOTE || section.size > kMaxNoteSectionSize)
            return false;
        // The size limit checked above keeps this int conversion in range.
        QByteArray bytes(int(section.size), Qt::Uninitialized);
        if (!read(section.offset, bytes.data(), section.size))
            return false;
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
        const quint64 size = section.size;
        // Sections aligned to 8 pad their notes to 8; every other value falls back to 4.
        const quint64 align = section.align == 8 ? 8 : 4;
        // With align 4, a 7-byte name pads to 8.
        const auto padded = [align](quint64 n) { return (n + align - 1) & ~(align - 1); };

        quint64 pos = 0;
        // Each note starts with three 32-bit words: name size, descriptor size and type.
        while (size - pos >= 12) {
            const quint64 nameSize = u32(data + pos);
            const quint64 descSize = u32(data + pos + 4);
            const quint32 type = u32(data + pos + 8);
            const quint64 name = pos + 12;
            const quint64 desc = name + padded(nameSize);
            // The descriptor check subtracts rather than adds, so a huge descSize cannot wrap
            // around.
            if (desc > size || descSize > size - desc)
                return false;
            // At least 8 descriptor bytes are needed for the four 16-bit parts.
            if (nameSize == sizeof kNoteName && type == kVersionNoteType && descSize >= 8
                && std::memcmp(data + name, kNoteName, sizeof kNoteName) == 0) {
                for (int i = 0; i < 4; ++i)
                    parts[i] = u16(data + desc + 2 * i);
                return true;
            }
            const quint64 next = desc + padded(descSize);
            // Ends the scan when the next note would not move forward or would run past the
            // section.
            if (next <= pos || next > size)
                return false;
            pos = next;
        }
        return false;
    }

private:
    bool read(quint64 offset, void *out, quint64 length)
    {
        // Written as a subtraction so that offset + length cannot overflow.
        if (offset > size_ || length > size_ - offset)
            return false;
        if (!file_.seek(qint64(offset)))
            return false;
        // A short read counts as failure.
        return file_.read(static_cast<char *>(out), qint64(length)) == qint64(length);
    }

    quint16 u16(const unsigned char *p) const
    {
        return bigEndian_ ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    }
    quint32 u32(const unsigned char *p) const
    {
        return bigEndian_ ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    }
    quint64 u64(const unsigned char *p) const
    {
        return bigEndian_ ? qFromBigEndian<quint64>(p) : qFromLittleEndian<quint64>(p);
    }

    QFile &file_;
    quint64 size_;
    bool wide_ = false;
    bool bigEndian_ = false;
    quint64 sectionTable_ = 0;
    quint64 sectionEntrySize_ = 0;
    quint64 sectionCount_ = 0;
};

} // namespace

QString fileVersion(const QString &path)
{
    // Only regular files: opening a FIFO or a device for reading could block or consume it.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    ElfFile elf(file);
    if (!elf.readHeader())
        return QString();
    // The first matching note wins; a section header that cannot be read ends the search with an
    // empty result.
    for (quint64 i = 0; i < elf.sectionCount(); ++i) {
        ElfFile::Section section;
        if (!elf.readSection(i, &section))
            return QString();
        quint16 parts[4];
        if (elf.findVersion(section, parts)) {
            return QStringLiteral("%1.%2.%3.%4")
                .arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
        }
    }
    return QString();
}

QString ownExecutablePath()
{
    char buffer[PATH_MAX];
    // readlink does not terminate the string; a length that fills the buffer may be truncated, so
    // it is rejected.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer)
        return QString();
    return QFile::decodeName(QByteArray(buffer, int(length)));
}

void adoptOwnVersion()
{
    // When either step fails, the application version becomes an empty string.
    QCoreApplication::setApplicationVersion(fileVersion(ownExecutablePath()));
}

} // namespace platform
