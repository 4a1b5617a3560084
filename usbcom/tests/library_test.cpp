// The built library itself: exactly its exports leave it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The exported functions, by group as the library grows them.
const std::set<std::string> kExports = {
    // Connection table and enumeration.
    "QxSorelCom_IsConnect",
    "QxSorelCom_GetConctMachInfo",
    // Upload schedule and destination.
    "QxSorelCom_SetAutoTransmitTime",
    "QxSorelCom_GetAutoTransmitTime",
    "QxSorelCom_SetAutoTransmitTime_Liskar",
    "QxSorelCom_GetAutoTransmitTime_Liskar",
    "QxSorelCom_SetAutoSendAddress",
    "QxSorelCom_GetAutoSendAddress",
    "QxSorelCom_SetAutoSendAddress_Omvik",
    "QxSorelCom_GetAutoSendAddress_Omvik",
    // Wi-Fi, wired LAN and proxy.
    "QxSorelCom_SetWirelessLan",
    "QxSorelCom_SetWirelessLan_WithoutPw",
    "QxSorelCom_GetWirelessLan",
    "QxSorelCom_GetWlPassword",
    "QxSorelCom_GetWlPassword_EP",
    "QxSorelCom_SetpimraLanSettings",
    "QxSorelCom_GetpimraLanSettings",
    "QxSorelCom_SetProxy",
    "QxSorelCom_GetProxy",
    // Certificates, access-point scan and connection test.
    "QxSorelCom_SetCertificate",
    "QxSorelCom_SetCertificate_EP",
    "QxSorelCom_SetCertTable",
    "QxSorelCom_GetCertTable",
    "QxSorelCom_GetCertTable_EP",
    "QxSorelCom_DeleteCertTable",
    "QxSorelCom_DeleteCertTable_ByNo",
    "QxSorelCom_StartApScan",
    "QxSorelCom_StopApScan",
    "QxSorelCom_GetAPInfo",
    "QxSorelCom_StartApTest",
    "QxSorelCom_GetApResult",
    // Recorded-data download, progress and cancel.
    "QxSorelCom_GetRecData",
    "QxSorelCom_GetRecData_Omvik",
    "QxSorelCom_GetRcvStatus",
    "QxSorelCom_CancelCom",
    // Recording control and recording table.
    "QxSorelCom_StartRec",
    "QxSorelCom_ReservStartRec",
    "QxSorelCom_RecStop",
    "QxSorelCom_GetRecNum",
    "QxSorelCom_SetRecTblRecStart",
    "QxSorelCom_SetRecTblRecStart_Velkor",
    "QxSorelCom_SetRecTbl",
    "QxSorelCom_SetRecTbl_Velkor",
    "QxSorelCom_GetRecTbl",
    "QxSorelCom_GetRecTbl_Velkor",
    "QxSorelCom_GetRecTbl2",
    "QxSorelCom_SetRecTblByte",
    "QxSorelCom_GetRecTblByte",
    "QxSorelCom_SetRecTblRecStart_Omvik",
    "QxSorelCom_GetRecTbl_Omvik",
    // Measurement, limits, calibration and display.
    "QxSorelCom_GetCurrent",
    "QxSorelCom_GetCurrent_Omvik",
    "QxSorelCom_GetMacCode",
    "QxSorelCom_SetUnit",
    "QxSorelCom_SetDsp",
    "QxSorelCom_GetBattery",
    "QxSorelCom_GetRomRevision",
    "QxSorelCom_GetRomRevision_Omvik",
    "QxSorelCom_SetLimit",
    "QxSorelCom_GetLimit",
    "QxSorelCom_SetLimit_Omvik",
    "QxSorelCom_GetLimit_Omvik",
    "QxSorelCom_ClearWarning_Omvik",
    "QxSorelCom_SetCalibration",
    "QxSorelCom_GetCalibration",
    "QxSorelCom_ClearMaxMin",
    "QxSorelCom_SetMaxMinClearTimer",
    "QxSorelCom_GetMaxMinClearTimer",
    "QxSorelCom_SetButtonLock",
    // Identity, clock, log and Bluetooth settings.
    "QxSorelCom_SetName",
    "QxSorelCom_GetName",
    "QxSorelCom_SetHistory",
    "QxSorelCom_GetHistory",
    "QxSorelCom_SetTimeInfo",
    "QxSorelCom_GetTimeInfo",
    "QxSorelCom_GetDateTime_Omvik",
    "QxSorelCom_SetDateTime",
    "QxSorelCom_GetRegiCode",
    "QxSorelCom_GetMacAddr",
    "QxSorelCom_GetLog",
    "QxSorelCom_SetBatteryAlarm",
    "QxSorelCom_GetBatteryAlarm",
    "QxSorelCom_SetBleEnable",
    "QxSorelCom_GetBleSettings",
    "QxSorelCom_GetBlePassLock",
    "QxSorelCom_SetBlePasscode",
    "QxSorelCom_InitDevSettings",
    "QxSorelCom_SetSntpInfo",
    "QxSorelCom_GetSntpInfo",
    "QxSorelCom_InitBleInfo",
};

// Runs a shell command and collects its standard output. A command that cannot be started gives an
// empty string, and the exit status is not passed on, so the caller has to judge success by the
// text. Error messages are not captured and appear in the test's own output.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    // Output arrives in pieces of up to 512 bytes. Each is appended with its length, so neither a
    // missing terminator nor a cut in the middle of a line matters.
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

// Lists the dynamic symbols of the built library with nm and compares their names with kExports as
// sets. An export missing from the library and a symbol that leaks out of it both fail, so adding
// or removing an export means changing kExports too.
TEST(Library, ExportsExactlyItsFunctions) {
    // The option --defined-only leaves out symbols that the library imports from others. The
    // single quotes keep a path with spaces together as one shell argument.
    std::string listing = run(std::string("nm -D --defined-only '") + QX_SORELCOM_PATH + "'");
    // Stops here when nm gave nothing, instead of reporting every expected name as missing.
    ASSERT_FALSE(listing.empty());
    std::set<std::string> names;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        // A line with three columns has the name in the third; with only two, the third string
        // stays empty and the second is used. The type letter is not looked at, so an exported
        // variable counts just as a function does.
        names.insert(c.empty() ? b : c);  // "address type name"
    }
    // The raw listing is printed on failure because it still has the addresses and type letters
    // that the set has lost.
    EXPECT_EQ(names, kExports) << listing;
}
