// The demo product's executables. Each launch appends one line to "<own name>.calls" beside
// the executable: its arguments as a JSON array of strings, so every launch and report call
// of the installer can be read back exactly.
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

std::string jsonString(const char *text)
{
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", *p);
            out += escaped;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

std::string ownPath(const char *argv0)
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string(argv0);
}

} // namespace

int main(int argc, char **argv)
{
    std::string line = "[";
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ", ";
        line += jsonString(argv[i]);
    }
    line += "]\n";

    const std::string path = ownPath(argv[0]) + ".calls";
    FILE *calls = std::fopen(path.c_str(), "a");
    if (!calls)
        return 1;
    const bool written = std::fputs(line.c_str(), calls) >= 0;
    return (std::fclose(calls) == 0 && written) ? 0 : 1;
}
