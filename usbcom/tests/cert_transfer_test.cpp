// Certificate chunks, the access-point list and the connection-test result.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "platform/bytes/bytes.h"
#include "usbcom/include/cert_table_entry.h"
#include "usbcom/src/cert_transfer.h"
#include "usbcom/src/errors.h"

using namespace qx::usbcom;
using qx::certtable::CertTableEntry;
using qx::bytes::hex;

// Checks the parts of certificate upload and access-point listing that need no logger, by feeding
// them plain bytes and comparing the results. A certificate size is first divided into chunks;
// each chunk then picks its slice of the certificate and becomes frame data. The list collector is
// driven by a scripted fetch function that plays the logger, so endings such as a failure or an
// empty reply are reached without a transport. The last tests pin the byte layouts of the
// connection-test reply and of the 128-byte certificate table entry.
TEST(CertificateChunks, SizesAroundTheChunkBoundaries) {
    // Position 0 opens an upload, 1 continues it and 2 ends it; a single chunk is sent as 2 alone.
    // 2048 bytes give exactly two chunks, with no empty one after them, and 2049 a third of one
    // byte.
    struct Case {
        size_t size;
        std::vector<std::pair<int, size_t>> chunks;  // position, length
    } cases[] = {
        {0, {}},
        {1, {{2, 1}}},
        {1024, {{2, 1024}}},
        {1025, {{0, 1024}, {2, 1}}},
        {2048, {{0, 1024}, {2, 1024}}},
        {2049, {{0, 1024}, {1, 1024}, {2, 1}}},
    };
    for (const auto& c : cases) {
        auto got = certificateChunks(c.size);
        ASSERT_EQ(got.size(), c.chunks.size()) << c.size;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].position, c.chunks[i].first) << c.size << " chunk " << i;
            EXPECT_EQ(got[i].length, c.chunks[i].second) << c.size << " chunk " << i;
            EXPECT_EQ(got[i].index, i);
            EXPECT_EQ(got[i].offset, i * 1024);
        }
    }
}

// Number, index and total are 16-bit little-endian: 1025 is 0x0401 and shows as 01 04. The Ep form
// puts the number and the whole table entry in front, so index and total move to offset 130.
TEST(CertificateChunks, FrameDataCarriesNumberIndexTotalAndChunk) {
    std::vector<uint8_t> cert(1025);
    for (size_t i = 0; i < cert.size(); ++i) cert[i] = uint8_t(i * 7);
    auto chunks = certificateChunks(cert.size());

    auto first = certificateChunkData(chunks[0], cert);
    EXPECT_EQ(first.size(), 6u + 1024);
    EXPECT_EQ(hex(first.data(), 6), "07 00 00 00 01 04");
    auto last = certificateChunkData(chunks[1], cert);
    EXPECT_EQ(hex(last), "07 00 01 00 01 04 " + hex(&cert[1024], 1));

    CertTableEntry entry;
    entry.SetInstalled(true);
    entry.SetSubject("client");
    auto ep = certificateChunkDataEp(chunks[1], 13, {entry.data(), CertTableEntry::kSize}, cert);
    ASSERT_EQ(ep.size(), 2u + 128 + 4 + 1);
    EXPECT_EQ(hex(ep.data(), 3), "0D 00 01");
    EXPECT_EQ(0, std::memcmp(ep.data() + 2, entry.data(), 128));
    EXPECT_EQ(hex(ep.data() + 130, 5), "01 00 01 04 " + hex(&cert[1024], 1));
}

TEST(CertificateChunks, TotalSizeIsItsLow16Bits) {
    std::vector<uint8_t> cert(2048);
    auto d = certificateChunkData(certificateChunks(cert.size())[1], cert);
    EXPECT_EQ(hex(d.data(), 6), "07 00 01 00 00 08");
}

