// Writes a large product-like tree for the extraction benchmark:
//   make_bench_payload <out-dir> <scale>
// scale 1 gives about 360 MB; 0.01 gives a few MB with the same shape (fewer, smaller files).
// The content is deterministic (one seeded generator per file), so a tree made twice packs
// to the same archive. What it holds, by the kind of data a desktop product ships:
//   *.exe at the top          x86-64-like machine code with rel32 calls and jumps, string and
//                             data tables (packed into the BCJ2 folder)
//   resources/bin/arm64/      one ARM64-like native library (the ARM64 folder)
//   resources/text, web, i18n text, scripts and JSON in many small and medium files
//   resources/images          raw bitmaps with smooth gradients and mild noise
//   resources/media, packs    incompressible data (already-compressed media)
//   resources/app.asar        one large archive-like mixture of text, code and media
// plus nested folders, an empty file and a file with a non-ASCII name.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using Bytes = std::vector<unsigned char>;

// splitmix64: tiny, fast and good enough for benchmark content.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t((next() >> 32) * n >> 32); }
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }

private:
    uint64_t m_state;
};

uint64_t seedOf(const std::string &name)
{
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the file name
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// A vocabulary of made-up words, drawn with a Zipf-like skew so text compresses like text.
class Vocabulary {
public:
    Vocabulary()
    {
        static const char *const syllables[] = {
            "ta", "vix", "cor", "va", "ne", "ro", "ute", "lat", "en", "cy", "no", "de", "pa",
            "ck", "et", "ser", "ver", "re", "gi", "on", "ac", "cel", "er", "at", "or", "con",
            "fig", "net", "work", "sta", "tus", "in", "it", "load", "sync", "data", "map"};
        const size_t n = sizeof syllables / sizeof *syllables;
        Rng rng(42);
        for (int i = 0; i < 4000; ++i) {
            std::string w;
            const uint32_t parts = rng.range(1, 4);
            for (uint32_t p = 0; p < parts; ++p)
                w += syllables[rng.below(uint32_t(n))];
            m_words.push_back(w);
        }
        // 64 Ki slots; word k takes a share proportional to 1 / (k + 1).
        double total = 0;
        for (size_t k = 0; k < m_words.size(); ++k)
            total += 1.0 / double(k + 1);
        double acc = 0;
        size_t k = 0;
        for (uint32_t slot = 0; slot < 65536; ++slot) {
            while (k + 1 < m_words.size() && (acc + 1.0 / double(k + 1)) / total * 65536.0 < slot) {
                acc += 1.0 / double(k + 1);
                ++k;
            }
            m_slots[slot] = uint16_t(k);
        }
    }
    const std::string &pick(Rng &rng) const { return m_words[m_slots[rng.below(65536)]]; }

private:
    std::vector<std::string> m_words;
    uint16_t m_slots[65536];
};

const Vocabulary &vocabulary()
{
    static const Vocabulary v;
    return v;
}

void appendText(Bytes &out, size_t size, Rng &rng, bool markup)
{
    const Vocabulary &v = vocabulary();
    const size_t end = out.size() + size;
    int column = 0;
    while (out.size() < end) {
        if (markup && rng.below(16) == 0) {
            static const char *const tags[] = {"<div class=\"", "\": \"", "{\"id\": ", "</span>",
                                               "function(", ") {\n  return ", ";\n", "\",\n"};
            const char *t = tags[rng.below(8)];
            out.insert(out.end(), t, t + std::strlen(t));
        }
        const std::string &w = v.pick(rng);
        out.insert(out.end(), w.begin(), w.end());
        column += int(w.size()) + 1;
        if (column > 72 || rng.below(40) == 0) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(rng.below(12) == 0 ? ',' : ' ');
        }
    }
    out.resize(end);
}

void appendRandom(Bytes &out, size_t size, Rng &rng)
{
    const size_t start = out.size();
    out.resize(start + size);
    size_t i = start;
    for (; i + 8 <= out.size(); i += 8) {
        const uint64_t v = rng.next();
        std::memcpy(&out[i], &v, 8);
    }
    for (; i < out.size(); ++i)
        out[i] = (unsigned char)rng.next();
}

