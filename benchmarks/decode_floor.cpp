// The decoder's own floor for the extraction benchmark: decode_floor <archive.7z>
// Opens the archive with the same SDK library and the same stream set-up as the installer
// (a seekable stream over the archive's bytes in memory, the SDK's look-ahead stream with a
// 262,144-byte buffer and look-ahead off, the folder cache) and extracts every file entry
// into memory in index order. Nothing is digested or written: this is what decoding alone
// costs, the part of an installation that is not ours.
#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The archive is mapped, like the installer's embedded archive lies in its mapped image;
// every read copies out of the mapping, as a read from the resource device does.
struct MemoryInStream {
    ISeekInStream vt;
    const unsigned char *data;
    Int64 size;
    Int64 pos;
};

SRes memoryRead(ISeekInStreamPtr p, void *buf, size_t *size)
{
    auto *s = reinterpret_cast<MemoryInStream *>(const_cast<ISeekInStream *>(p));
    const Int64 left = s->size - s->pos;
    if (Int64(*size) > left)
        *size = size_t(left);
    std::memcpy(buf, s->data + s->pos, *size);
    s->pos += Int64(*size);
    return SZ_OK;
}

SRes memorySeek(ISeekInStreamPtr p, Int64 *pos, ESzSeek origin)
{
    auto *s = reinterpret_cast<MemoryInStream *>(const_cast<ISeekInStream *>(p));
    Int64 target;
    switch (origin) {
    case SZ_SEEK_SET: target = *pos; break;
    case SZ_SEEK_CUR: target = s->pos + *pos; break;
    case SZ_SEEK_END: target = s->size + *pos; break;
    default: return SZ_ERROR_READ;
    }
    if (target < 0 || target > s->size)
        return SZ_ERROR_READ;
    *pos = s->pos = target;
    return SZ_OK;
}

const size_t kLookBufferSize = 262144;

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_floor <archive.7z>\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        std::perror(argv[1]);
        return 1;
    }
    void *map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    close(fd);

    ISzAlloc allocImp = {SzAlloc, SzFree};
    ISzAlloc allocTempImp = {SzAlloc, SzFree};
    MemoryInStream archive = {{memoryRead, memorySeek}, static_cast<const unsigned char *>(map),
                              Int64(st.st_size), 0};
    CLookToRead2 look;
    LookToRead2_CreateVTable(&look, False);
    look.buf = static_cast<Byte *>(ISzAlloc_Alloc(&allocImp, kLookBufferSize));
    if (!look.buf) {
        std::fprintf(stderr, "decode_floor: no memory\n");
        return 1;
    }
    look.bufSize = kLookBufferSize;
    look.realStream = &archive.vt;
    LookToRead2_INIT(&look);
    CrcGenerateTable();

    CSzArEx db;
    SzArEx_Init(&db);
    SRes res = SzArEx_Open(&db, &look.vt, &allocImp, &allocTempImp);
    if (res != SZ_OK) {
        std::fprintf(stderr, "decode_floor: cannot open the archive (status %d)\n", int(res));
        return 1;
    }
    UInt32 blockIndex = 0xFFFFFFFF;
    Byte *outBuffer = nullptr;
    size_t outBufferSize = 0;
    unsigned long long bytes = 0;
    unsigned files = 0;
    for (UInt32 i = 0; i < db.NumFiles; ++i) {
        if (SzArEx_IsDir(&db, i))
            continue;
        size_t offset = 0, size = 0;
        res = SzArEx_Extract(&db, &look.vt, i, &blockIndex, &outBuffer, &outBufferSize, &offset,
                             &size, &allocImp, &allocTempImp);
        if (res != SZ_OK) {
            std::fprintf(stderr, "decode_floor: entry %u fails (status %d)\n", unsigned(i), int(res));
            return 1;
        }
        bytes += size;
        ++files;
    }
    ISzAlloc_Free(&allocImp, outBuffer);
    SzArEx_Free(&db, &allocImp);
    ISzAlloc_Free(&allocImp, look.buf);
    munmap(map, size_t(st.st_size));
    std::printf("decoded %u files, %llu bytes\n", files, bytes);
    return 0;
}
