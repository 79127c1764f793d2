#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// Settings and rules behind the statistics reports, beside the members of InstallerInfo
// that send them.
namespace tarvixreport {

// Environment variables that replace the built-in statistics hosts ("host" or "host:port").
constexpr char kHttpsHostVariable[] = "TARVIX_REPORT_HTTPS_HOST";
constexpr char kHttpHostVariable[] = "TARVIX_REPORT_HTTP_HOST";

// Where a report goes: the HTTPS statistics host, or its plain-HTTP alternative.
QString reportUrl(bool plainHttp);

// The hardware-id file: ".tarvix/hardward.json" in the folder above the desktop folder.
QString hardwareIdFilePath();

// What the hardware-id fallback sees of one network interface.
struct InterfaceAddress
{
    bool loopback;
    QString hardwareAddress;
};

// The fallback's choice: the address of the last interface in the list that has a real
// one, in upper case; loopback and all-zero addresses are no machine's own. Empty when none.
QString chooseHardwareAddress(const QVector<InterfaceAddress> &interfaces);

// A drive with fewer free bytes than this is low on space.
constexpr quint64 kLowDiskSpaceBytes = 10485760;

// The low-space rule for a free-byte count already measured; a failed measurement (all
// bits set) is not low.
constexpr bool isFreeSpaceLow(quint64 freeBytes)
{
    return freeBytes < kLowDiskSpaceBytes;
}

} // namespace tarvixreport
