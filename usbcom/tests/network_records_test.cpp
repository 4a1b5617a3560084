// Record layouts of the upload, Wi-Fi, wired-LAN and proxy settings, against the
// bytes the logger keeps.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "platform/bytes/bytes.h"
#include "usbcom/src/network_records.h"
#include "usbcom/src/text_fields.h"
#include "usbcom/src/upload_records.h"

using namespace qx::usbcom;
using qx::bytes::hex;

namespace {

// A block of recognisable bytes, so that bytes a writer must keep are seen kept.
template <size_t N>
std::array<uint8_t, N> patterned() {
    std::array<uint8_t, N> b;
    // Byte i holds 0x80 plus the low seven bits of i, so offset 4 holds 0x84. No byte is zero, so
    // a cleared byte shows, and up to 128 bytes no value repeats, so a shifted one shows too.
    for (size_t i = 0; i < N; ++i) b[i] = uint8_t(0x80 | (i & 0x7F));
    return b;
}

}  // namespace

TEST(UploadRecords, IntervalRuleStoresAnHourOnlyWhenRegularUploadIsOffAndNoIntervalGiven) {
    EXPECT_EQ(uploadIntervalToStore(0, 0), 3600u);
    EXPECT_EQ(uploadIntervalToStore(1, 0), 0u);
    EXPECT_EQ(uploadIntervalToStore(0, 600), 600u);
    UploadInfoRecord r;
    r.interval = uploadIntervalToStore(0, 0);
    auto b = patterned<64>();
    r.storeInto(b.data());
    // 3600 is 0x0E10, stored as four bytes at offset 4 with the low byte first.
    EXPECT_EQ(hex(b.data() + 4, 4), "10 0E 00 00");
}

TEST(UploadRecords, ScheduleWritesItsFieldsAndKeepsTheRest) {
    UploadInfoRecord r;
    r.enableRegularUpload = 1;
    r.enableScheduleUpload = 1;
    r.interval = 86400;
    for (uint32_t k = 0; k < 8; ++k) r.eventTime[k] = 0x01020300 + k;
    auto before = patterned<64>();
    auto b = before;
    r.storeInto(b.data());
    // 82 and 83 are the pattern's own bytes at offsets 2 and 3, so the gap between the two flags
    // and the interval must survive the store. 86400 is 0x00015180, hence 80 51 01 00.
    EXPECT_EQ(hex(b.data(), 8), "01 01 82 83 80 51 01 00");
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(qx::bytes::le32(b.data() + 8 + 4 * k), 0x01020300u + k) << k;
    for (size_t i = 40; i < 64; ++i) EXPECT_EQ(b[i], before[i]) << i;
    EXPECT_EQ(UploadInfoRecord::read(b.data()).eventTime, r.eventTime);
}

TEST(UploadRecords, SecondRevisionScheduleLeavesTheEventTimesAlone) {
    UploadInfo2Record r;
    r.enableRegularUpload = 1;
    r.interval = 900;
    // The top bit has to survive beside the number: 0x8000 | 600 is 0x8258, stored as 58 82, and
    // the read must return it unmasked.
    r.pauseStart1 = 0x8000 | 600;
    r.pauseEnd1 = 660;
    r.pauseStart2 = 0x0078;
    r.pauseEnd2 = 0x00B4;
    auto before = patterned<48>();
    auto b = before;
    r.storeInto(b.data());
    // The flag takes one byte here, so the pattern's 81 82 83 stay. The 84 at offset 4 is the low
    // byte of 900 (0x0384), although the pattern has the same value there; the 03 00 00 after it
    // show that the interval was written.
    EXPECT_EQ(hex(b.data(), 8), "01 81 82 83 84 03 00 00");
    EXPECT_EQ(hex(b.data() + 40, 8), "58 82 94 02 78 00 B4 00");
    // Offsets 8 to 39 are where the first revision stores its eight event times; this record has
    // to step over them to its pause times at 40.
    for (size_t i = 8; i < 40; ++i) EXPECT_EQ(b[i], before[i]) << i;
    auto back = UploadInfo2Record::read(b.data());
    EXPECT_EQ(back.pauseStart1, r.pauseStart1);
    EXPECT_EQ(back.pauseEnd2, r.pauseEnd2);
    EXPECT_EQ(back.interval, 900u);
}

