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
};

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

TEST(Library, ExportsExactlyItsFunctions) {
    std::string listing = run(std::string("nm -D --defined-only '") + QX_SORELCOM_PATH + "'");
    ASSERT_FALSE(listing.empty());
    std::set<std::string> names;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        names.insert(c.empty() ? b : c);  // "address type name"
    }
    EXPECT_EQ(names, kExports) << listing;
}
