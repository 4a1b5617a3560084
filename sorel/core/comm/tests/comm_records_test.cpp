// The records' defaults and byte layout, and the conversions the classes share.
#include "sorel/core/comm/comm_records.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/testing/test_certificate.h"
#include "platform/text/text.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm/tests/describe.h"

using sorel::testing::describe;

namespace {

// Exercises the shared records and conversions with no logger involved: each test builds a record
// or raw value, converts it and compares the result with literal text, bytes or numbers.
// describe() flattens a whole record into one string, so one comparison covers the fields it
// prints. caught() turns an expected exception into a value whose codes can be checked. ansi()
// supplies text in the ANSI code page, and the cases with Japanese characters hold only where that
// page is a double-byte one such as CP932.
std::string ansi(const char* utf8) { return qx::text::utf8ToAnsi(utf8); }

// Reads up to the first zero byte, so bytes after the terminator go unseen here.
std::string password(const PasswordBuffer& b) { return std::string(b.data()); }

NetworkSettings wifi(int security, std::string pw) {
    NetworkSettings n;
    n.wlan.security = security;
    n.wlan.password = std::move(pw);
    return n;
}

// When nothing is thrown, the failure is recorded and zero codes come back, so the caller's
// comparisons still run. Exceptions of other types pass through.
template <class F>
CommException caught(F&& f) {
    try {
        f();
    } catch (const CommException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return CommException(0, 0);
}

}  // namespace

TEST(CommRecords, DefaultsAreDhcpAndOtherwiseZero) {
    // DHCP is the one setting that starts switched on.
    EXPECT_EQ(describe(NetworkSettings{}),
              "ip{en=0 dhcp=1 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0} wlan{res=0 ssid= sec=0 eap=0 user= pw=} "
              "proxy{use=0 :0} flag=0");
    EXPECT_EQ(describe(UploadSettings{}),
              "dest{:0 https=0 cloud=0} interval{en=0 s=0} pause{0 0-0, 0 0-0} time{0 dst=0 0} "
              "extra{ 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0}");
    EXPECT_EQ(describe(CertificateInfo{}),
              "cert{src= data=0 value=0 ctx=0 key=0 inst=0 file= nb=0 na=0 subject= issuer=}");
    EXPECT_EQ(describe(ApTestResult{}), "ap{testing=0 index=0 value=0 status=0 detail=0}");
}

TEST(CommRecords, CopiesKeepEveryFieldAndShareTheCertificate) {
    UploadSettings u;
    u.destination.host = "h";
    u.pauseTime.endMinute2 = 7;
    u.extraText = "kept";
    u.extraBytes[15] = 9;
    UploadSettings copy = u;
    EXPECT_EQ(describe(copy), describe(u));

    auto der = qx::crypto::testing::MakeTestCertificateDer();
    CertificateInfo c;
    c.context = qx::crypto::ParseCertificateDer(der.data(), der.size());
    c.subject = u"件名";
    // Starts empty and is then assigned, to cover assignment as well as the copy construction
    // above.
    CertificateInfo c2;
    c2 = c;
    // Both records hold the same context object; a copy does not parse the certificate again.
    EXPECT_EQ(c2.context.get(), c.context.get());
    EXPECT_EQ(describe(c2), describe(c));
}

// Conversion needs security 1 and exactly 5 or 13 bytes; each byte then becomes two lowercase
// digits, so "abcde" gives 61 62 63 64 65.
TEST(CommRecords, WepKeysOfFiveOrThirteenBytesBecomeHexadecimal) {
    struct Case {
        int security;
        std::string in, out;
    } cases[] = {
        {1, "abcde", "6162636465"},
        {1, "ABCDEFGHIJKLM", "4142434445464748494a4b4c4d"},
        {1, std::string("\x01\xff\x7f\x00\x10", 5), "01ff7f0010"},
        {1, "abcd", "abcd"},
        {1, "abcdef", "abcdef"},
        {1, "6162636465", "6162636465"},  // already hexadecimal: 10 bytes pass
        {2, "abcde", "abcde"},            // a WPA passphrase is never converted
        {0, "", ""},
        {2, std::string(64, 'p'), std::string(64, 'p')},
    };
    // The key with a zero byte inside shows that the length comes from the string and not from a
    // terminator.
    for (const Case& c : cases) EXPECT_EQ(password(WepKeyToLibraryText(wifi(c.security, c.in))), c.out) << c.in;
    // The rest of the buffer is zero.
    PasswordBuffer b = WepKeyToLibraryText(wifi(1, "abcde"));
    // Five key bytes fill positions 0 to 9, so the zeros begin at 10.
    for (size_t i = 10; i < b.size(); ++i) EXPECT_EQ(b[i], 0);
}

TEST(CommRecords, APasswordOverSixtyFourBytesIsRefused) {
    for (size_t n : {65u, 200u}) {
        CommException e = caught([&] { WepKeyToLibraryText(wifi(2, std::string(n, 'x'))); });
        EXPECT_EQ(e.contextCode, 1302);
        EXPECT_EQ(e.resultCode, 34);
        EXPECT_TRUE(e.text.empty());
    }
}

TEST(CommRecords, SecurityCodesBothWaysForBothFamilies) {
    struct ToDevice {
        int security, eap, first, enterprise;  // -1: throws
    } to[] = {
        {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 0, 2, 2}, {3, 0, -1, 3}, {3, 1, -1, 4}, {3, 2, -1, -1}, {4, 0, -1, -1},
        {-1, 0, -1, -1},
    };
    // The first family ignores the EAP method and refuses security 3. The enterprise family splits
    // 3 by method: 0 gives device code 3, 1 gives 4, and 2 throws.
    for (const ToDevice& c : to) {
        // Packs both inputs into one number: security 3 with method 1 shows as 31.
        SCOPED_TRACE(c.security * 10 + c.eap);
        if (c.first < 0) EXPECT_EQ(caught([&] { SecurityToDevice(c.security); }).contextCode, 1300);
        else EXPECT_EQ(SecurityToDevice(c.security), c.first);
        if (c.enterprise < 0)
            EXPECT_EQ(caught([&] { SecurityToDeviceEnterprise(c.security, c.eap); }).contextCode, 1100);
        else
            EXPECT_EQ(SecurityToDeviceEnterprise(c.security, c.eap), c.enterprise);
    }
    struct FromDevice {
        int code, first, enterprise, eap;  // -1: throws
    } from[] = {
        {0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 2, 0}, {3, -1, 3, 0}, {4, -1, 3, 1}, {5, -1, -1, -1}, {-1, -1, -1, -1},
    };
    // Enterprise codes 3 and 4 both read back as security 3; only the EAP method, 0 or 1, tells
    // them apart.
    for (const FromDevice& c : from) {
        SCOPED_TRACE(c.code);
        if (c.first < 0) EXPECT_EQ(caught([&] { SecurityFromDevice(c.code); }).contextCode, 1301);
        else EXPECT_EQ(SecurityFromDevice(c.code), c.first);
        if (c.enterprise < 0) EXPECT_EQ(caught([&] { SecurityFromDeviceEnterprise(c.code); }).contextCode, 1101);
        else EXPECT_EQ(SecurityFromDeviceEnterprise(c.code), c.enterprise);
        if (c.eap < 0) EXPECT_EQ(caught([&] { EapMethodFromDevice(c.code); }).contextCode, 1102);
        else EXPECT_EQ(EapMethodFromDevice(c.code), c.eap);
    }
    EXPECT_EQ(caught([] { SecurityFromDevice(9); }).resultCode, 0);
}

// The top bit means disabled, the reverse of the enabled flag: enabled at minute 480 is plain 480,
// disabled is 0x8000 + 480.
TEST(CommRecords, PauseWords) {
    EXPECT_EQ(PauseStartWord(1, 480), 480);
    EXPECT_EQ(PauseStartWord(0, 480), 0x8000 + 480);
    EXPECT_EQ(PauseEnabledOfWord(0x8000 + 480), 0);
    EXPECT_EQ(PauseMinuteOfWord(0x8000 + 480), 480);
    EXPECT_EQ(PauseEnabledOfWord(1439), 1);
    EXPECT_EQ(PauseMinuteOfWord(0x7000 | 1439), 1439);  // the bits between are not part of the minute
}

TEST(CommRecords, AddressesAndFileNames) {
    // The highest byte comes first: C0, A8, 0A, 01 read as 192, 168, 10, 1.
    EXPECT_EQ(FormatIpAddress(0xC0A80A01), "192.168.10.1");
    EXPECT_EQ(FormatIpAddress(0), "0.0.0.0");
    EXPECT_EQ(FormatIpAddress(0xFFFFFFFF), "255.255.255.255");
    struct Case {
        std::string path, name;
    } cases[] = {
        {"C:\\certs\\root.pem", "root.pem"},
        {"/home/u/certs/root.der", "root.der"},
        {"certs/a\\b.pem", "b.pem"},
        {"root.pem", "root.pem"},
        {"/certs/", ""},
        {"", ""},
        // The second byte of "ソ" and "表" is 0x5C in CP932: no separator.
        {ansi("C:\\証明書\\ソフト表.pem"), ansi("ソフト表.pem")},
        {ansi("/home/u/表"), ansi("表")},
    };
    // The name follows the last separator of either kind, and a path ending in one gives an empty
    // name. The search must step by character, or the 0x5C inside a double-byte character would
    // cut the name.
    for (const Case& c : cases) EXPECT_EQ(FileNameOfPath(c.path), c.name) << sorel::testing::ansiToUtf8Text(c.path);
}

TEST(CommRecords, RootCertTableEntryIsWrittenFieldByField) {
    RootCertTableEntry e;
    e.SetName(std::string(60, 'n'));
    e.SetNotBefore(0x01020304);
    e.SetNotAfter(0xA0B0C0D0);
    // This refers to the entry's own bytes, so the later check of b[55] sees the second SetName.
    const auto& b = e.bytes();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 56), std::string(56, 'n'));  // cut, no terminator
    // The times are stored low byte first, at offsets 56 and 60.
    EXPECT_EQ(b[56], 0x04);
    EXPECT_EQ(b[59], 0x01);
    EXPECT_EQ(b[60], 0xD0);
    EXPECT_EQ(b[63], 0xA0);
    EXPECT_EQ(e.GetName(), std::string(56, 'n'));

    // 55 single bytes then a double-byte character: the character does not fit
    // whole and is left out, the rest of the field stays zero.
    e.SetName(std::string(55, 'a') + ansi("証") + "z");
    // 55 + 2 bytes would need 57 of the 56 available.
    EXPECT_EQ(e.GetName(), std::string(55, 'a'));
    // An 'n' stood here after the first SetName, so a shorter name must also clear the old bytes.
    EXPECT_EQ(b[55], 0);
    // 54 bytes then the character: it fits exactly.
    e.SetName(std::string(54, 'a') + ansi("証") + "zzz");
    EXPECT_EQ(e.GetName(), std::string(54, 'a') + ansi("証"));
    // Changing the name leaves both times alone.
    EXPECT_EQ(e.GetNotBefore(), 0x01020304u);
    EXPECT_EQ(e.GetNotAfter(), 0xA0B0C0D0u);

    RootCertTableEntry back = RootCertTableEntry::fromBytes(e.data());
    EXPECT_EQ(back.bytes(), e.bytes());
}