TEST(UploadRecords, SerialDestinationPutsNumAndPortAfterTheAddress) {
    UploadAddrRecord r;
    r.addr = "";
    r.port = 443;
    r.num = 0;
    auto b = r.encode();
    EXPECT_EQ(std::string(124, '\0'), std::string(b.begin(), b.begin() + 124));
    // The number sits at offset 124 and the port at 126, both low byte first: 443 is 0x01BB.
    EXPECT_EQ(hex(b.data() + 124, 4), "00 00 BB 01");

    r.addr = std::string(124, 'a');
    // A nonzero number puts 07 directly after the full address, so a read that looked for a zero
    // instead of stopping at 124 bytes would return too much.
    r.num = 7;
    b = r.encode();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 124), r.addr);  // no terminator when full
    auto back = UploadAddrRecord::read(b.data());
    EXPECT_EQ(back.addr, r.addr);
    EXPECT_EQ(back.num, 7);
    EXPECT_EQ(back.port, 443);
}

TEST(UploadRecords, VendorDestinationIsTheCallersBytesThenThePort) {
    std::string addr(126, 'h');
    auto r = AutoSendAddressRecord::make(addr, 0x1F90);
    auto b = r.encode();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 126), addr);
    EXPECT_EQ(hex(b.data() + 126, 2), "90 1F");
    // The escape \x65 ends before the s because s is not a hexadecimal digit, so the text is the
    // four bytes 83 65 73 74.
    auto shortOne = AutoSendAddressRecord::make("\x83\x65st", 80).encode();  // ANSI bytes as given
    EXPECT_EQ(hex(shortOne.data(), 6), "83 65 73 74 00 00");
    EXPECT_EQ(AutoSendAddressRecord::read(b.data()).port, 0x1F90);
}

TEST(Ipv4Text, ParsesFourDottedNumbersAndFormatsThemBack) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    } cases[] = {
        {"192.168.1.10", true, "C0 A8 01 0A"},  {"0.0.0.0", true, "00 00 00 00"},
        {"255.255.255.255", true, "FF FF FF FF"}, {"10.0.0.1x", true, "0A 00 00 01"},
        {"192.168.1.256", false, ""},           {"-1.0.0.0", false, ""},
        {"1.2.3", false, ""},                    {"", false, ""},
        {"99999999999999999999.1.1.1", false, ""},
    };
    for (const auto& c : cases) {
        auto v = parseIpv4Text(c.text);
        // A fatal check, because the lines below dereference the value and must not run when it is
        // empty.
        ASSERT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(hex(v->data(), 4), c.bytes) << c.text;
        }
    }
    EXPECT_FALSE(parseIpv4Text(nullptr));
    const uint8_t a[] = {0xC0, 0xA8, 0x01, 0x0A};
    EXPECT_EQ(formatIpv4(a), "192.168.1.10");
}

TEST(WirelessLanRecord, SettingsWindowLayout) {
    WirelessLanSettings s;
    s.enable = 1;
    s.ssid = "office";
    s.ssidLength = 6;
    s.security = kSecurityWpaPersonal;
    s.passwordLength = 5;
    s.ch = 11;
    s.dhcp = 0;
    s.addresses = *NetworkAddresses::parse("192.168.1.10", "255.255.255.0", "192.168.1.1", "8.8.8.8", "8.8.4.4");
    s.proxy = 1;
    auto before = patterned<64>();
    auto w = before;
    s.storeInto(w.data());
    EXPECT_EQ(hex(w.data(), 8), "01 06 6F 66 66 69 63 65");
    // The SSID field spans offsets 2 to 33, so six letters leave 26 bytes that must be zeroed
    // rather than keep the pattern.
    EXPECT_EQ(std::string(26, '\0'), std::string(w.begin() + 8, w.begin() + 34));  // the rest of the SSID cleared
    // Security, password length, channel and DHCP take one byte each; channel 11 appears as 0B.
    EXPECT_EQ(hex(w.data() + 34, 4), "02 05 0B 00");
    // Five addresses of four bytes fill offsets 38 to 57 in the order they are written as text,
    // unlike the low-byte-first integers of the upload records.
    EXPECT_EQ(hex(w.data() + 38, 20), "C0 A8 01 0A FF FF FF 00 C0 A8 01 01 08 08 08 08 08 08 04 04");
    EXPECT_EQ(w[58], 1);
    for (size_t i = 59; i < 64; ++i) EXPECT_EQ(w[i], before[i]) << i;

    auto back = WirelessLanSettings::read(w.data());
    EXPECT_EQ(back.ssid, "office");
    EXPECT_EQ(back.ch, 11);
    EXPECT_EQ(formatIpv4(back.addresses.dns2.data()), "8.8.4.4");
}

TEST(WirelessLanRecord, WiredLanForcesEnableAndKeepsTheWifiFields) {
    auto before = patterned<64>();
    auto w = before;
    auto a = *NetworkAddresses::parse("10.1.2.3", "255.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.3");
    // The 1 lands in the DHCP byte at 37 and the final 0 in the proxy byte at 58. Offsets 1 to 36,
    // from the SSID length to the channel, stay as they were.
    storeWiredLan(w.data(), 1, a, 0);
    EXPECT_EQ(w[0], 1);
    for (size_t i = 1; i < 37; ++i) EXPECT_EQ(w[i], before[i]) << i;
    EXPECT_EQ(w[37], 1);
    EXPECT_EQ(hex(w.data() + 38, 4), "0A 01 02 03");
    EXPECT_EQ(w[58], 0);
    for (size_t i = 59; i < 64; ++i) EXPECT_EQ(w[i], before[i]) << i;
}