// Raw 32-bit pixels: smooth gradients with a little noise, like uncompressed artwork.
void appendBitmap(Bytes &out, size_t size, Rng &rng)
{
    const uint32_t width = 256 + rng.below(768);
    const uint32_t a = rng.below(256), b = rng.below(256), c = rng.below(256);
    const size_t end = out.size() + size;
    for (uint32_t px = 0; out.size() < end; ++px) {
        const uint32_t x = px % width, y = px / width;
        const uint32_t noise = rng.below(4);
        out.push_back((unsigned char)((a + x / 3 + noise) & 0xFF));
        out.push_back((unsigned char)((b + y / 2 + noise) & 0xFF));
        out.push_back((unsigned char)((c + (x + y) / 5) & 0xFF));
        out.push_back(0xFF);
    }
    out.resize(end);
}

void put32(Bytes &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((unsigned char)(v >> (8 * i)));
}

// x86-64-like code: functions with a prologue, a body of common instruction shapes, rel32
// calls to earlier functions and rel32 jumps inside the function, an epilogue and int3
// padding; every so often a string or constant table, as compilers lay them out.
void appendX86(Bytes &out, size_t size, Rng &rng)
{
    const size_t base = out.size();
    const size_t end = base + size;
    std::vector<uint32_t> functions;
    while (out.size() + 64 < end) {
        if (rng.below(24) == 0) {
            const size_t table = std::min<size_t>(rng.range(256, 8192), end - out.size() - 64);
            if (rng.below(2))
                appendText(out, table, rng, false);
            else
                for (size_t i = 0; i < table; i += 4)
                    put32(out, rng.below(4) ? rng.below(4096) : uint32_t(rng.next()));
            continue;
        }
        const uint32_t start = uint32_t(out.size() - base);
        functions.push_back(start);
        static const unsigned char prologue[] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC};
        out.insert(out.end(), prologue, prologue + sizeof prologue);
        out.push_back((unsigned char)(rng.range(1, 16) * 8));
        const uint32_t instructions = rng.range(6, 80);
        for (uint32_t n = 0; n < instructions && out.size() + 16 < end; ++n) {
            const uint32_t reg = rng.below(8), reg2 = rng.below(8);
            switch (rng.below(10)) {
            case 0:
            case 1: {  // call rel32 to an earlier function
                out.push_back(0xE8);
                const uint32_t target = functions[functions.size() - 1 - std::min<size_t>(
                    functions.size() - 1, rng.below(uint32_t(std::min<size_t>(functions.size(), 200))))];
                const uint32_t next = uint32_t(out.size() - base + 4);
                put32(out, target - next);
                break;
            }
            case 2: {  // jcc rel32 / jmp rel32 nearby
                if (rng.below(2)) {
                    out.push_back(0x0F);
                    out.push_back((unsigned char)(0x80 + rng.below(16)));
                } else {
                    out.push_back(0xE9);
                }
                put32(out, rng.range(0, 400) - 200);
                break;
            }
            case 3:  // mov r64, [rbp - disp8]
                out.push_back(0x48);
                out.push_back(0x8B);
                out.push_back((unsigned char)(0x45 | (reg << 3)));
                out.push_back((unsigned char)(0x100 - 8 * rng.range(1, 16)));
                break;
            case 4:  // mov [rbp - disp8], r64
                out.push_back(0x48);
                out.push_back(0x89);
                out.push_back((unsigned char)(0x45 | (reg << 3)));
                out.push_back((unsigned char)(0x100 - 8 * rng.range(1, 16)));
                break;
            case 5:  // mov r32, imm32
                out.push_back((unsigned char)(0xB8 + reg));
                put32(out, rng.below(3) ? rng.below(256) : rng.below(65536));
                break;
            case 6:  // lea r64, [rip + disp32]
                out.push_back(0x48);
                out.push_back(0x8D);
                out.push_back((unsigned char)(0x05 | (reg << 3)));
                put32(out, rng.range(0x1000, 0x80000));
                break;
            case 7:  // add/sub/cmp/xor r64, r64
                out.push_back(0x48);
                out.push_back((unsigned char)(0x01 + 8 * rng.below(8)));
                out.push_back((unsigned char)(0xC0 | (reg << 3) | reg2));
                break;
            case 8:  // test r32, r32 ; je short
                out.push_back(0x85);
                out.push_back((unsigned char)(0xC0 | (reg << 3) | reg));
                out.push_back(0x74);
                out.push_back((unsigned char)rng.range(2, 60));
                break;
            default:  // mov r64, [r64 + disp8]
                out.push_back(0x48);
                out.push_back(0x8B);
                out.push_back((unsigned char)(0x40 | (reg << 3) | reg2));
                out.push_back((unsigned char)(8 * rng.below(16)));
                break;
            }
        }
        static const unsigned char epilogue[] = {0xC9, 0xC3};
        out.insert(out.end(), epilogue, epilogue + sizeof epilogue);
        while ((out.size() - base) % 16 != 0 && out.size() < end)
            out.push_back(0xCC);
    }
    while (out.size() < end)
        out.push_back(0xCC);
}