TEST(CertificateInfo, InstalledOnlyWhenValidFromComesBeforeTheFirstZero) {
    auto says = [](const std::string& s) {
        return certInfoSaysInstalled({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    };
    EXPECT_TRUE(says(std::string("CN=root valid from 2024/01/01")));
    EXPECT_FALSE(says(std::string("CN=root")));
    // The length is given because a plain literal would end at the embedded zero; 24 counts 7
    // characters, the zero, 15 more and the literal's own terminator.
    EXPECT_FALSE(says(std::string("CN=root\0valid from 2024", 24)));
    EXPECT_FALSE(says(std::string()));
}

namespace {

// Blocks the logger hands over, one per fetch; an exhausted script answers 0 bytes.
struct ScriptedBlocks {
    std::deque<std::string> blocks;
    // Counts failed and empty fetches too. The tests pass the object through std::ref, so the
    // count lands here and not in a copy.
    int fetches = 0;
    int operator()(uint8_t* block, size_t capacity) {
        ++fetches;
        if (blocks.empty()) return 0;
        std::string b = blocks.front();
        blocks.pop_front();
        if (b == "!fail") return USBCOM_ERR_TIMEOUT;
        size_t n = std::min(b.size(), capacity);
        std::memcpy(block, b.data(), n);
        return int(n);
    }
};

// Repeats one line and cuts the text to exactly n bytes, possibly in mid-line. The letter c marks
// a block, so a swapped or repeated one shows after joining.
std::string listOf(size_t n, char c) {
    std::string s;
    while (s.size() < n) s += std::string(1, c) + ",SSID,1,2,WPA2\r\n";
    s.resize(n);
    return s;
}

}  // namespace

TEST(ApList, MarkerEndsTheListAndIsNotDelivered) {
    std::string list = listOf(300, 'a');
    ScriptedBlocks s{{list + "No.Of AP Found: 12\r\n"}};
    std::vector<char> buf(2048, 'z');
    EXPECT_EQ(collectApList(buf.data(), int(buf.size()), std::ref(s)), 0);
    EXPECT_EQ(std::string(buf.data()), list);  // terminated after the list
    EXPECT_EQ(s.fetches, 1);
}

TEST(ApList, BlocksBeforeTheMarkerAreJoined) {
    std::string a = listOf(1024, 'a'), b = listOf(100, 'b');
    ScriptedBlocks s{{a, b + "No.Of AP Found: 9"}};
    std::vector<char> buf(2048, 'z');
    EXPECT_EQ(collectApList(buf.data(), int(buf.size()), std::ref(s)), 0);
    EXPECT_EQ(std::string(buf.data()), a + b);
}

TEST(ApList, EndingCases) {
    // A marker block needs room for its marker too: 1000 + 40 + 17 bytes exceed 1050, although the
    // list text alone would fit. Two blocks of 1024 fill 2048 and leave no byte for the zero. In
    // the last case 1000 + 15 + 9 makes 1024, with digits up to the final byte. After a failure,
    // the blocks stored before it stay delivered and terminated.
    struct Case {
        const char* name;
        std::deque<std::string> blocks;
        int bufSize;
        int result;
        std::string delivered;
    } cases[] = {
        {"empty first reply", {}, 2048, 0, ""},
        {"buffer smaller than the first block", {listOf(300, 'a') + "No.Of AP Found: 1"}, 200, USBCOM_ERR_BUFFER, ""},
        {"marker block counts whole", {listOf(1000, 'a'), listOf(40, 'b') + "No.Of AP Found: 3"}, 1050,
         USBCOM_ERR_BUFFER, listOf(1000, 'a')},
        {"transport failure after a block", {listOf(50, 'a'), "!fail"}, 2048, USBCOM_ERR_TIMEOUT, listOf(50, 'a')},
        {"ended by an empty reply", {listOf(60, 'a')}, 2048, 0, listOf(60, 'a')},
        {"list filling the buffer leaves no room for the terminator", {listOf(1024, 'a'), listOf(1024, 'b')}, 2048,
         USBCOM_ERR_BUFFER, listOf(1024, 'a')},
        {"unterminated marker block", {listOf(1000, 'a') + "No.Of AP Found:" + std::string(9, '9')}, 2048,
         USBCOM_ERR_AP_LIST, listOf(1000, 'a')},
    };
    for (auto& c : cases) {
        ScriptedBlocks s{c.blocks};
        std::vector<char> buf(size_t(c.bufSize), 'z');
        EXPECT_EQ(collectApList(buf.data(), c.bufSize, std::ref(s)), c.result) << c.name;
        std::string got(buf.data(), strnlen(buf.data(), buf.size()));
        EXPECT_EQ(got, c.delivered) << c.name;
    }
}

TEST(ApList, TenBlocksWithoutMarkerAreAllDelivered) {
    ScriptedBlocks s;
    std::string all;
    // Eleven blocks are on offer, but the collector stops after ten and reports success; the
    // eleventh stays in the script.
    for (int i = 0; i < 11; ++i) {
        s.blocks.push_back(listOf(100, char('a' + i)));
        if (i < 10) all += s.blocks.back();
    }
    std::vector<char> buf(4096, 'z');
    EXPECT_EQ(collectApList(buf.data(), int(buf.size()), std::ref(s)), 0);
    EXPECT_EQ(s.fetches, 10);
    EXPECT_EQ(std::string(buf.data()), all);
}

// The index counts from 0 in the reply and from 1 in the result, so 02 becomes 3. The value is
// little-endian from offset 2; status and detail are the bytes at 6 and 7.
TEST(ApTestResult, DecodesTheReplyFields) {
    auto reply = qx::bytes::fromHex("02 00 10 00 00 00 05 21");
    ApTestResult r = decodeApTestResult(reply.data());
    EXPECT_EQ(r.replyIndex, 3);
    EXPECT_EQ(r.replyValue, 16u);
    EXPECT_EQ(r.replyStatus, 5);
    EXPECT_EQ(r.replyDetail, 0x21);
}

TEST(CertTableEntryTest, NewEntryIsZeroAndAccessorsReadTheFields) {
    CertTableEntry e;
    EXPECT_EQ(e.bytes(), (std::array<uint8_t, 128>{}));
    e.SetInstalled(true);
    e.SetNotAfter(0x65432100);
    e.SetSubject("CN=device");
    e.SetIssuer("CN=ca");
    // The flag sits at offset 0, the little-endian expiry time at 4, the subject at 8 and the
    // issuer at 68. Each name has 60 bytes, so the issuer ends the entry at 128.
    EXPECT_EQ(hex(e.data(), 8), "01 00 00 00 00 21 43 65");
    EXPECT_EQ(hex(e.data() + 8, 10), "43 4E 3D 64 65 76 69 63 65 00");
    EXPECT_EQ(hex(e.data() + 68, 6), "43 4E 3D 63 61 00");
    EXPECT_TRUE(e.IsInstalled());
    EXPECT_EQ(e.GetNotAfter(), 0x65432100u);
    EXPECT_EQ(e.GetSubject(), "CN=device");
    EXPECT_EQ(e.GetIssuer(), "CN=ca");
    e.SetInstalled(false);
    EXPECT_FALSE(e.IsInstalled());
    EXPECT_EQ(e.GetSubject(), "CN=device");
}

TEST(CertTableEntryTest, NamesAreCutAtSixtyBytesOnACharacterBoundary) {
    const std::string kana = "\xE3\x81\x82";  // one 3-byte character
    // A name of exactly 60 bytes fills its field without a terminator and does not count as cut.
    struct Case {
        std::string text;
        std::string stored;
        bool cut;
    } cases[] = {
        {std::string(59, 's'), std::string(59, 's'), false},
        {std::string(60, 's'), std::string(60, 's'), false},
        {std::string(61, 's'), std::string(60, 's'), true},
        // 58 ASCII bytes and a 3-byte character: the character does not fit and goes whole.
        {std::string(58, 's') + kana, std::string(58, 's'), true},
        {std::string(57, 's') + kana, std::string(57, 's') + kana, false},
    };
    for (const auto& c : cases) {
        CertTableEntry e;
        e.SetIssuer(std::string(70, 'i'));
        e.SetSubject(c.text);
        EXPECT_EQ(e.GetSubject(), c.stored) << c.text.size();
        EXPECT_EQ(e.IsSubjectTruncated(), c.cut) << c.text.size();
        EXPECT_TRUE(e.IsIssuerTruncated());
        EXPECT_EQ(e.GetIssuer(), std::string(60, 'i'));  // the subject never runs into the issuer
        // Each name has its own cut flag, renewed when that name is set: a short issuer clears its
        // flag and leaves the subject's.
        e.SetIssuer("short");
        EXPECT_FALSE(e.IsIssuerTruncated());
        EXPECT_EQ(e.IsSubjectTruncated(), c.cut);
    }
}

TEST(CertTableEntryTest, FromBytesKeepsTheLoggersEntry) {
    std::array<uint8_t, 128> raw{};
    // 0x31 sets bits 0, 4 and 5, which come back as installed and both names cut. The 60 S bytes
    // have no terminator, so reading must stop at the field's end.
    raw[0] = 0x31;
    qx::bytes::putLe32(raw.data() + 4, 1234);
    std::memset(raw.data() + 8, 'S', 60);
    auto e = CertTableEntry::fromBytes(raw.data());
    EXPECT_TRUE(e.IsInstalled());
    EXPECT_TRUE(e.IsSubjectTruncated());
    EXPECT_TRUE(e.IsIssuerTruncated());
    EXPECT_EQ(e.GetNotAfter(), 1234u);
    EXPECT_EQ(e.GetSubject(), std::string(60, 'S'));
    EXPECT_EQ(e.GetIssuer(), "");
}
