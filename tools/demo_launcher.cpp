// The demo product's executables. Each launch appends one line to "<own name>.calls" beside
// the executable: its arguments as a JSON array of strings, so every launch and report call
// of the installer can be read back exactly.
#include "ownfile.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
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

    // The record lies in the install folder, and the product may run as root: a link, pipe or
    // another name planted there must not take the line somewhere else or hold the launch.
    const std::string path = ownPath(argv[0]) + ".calls";
    const int calls =
            platform::openOwnPlainFileAt(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (calls < 0)
        return 1;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(calls, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += std::size_t(wrote);
    }
    return (::close(calls) == 0 && done == line.size()) ? 0 : 1;
}
