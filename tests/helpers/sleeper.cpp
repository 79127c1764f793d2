// A program that does nothing until it is ended, for tests that look for running programs by
// the name of their executable file (they start copies of it under product names):
//   sleeper [--as UID:GID]
// With --as it first becomes that user (only root can), so a test can hold a copy that the
// calling user's programs may not end. It prints "ready" once it runs as the user it will
// stay.
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--as") == 0) {
        unsigned uid = 0;
        unsigned gid = 0;
        if (std::sscanf(argv[2], "%u:%u", &uid, &gid) != 2) {
            std::fprintf(stderr, "sleeper: bad --as %s\n", argv[2]);
            return 2;
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
            || ::setresuid(uid, uid, uid) != 0) {
            std::perror("sleeper: cannot change user");
            return 2;
        }
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: sleeper [--as UID:GID]\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
