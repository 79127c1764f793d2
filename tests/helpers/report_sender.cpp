// Sends one statistics report from a fresh process whose exported channel buffer holds the
// code given, written before the installer context exists.
//
//   report_sender <channel code> show|<result code> <auto-start 0|1>
//
// The report goes to the plain-HTTP host ($TARVIX_REPORT_HTTP_HOST).
#include "fileversion.h"
#include "installerinfo.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

TARVIX_EMBED_FILE_VERSION();

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: report_sender <channel code> show|<code> <auto-start 0|1>\n");
        return 2;
    }
    std::memset(channelCode, 0, sizeof channelCode);
    std::strncpy(channelCode, argv[1], sizeof channelCode - 1);

    InstallerInfo *context = InstallerInfo::instance();
    QCoreApplication app(argc, argv);
    context->setDebugMode(true);
    autoStartEnabled = std::strcmp(argv[3], "1") == 0;
    if (std::strcmp(argv[2], "show") == 0)
        context->reportShowInstall();
    else
        context->reportInstallResult(std::atoi(argv[2]));
    return 0;
}
