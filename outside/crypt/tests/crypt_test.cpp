// The file cipher: every result code, the modes of what it writes, and that a
// failure leaves the target as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "outside/crypt/QxCryptFunc.h"

namespace fs = std::filesystem;
namespace {

using Bytes = std::vector<char>;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// next call sees all of it.
void writeFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string readFile(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits and leaves the permissions for comparison.
    return st.st_mode & 0777;
}

class CryptTest : public ::testing::Test {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it cannot be a pointer to a literal.
        char tmpl[] = "/tmp/qx-crypt-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The key lives under the config folder; each test starts without one.
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        writeFile(dir / "plain", plainText);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The defaults are the same as in dec, so a call without texts matches on both sides and a row
    // changes only the text it is about.
    int enc(const fs::path& src, const fs::path& dst, const char* k1 = "QB4mapLux", const char* k2 = "pelvox8") {
        return QxCryptFunc_EnCode(src.c_str(), dst.c_str(), k1, k2);
    }
    int dec(const fs::path& src, const fs::path& dst, const char* k1 = "QB4mapLux", const char* k2 = "pelvox8") {
        return QxCryptFunc_DeCode(src.c_str(), dst.c_str(), k1, k2);
    }
    fs::path keyFile() const { return dir / "config/QxCryptFunc/key"; }