// ARM64-like code: fixed 4-byte words, BL to earlier functions, common data-processing and
// load/store shapes.
void appendArm64(Bytes &out, size_t size, Rng &rng)
{
    const size_t base = out.size();
    std::vector<uint32_t> functions;
    while (out.size() + 4 <= base + size) {
        const uint32_t here = uint32_t((out.size() - base) / 4);
        uint32_t word;
        switch (rng.below(8)) {
        case 0:
            functions.push_back(here);
            word = 0xA9BF7BFD;  // stp x29, x30, [sp, #-16]!
            break;
        case 1:
            if (!functions.empty()) {
                const uint32_t target = functions[functions.size() - 1 - rng.below(
                    uint32_t(std::min<size_t>(functions.size(), 100)))];
                word = 0x94000000 | ((target - here) & 0x03FFFFFF);  // bl
                break;
            }
            [[fallthrough]];
        case 2:
            word = 0xF9400000 | (rng.below(64) << 10) | (rng.below(31) << 5) | rng.below(31);  // ldr
            break;
        case 3:
            word = 0xF9000000 | (rng.below(64) << 10) | (rng.below(31) << 5) | rng.below(31);  // str
            break;
        case 4:
            word = 0x91000000 | (rng.below(256) << 10) | (rng.below(31) << 5) | rng.below(31);  // add
            break;
        case 5:
            word = 0xAA0003E0 | (rng.below(31) << 16) | rng.below(31);  // mov
            break;
        case 6:
            word = 0xD65F03C0;  // ret
            break;
        default:
            word = 0x52800000 | (rng.below(4096) << 5) | rng.below(31);  // movz
            break;
        }
        put32(out, word);
    }
    while (out.size() < base + size)
        out.push_back(0);
}

enum class Kind { Text, Markup, Bitmap, Random, X86, Arm64, Mixture };

void appendContent(Bytes &out, Kind kind, size_t size, Rng &rng)
{
    switch (kind) {
    case Kind::Text: appendText(out, size, rng, false); break;
    case Kind::Markup: appendText(out, size, rng, true); break;
    case Kind::Bitmap: appendBitmap(out, size, rng); break;
    case Kind::Random: appendRandom(out, size, rng); break;
    case Kind::X86: appendX86(out, size, rng); break;
    case Kind::Arm64: appendArm64(out, size, rng); break;
    case Kind::Mixture: {
        // an asar-like bundle: a JSON index, then scripts, code and media back to back
        const size_t end = out.size() + size;
        appendText(out, std::min<size_t>(size, 64 * 1024), rng, true);
        while (out.size() < end) {
            const size_t piece = std::min<size_t>(end - out.size(), rng.range(4 * 1024, 2 * 1024 * 1024));
            static const Kind parts[] = {Kind::Markup, Kind::Markup, Kind::Text, Kind::X86, Kind::Random};
            appendContent(out, parts[rng.below(5)], piece, rng);
        }
        break;
    }
    }
}

std::string g_root;
uint64_t g_totalBytes = 0;
uint32_t g_totalFiles = 0;

void makeDirs(const std::string &relative)
{
    std::string path = g_root;
    size_t from = 0;
    while (from < relative.size()) {
        const size_t slash = relative.find('/', from);
        if (slash == std::string::npos)
            break;
        path = g_root + "/" + relative.substr(0, slash);
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            std::perror(path.c_str());
            std::exit(1);
        }
        from = slash + 1;
    }
}