TEST(WirelessLanRecord, CredentialPlacesDifferByPath) {
    // Enterprise with user "usr" and password "pwd": USB-serial keeps the user
    // first, vendor USB the password first; the other codes one 64-byte password.
    auto serial = encodeCredentials(CredentialLayout::Serial, kSecurityPeap, "usr", "pwd");
    EXPECT_EQ(hex(serial.data(), 4), "75 73 72 00");
    EXPECT_EQ(hex(serial.data() + 32, 4), "70 77 64 00");
    // The first name's slot is 32 bytes, so after three letters the remaining 29 must be zero up
    // to the second slot.
    EXPECT_EQ(std::string(29, '\0'), std::string(serial.begin() + 3, serial.begin() + 32));
    auto vendor = encodeCredentials(CredentialLayout::Vendor, kSecurityPeap, "usr", "pwd");
    EXPECT_EQ(hex(vendor.data(), 4), "70 77 64 00");
    EXPECT_EQ(hex(vendor.data() + 32, 4), "75 73 72 00");

    auto tlsSerial = encodeCredentials(CredentialLayout::Serial, kSecurityTls, "usr", "");
    EXPECT_EQ(hex(tlsSerial.data(), 4), "75 73 72 00");
    auto tlsVendor = encodeCredentials(CredentialLayout::Vendor, kSecurityTls, "usr", "pwd");
    EXPECT_EQ(hex(tlsVendor.data(), 4), "70 77 64 00");  // code 4 keeps one password on vendor USB
    // The user name is dropped here: the second slot stays zero even though "usr" was passed.
    EXPECT_EQ(tlsVendor[32], 0);

    // 64 characters run across both 32-byte slots and leave no room for a terminator; the user
    // argument must leave no trace.
    std::string passphrase(64, 'p');
    auto wpa = encodeCredentials(CredentialLayout::Serial, kSecurityWpaPersonal, "ignored", passphrase);
    EXPECT_EQ(std::string(wpa.begin(), wpa.end()), passphrase);
}

TEST(ProxyRecord, AddressFillsItsFieldWithoutTerminatorThenPort) {
    ProxyRecord r;
    r.addr = std::string(126, 'x');
    r.port = 8080;
    auto b = r.encode();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 126), r.addr);
    EXPECT_EQ(hex(b.data() + 126, 2), "90 1F");
    // The byte after the full address is 0x90, the low byte of port 8080 (0x1F90), so the read has
    // to stop at the field's length.
    EXPECT_EQ(ProxyRecord::read(b.data()).addr, r.addr);
    r.addr = "proxy.local";
    b = r.encode();
    // "proxy.local" has 11 characters, so index 11 is the first padding byte.
    EXPECT_EQ(b[11], 0);
    EXPECT_EQ(ProxyRecord::read(b.data()).addr, "proxy.local");
}

TEST(TextFields, FieldsAreZeroPaddedAndReadToTheFirstZero) {
    uint8_t f[8];
    putField(f, sizeof f, "abc");
    EXPECT_EQ(hex(f, 8), "61 62 63 00 00 00 00 00");
    // Ten letters into eight bytes: the last two are cut, and the read back ends at the field size
    // because no zero is present.
    putField(f, sizeof f, "abcdefghij");
    EXPECT_EQ(textIn(f, sizeof f), "abcdefgh");
    const uint8_t g[] = {'a', 0, 'b'};
    EXPECT_EQ(textIn(g, 3), "a");
}

TEST(TextFields, LoggerUtf8BecomesAnsiWithoutSplittingACharacter) {
    // "テスト" in UTF-8 (9 bytes) is 6 bytes of CP932; a 5-byte field holds two characters.
    const std::string utf8 = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
    char out[6];
    // The z (7A) in the sixth byte shows whether a call given a size of 5 writes past its field.
    std::fill(std::begin(out), std::end(out), 'z');
    putAnsiFromUtf8(out, 5, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    // Two characters use four bytes, and the third would need bytes five and six, so the fifth
    // becomes zero instead of a stray lead byte 83.
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(out), 6), "83 65 83 58 00 7A");
    putAnsiFromUtf8(out, 6, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    // With six bytes the third character fits exactly, and no terminator follows it.
    EXPECT_EQ(hex(reinterpret_cast<uint8_t*>(out), 6), "83 65 83 58 83 67");
}