    fs::path dir;
    // The explicit length 4 keeps the zero byte, at which a C string would end. The round trip
    // thus covers binary content, 36 bytes in all.
    const std::string plainText = std::string("\x07\x24\x02\0", 4) + "registered loggers and passcodes";
};

TEST_F(CryptTest, RoundTripMakesPrivateKeyAndFiles) {
    // Shows that the key checked below was made by the first enciphering and not by the setup.
    EXPECT_FALSE(fs::exists(keyFile()));
    ASSERT_EQ(enc(dir / "plain", dir / "sealed"), 0);
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(fs::file_size(keyFile()), 32u);
    EXPECT_EQ(modeOf(keyFile().parent_path()), 0700u);
    EXPECT_EQ(modeOf(dir / "sealed"), 0600u);

    const std::string sealed = readFile(dir / "sealed");
    // magic 8, nonce 12, the text, tag 16; the text itself does not show.
    EXPECT_EQ(sealed.size(), 8 + 12 + plainText.size() + 16);
    // The last word of the plain text must not be found anywhere in the sealed bytes.
    EXPECT_EQ(sealed.find("passcodes"), std::string::npos);

    ASSERT_EQ(dec(dir / "sealed", dir / "back"), 0);
    EXPECT_EQ(readFile(dir / "back"), plainText);
    EXPECT_EQ(modeOf(dir / "back"), 0600u);
    // Nothing but the two files and the key: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 4);  // plain sealed back config

    // Each enciphering takes a fresh nonce; the key stays.
    const std::string key = readFile(keyFile());
    ASSERT_EQ(enc(dir / "plain", dir / "sealed2"), 0);
    EXPECT_NE(readFile(dir / "sealed2"), sealed);
    EXPECT_EQ(readFile(keyFile()), key);
}

// Each row prepares its case after a good enciphering into "sealed" and calls one
// function; the target "out" holds "before" and must keep it on failure.
struct CodeRow {
    const char* what;
    // std::function holds both the lambdas without captures and those that capture alter. The
    // fixture comes in as an argument, so the table does not depend on this.
    std::function<int(CryptTest&, const fs::path&)> run;
    int expected;
};


TEST_F(CryptTest, ResultCodes) {
    auto alter = [](const fs::path& p, size_t at) {
        std::string s = readFile(p);
        // Flipping one bit guarantees a different byte whatever was there, which writing a fixed
        // value would not.
        s[at] = char(s[at] ^ 0x01);
        writeFile(p, s);
    };
    const std::vector<CodeRow> rows = {
        {"encode: missing source", [](CryptTest& t, const fs::path& d) { return t.enc(d / "none", d / "out"); }, -1},
        {"encode: source is a folder", [](CryptTest& t, const fs::path& d) { return t.enc(d, d / "out"); }, -1},
        {"encode: target folder missing",
         [](CryptTest& t, const fs::path& d) { return t.enc(d / "plain", d / "no/out"); }, -2},
        {"encode: empty source",
         [](CryptTest& t, const fs::path& d) {
             // Opening the stream creates the file even though nothing is written to it.
             writeFile(d / "empty", "");
             return t.enc(d / "empty", d / "out");
         },
         -5},
        {"decode: missing source", [](CryptTest& t, const fs::path& d) { return t.dec(d / "none", d / "out"); }, -1},
        {"decode: target folder missing",
         [](CryptTest& t, const fs::path& d) { return t.dec(d / "sealed", d / "no/out"); }, -2},
        {"decode: plain file", [](CryptTest& t, const fs::path& d) { return t.dec(d / "plain", d / "out"); }, -3},
        {"decode: shorter than magic, nonce and tag",
         [](CryptTest& t, const fs::path& d) {
             // One byte below the minimum of 8 + 12 + 16 = 36. The magic is intact, so only the
             // length can be the reason for the refusal.
             writeFile(d / "short", readFile(d / "sealed").substr(0, 35));
             return t.dec(d / "short", d / "out");
         },
         -3},
        {"decode: other first key text",
         [](CryptTest& t, const fs::path& d) { return t.dec(d / "sealed", d / "out", "QB4mapLuy", "pelvox8"); }, -4},
        {"decode: other second key text",
         [](CryptTest& t, const fs::path& d) { return t.dec(d / "sealed", d / "out", "QB4mapLux", ""); }, -4},
        {"decode: texts split differently",
         [](CryptTest& t, const fs::path& d) { return t.dec(d / "sealed", d / "out", "QB4mapLuxp", "elvox8"); }, -4},
        {"decode: nonce altered",
         [alter](CryptTest& t, const fs::path& d) {
             // The nonce takes bytes 8 to 19, so offset 9 is its second byte.
             alter(d / "sealed", 9);
             return t.dec(d / "sealed", d / "out");
         },
         -4},
        {"decode: ciphertext altered",
         [alter](CryptTest& t, const fs::path& d) {
             // The ciphertext starts at 8 + 12 = 20, so offset 25 is its sixth byte.
             alter(d / "sealed", 25);
             return t.dec(d / "sealed", d / "out");
         },
         -4},
        {"decode: tag altered",
         [alter](CryptTest& t, const fs::path& d) {
             // The tag is the last 16 bytes, so this changes its final byte.
             alter(d / "sealed", fs::file_size(d / "sealed") - 1);
             return t.dec(d / "sealed", d / "out");
         },
         -4},
        {"decode: another user's key",
         [](CryptTest& t, const fs::path& d) {
             // Thirty-two bytes pass the length check in userKey, so the refusal comes from the
             // tag.
             writeFile(t.keyFile(), std::string(32, 'k'));
             return t.dec(d / "sealed", d / "out");
         },
         -4},
        {"decode: no key at all",
         [](CryptTest& t, const fs::path& d) {
             // The enciphering at the start of the next row makes a new key, so the removal does
             // not carry over.
             fs::remove(t.keyFile());
             return t.dec(d / "sealed", d / "out");
         },
         -4},
        {"decode: empty source",
         [](CryptTest& t, const fs::path& d) {
             writeFile(d / "empty", "");
             return t.dec(d / "empty", d / "out");
         },
         -5},
    };
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Sealing again for each row undoes what the row before did to the sealed file. A failure
        // stops the test, as the later rows would mean nothing without it.
        ASSERT_EQ(enc(dir / "plain", dir / "sealed"), 0);
        writeFile(dir / "out", "before");
        EXPECT_EQ(row.run(*this, dir), row.expected);
        // Reading "before" here shows that the target was neither replaced nor cut short. Rows
        // that aim at no/out leave this file alone anyway.
        EXPECT_EQ(readFile(dir / "out"), "before");
        // Temporary files are named after the target plus a dot and six characters, so one left
        // over would contain "out." while the target itself does not.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find("out."), std::string::npos) << "left behind: " << e.path();
    }
}

TEST_F(CryptTest, UnwritableKeyFolderIsUnwritable) {
    // The key cannot be read below a regular file, and makeFolders then refuses that file as a
    // parent, so userKey gives no key and the result is -2.
    writeFile(dir / "config", "a file where the config folder should be");
    EXPECT_EQ(enc(dir / "plain", dir / "sealed"), -2);
    // The key is fetched before anything is written, so not even an empty target may appear.
    EXPECT_FALSE(fs::exists(dir / "sealed"));
}

}  // namespace