TEST(CommRecords, CertificateTimesNeverWrap) {
    // A missing certificate counts as time 0.
    EXPECT_EQ(CertNotAfter(nullptr), 0u);
    EXPECT_EQ(CertNotBefore(nullptr), 0u);
    struct Case {
        const char *notBefore, *notAfter;
        uint32_t before, after;
    } cases[] = {
        {"20240101000000Z", "20340101000000Z", 1704067200u, 2019686400u},
        {"19500101000000Z", "99991231235959Z", 0u, 0xFFFFFFFFu},
        {"21060207062815Z", "21060207062816Z", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    // Times before 1970 become 0 and times beyond 32 bits become 0xFFFFFFFF. 2106-02-07 06:28:15
    // is exactly that maximum; one second later is held there instead of wrapping to 0.
    for (const Case& c : cases) {
        auto der = qx::crypto::testing::MakeTestCertificateDer({"T", c.notBefore, c.notAfter});
        CertContextPtr p = qx::crypto::ParseCertificateDer(der.data(), der.size());
        EXPECT_EQ(CertNotBefore(p), c.before) << c.notBefore;
        EXPECT_EQ(CertNotAfter(p), c.after) << c.notAfter;
    }
    // File times: 1970 itself, a second later, before 1970, past 2106.
    EXPECT_EQ(FileTimeToUnixTime(116444736000000000ULL), 0u);
    // File times count 100 ns units, so one second is 10,000,000 of them.
    EXPECT_EQ(FileTimeToUnixTime(116444736010000000ULL), 1u);
    EXPECT_EQ(FileTimeToUnixTime(0), 0u);
    // 2^32 seconds after 1970 is one more than fits.
    EXPECT_EQ(FileTimeToUnixTime(116444736000000000ULL + 0x100000000ULL * 10000000ULL), 0xFFFFFFFFu);
    EXPECT_EQ(FileTimeToUnixTime(~0ULL), 0xFFFFFFFFu);
}