void writeFile(const std::string &relative, Kind kind, size_t size)
{
    Rng rng(seedOf(relative));
    Bytes data;
    data.reserve(size + 16);
    appendContent(data, kind, size, rng);
    makeDirs(relative);
    const std::string path = g_root + "/" + relative;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data.data(), 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    g_totalBytes += size;
    ++g_totalFiles;
}

// A group of files: count files under folder, named prefix_NNN.ext, sizes spread
// log-uniformly between min and max (both scaled).
struct Group {
    const char *folder;
    const char *prefix;
    const char *ext;
    Kind kind;
    uint32_t count;
    double minKiB;
    double maxKiB;
    uint32_t depth;  // files are spread over up to this many nested sub-folder levels
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_bench_payload <out-dir> <scale>\n");
        return 2;
    }
    g_root = argv[1];
    const double scale = std::atof(argv[2]);
    if (!(scale > 0 && scale <= 4)) {
        std::fprintf(stderr, "make_bench_payload: scale must be in (0, 4]\n");
        return 2;
    }
    if (mkdir(g_root.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(g_root.c_str());
        return 1;
    }
    // Counts and sizes each shrink with the square root of the scale, so the total follows
    // the scale while a small tree still has files of every kind.
    const double root = std::sqrt(scale);
    auto scaledCount = [&](uint32_t n) { return std::max<uint32_t>(1, uint32_t(std::lround(n * root))); };
    auto scaledSize = [&](double kib) { return size_t(kib * 1024.0 * root); };
    auto singleSize = [&](double kib) { return size_t(kib * 1024.0 * scale); };

    // The big executables first: what dominates a real product's BCJ2 folder.
    writeFile("tarvix.exe", Kind::X86, singleSize(64 * 1024));
    writeFile("corvaneSdk.exe", Kind::X86, singleSize(40 * 1024));
    writeFile("Uninstall.exe", Kind::X86, singleSize(1536));
    writeFile("tarvix_launcher.exe", Kind::X86, singleSize(900));
    writeFile("resources/bin/arm64/libtarvix_net.so", Kind::Arm64, singleSize(2048));
    writeFile("resources/app.asar", Kind::Mixture, singleSize(32 * 1024));
    writeFile("resources/empty.dat", Kind::Text, 0);
    writeFile("resources/i18n/简体中文.json", Kind::Markup, singleSize(24));

    static const Group groups[] = {
        {"", "module", "exe", Kind::X86, 30, 40, 12 * 1024, 0},
        {"resources/text", "doc", "txt", Kind::Text, 500, 0.1, 256, 3},
        {"resources/web", "page", "js", Kind::Markup, 700, 0.2, 512, 4},
        {"resources/i18n", "strings", "json", Kind::Markup, 120, 1, 512, 1},
        {"resources/config", "conf", "ini", Kind::Text, 200, 0.05, 4, 2},
        {"resources/images", "image", "bmp", Kind::Bitmap, 220, 4, 1024, 2},
        {"resources/media", "clip", "mp4", Kind::Random, 12, 512, 8 * 1024, 0},
        {"resources/packs", "pack", "png", Kind::Random, 300, 1, 256, 2},
    };
    for (const Group &g : groups) {
        Rng rng(seedOf(g.prefix));
        const uint32_t count = scaledCount(g.count);
        const double lo = std::log(g.minKiB), hi = std::log(g.maxKiB);
        for (uint32_t i = 0; i < count; ++i) {
            std::string rel = g.folder;
            if (!rel.empty())
                rel += '/';
            const uint32_t levels = g.depth ? rng.below(g.depth + 1) : 0;
            for (uint32_t l = 0; l < levels; ++l)
                rel += "sub" + std::to_string(rng.below(4)) + "/";
            char name[64];
            std::snprintf(name, sizeof name, "%s_%03u.%s", g.prefix, i, g.ext);
            rel += name;
            const double kib = std::exp(lo + (hi - lo) * double(rng.below(1u << 20)) / double(1u << 20));
            writeFile(rel, g.kind, scaledSize(kib));
        }
    }
    std::printf("%u files, %llu bytes\n", g_totalFiles, (unsigned long long)g_totalBytes);
    return 0;
}
