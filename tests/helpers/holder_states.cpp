// Prints what the installer context's getters and setter give in each state of the process-wide
// holder: before the first instance(), while it lives, and after its exit-time destruction.
#include "installerinfo.h"

#include <cstdio>
#include <cstdlib>

namespace {

void report(const char *state, InstallerInfo *context)
{
    context->setInstallPath(QStringLiteral("/changed"));
    std::printf("%s product=%s null=%d path=%s null=%d\n", state,
                qPrintable(context->getProductName()), int(context->getProductName().isNull()),
                qPrintable(context->getInstallPath()), int(context->getInstallPath().isNull()));
    std::fflush(stdout);
}

InstallerInfo *firstInstance = nullptr;

void afterDestruction()
{
    InstallerInfo *later = InstallerInfo::instance();
    report("destroyed", later);
    std::printf("distinct=%d\n", int(later != firstInstance));
    std::fflush(stdout);
    // Past the holder's end every call makes a context of its own, which the caller owns.
    delete later;
}

} // namespace

int main()
{
    InstallerInfo early(nullptr);
    report("uninitialised", &early);

    // Registered before the context's own handler, so it runs after the destruction (and,
    // registered after the toolkit's own statics came to life, before they go).
    std::atexit(afterDestruction);

    firstInstance = InstallerInfo::instance();
    report("initialised", firstInstance);
    std::printf("same=%d\n", int(InstallerInfo::instance() == firstInstance));
    return 0;
}
