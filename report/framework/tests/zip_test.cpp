/*
 * Checks ZipLoader from the outside: a test builds archive bytes, damages them where needed, saves
 * them in a TestDir, opens them and compares codes and contents. Damage to the archive's structure
 * shows in Open's code, from -2 to -5, while an entry that lies about itself still opens and is
 * refused by ReadEntry.
 */
#include "report/framework/core/text_util.h"
#include "report/framework/core/zip_loader.h"
#include "test_dir.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

using corvane::zip::ZipLoader;

namespace {

std::u16string w(const std::string& s) { return varnik::FromUtf8(s); }

struct Opened {
    int rc;
    ZipLoader zip;
};

// Overwrites the same p.appres on each call and needs a fresh loader, because an open one keeps
// its first archive.
int openBytes(ZipLoader& zip, const TestDir& dir, const std::string& bytes) {
    ziptest::write(dir / "p.appres", bytes);
    return zip.Open(w(dir / "p.appres"));
}

std::string readName(ZipLoader& zip, const std::string& name, int* rc = nullptr) {
    std::vector<uint8_t> out;
    const uint8_t* e = zip.FindEntry(name);
    // -99 marks a name that was not found, apart from the codes expected of ReadEntry; the text is
    // then empty.
    int r = e ? zip.ReadEntry(e, out) : -99;
    if (rc) *rc = r;
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(ZipLoader, OpenCodes) {
    TestDir dir;
    ZipLoader missing;
    EXPECT_EQ(missing.Open(w(dir / "none.appres")), -1);
    EXPECT_TRUE(missing.PackagePath().empty());

    // An empty archive is one 22-byte end record: shorter than the 128-byte step.
    ZipLoader empty;
    EXPECT_EQ(openBytes(empty, dir, ziptest::build({})), -2);

    ZipLoader noRecord;
    EXPECT_EQ(openBytes(noRecord, dir, std::string(500, 'x')), -2);

    // A record whose comment length runs past the end of the file.
    std::string truncated = ziptest::build({{"a.txt", std::string(200, 'a'), false}});
    // With no archive comment the last two bytes are its length; the low one now claims 10 bytes
    // that do not follow.
    truncated[truncated.size() - 2] = 10;
    ZipLoader trunc;
    EXPECT_EQ(openBytes(trunc, dir, truncated), -3);

    ZipLoader fewer;
    EXPECT_EQ(openBytes(fewer, dir, ziptest::build({{"a.txt", std::string(200, 'a'), false}}, {}, 2)), -4);

    std::string damaged = ziptest::build({{"a.txt", std::string(200, 'a'), false}});
    // Local headers start with PK 03 04, so the search lands on the directory record; its fourth
    // byte turns from 2 to 9 while the end record stays whole.
    damaged[damaged.find("PK\x01\x02") + 3] = 9;
    ZipLoader bad;
    EXPECT_EQ(openBytes(bad, dir, damaged), -5);
}

TEST(ZipLoader, EndRecordSearch) {
    TestDir dir;
    std::string body(300, 'b');
    ziptest::Entry big{"a.txt", body, false};
    // A 1000-byte comment is found by the backward steps.
    ZipLoader longComment;
    ASSERT_EQ(openBytes(longComment, dir, ziptest::build({big}, std::string(1000, 'c'))), 0);
    EXPECT_EQ(readName(longComment, "a.txt"), body);

    // Signature starting 129 bytes before the end: first byte in the second step.
    ZipLoader straddle;
    // 107 comment bytes and the 22-byte record make 129, so only the P lies outside the last 128
    // bytes; a search whose steps did not overlap would miss the signature.
    ASSERT_EQ(openBytes(straddle, dir, ziptest::build({big}, std::string(129 - 22, 'c'))), 0);
    EXPECT_EQ(readName(straddle, "a.txt"), body);

    // An open loader keeps its archive.
    EXPECT_EQ(straddle.Open(w(dir / "none.appres")), 0);
    EXPECT_EQ(straddle.PackagePath(), w(dir / "p.appres"));
}

TEST(ZipLoader, NamesAndEntries) {
    TestDir dir;
    ZipLoader zip;
    ASSERT_EQ(openBytes(zip, dir,
                        ziptest::build({{"index.html", "first"},
                                        {"dir\\file.txt", "slashed", false},
                                        {"index.html", "second"},
                                        {"sub/", "", false},
                                        {"../escape.txt", "x"},
                                        {"/abs.txt", "x"},
                                        {"a/../../b.txt", "x"},
                                        {"pad", std::string(200, 'p')}})),
              0);
    // Of two entries with the same name, the later one wins.
    EXPECT_EQ(readName(zip, "index.html"), "second");
    EXPECT_EQ(readName(zip, "dir/file.txt"), "slashed");
    EXPECT_EQ(zip.FindEntry("Index.html"), nullptr);
    // Names that are absolute or climb with .. are not found, yet they do not make Open fail.
    EXPECT_EQ(zip.FindEntry("../escape.txt"), nullptr);
    EXPECT_EQ(zip.FindEntry("/abs.txt"), nullptr);
    EXPECT_EQ(zip.FindEntry("a/../../b.txt"), nullptr);
    std::vector<uint8_t> untouched{1, 2, 3};
    EXPECT_EQ(zip.ReadEntry(zip.FindEntry("sub/"), untouched), 0);
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ZipLoader, ReadRefusals) {
    TestDir dir;
    std::string text(300, 'q');
    // After the text, the entry values are deflate, crc, packedSize, size, method and cutData,
    // with -1 keeping the true value. So false, -1, 300, 299 is a stored entry announcing 300
    // packed bytes and 299 unpacked.
    struct Case {
        const char* what;
        ziptest::Entry entry;
        int expected;
    } cases[] = {
        {"stored sizes differ", {"e", text, false, -1, 300, 299}, -1},
        {"deflate cut short", {"e", text, true, -1, -1, -1, -1, 4}, -1},
        {"wrong CRC", {"e", text, true, 0x12345678}, -2},
        {"unknown method", {"e", text, true, -1, -1, -1, 12}, -1},
        {"inflates to less than announced", {"e", text, true, -1, -1, 301}, -1},
        {"inflates to more than announced", {"e", text, true, -1, -1, 299}, -1},
        {"4 GiB announced", {"e", text, true, -1, -1, 0xFFFFFFFF}, -1},
        {"beyond the deflate ratio", {"e", text, true, -1, 2, 300}, -1},
        {"data past the end of the file", {"e", text, false, -1, 100000, 100000}, -1},
    };
    for (const auto& c : cases) {
        ZipLoader zip;
        // The pad entry keeps the file above 128 bytes: a deflated e alone would make 30 + 1 + 46
        // + 1 + 22 = 100 bytes plus a few of data, too short for Open, which would give -2.
        ASSERT_EQ(openBytes(zip, dir, ziptest::build({c.entry, {"pad", std::string(200, 'p')}})), 0) << c.what;
        std::vector<uint8_t> out;
        EXPECT_EQ(zip.ReadEntry(zip.FindEntry("e"), out), c.expected) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}
