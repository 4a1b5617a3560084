/*
 * Checks the encoder in three ways: against known texts, against the exact layout of CRLF-ended
 * lines, and by having the external base64 command decode random data. The random test also
 * compares base64EncodedLength with the real output size in both line modes. Line breaks are
 * checked and taken out before the external decoder sees the text.
 */
#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using qx::crypto::Base64Lines;
using qx::crypto::base64EncodedLength;
using qx::crypto::base64Encode;

namespace {

std::string enc(const std::string& s, Base64Lines lines = Base64Lines::None) {
    return base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), lines);
}

// Decodes with coreutils (strict mode: any stray character fails), so the
// encoder is not checked against itself.
bool coreutilsDecode(const std::string& text, std::vector<uint8_t>& out) {
    // mkstemp writes the unique name over the X's, so this must be a writable array; the command
    // and the removal below use the resulting name.
    char path[] = "/tmp/qx_b64_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the buffered text, so the command started next finds all of it in the file.
    fclose(f);
    std::string cmd = std::string("base64 -d ") + path;
    FILE* p = popen(cmd.c_str(), "r");
    out.clear();
    // An int, because fgetc reports EOF outside the byte range; in a char, a decoded 0xFF could be
    // taken for the end.
    int c;
    while ((c = fgetc(p)) != EOF) out.push_back(uint8_t(c));
    // pclose waits for the command and returns its status, which is 0 only when the decoder
    // accepted the whole text.
    const int rc = pclose(p);
    std::remove(path);
    return rc == 0;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const struct { const char* in; const char* out; } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enc(c.in), c.out) << c.in;
        const std::string lined = enc(c.in, Base64Lines::Crlf64);
        // A short last line is ended by CRLF too, but empty input has no line and so gives no
        // CRLF.
        EXPECT_EQ(lined, *c.in ? std::string(c.out) + "\r\n" : "") << c.in;
    }
    // These 24 bits split into the six-bit values 62, 63, 62, 63, the two characters that are
    // neither letters nor digits.
    const uint8_t high[] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(high, 3), "+/+/");
}

TEST(Base64, LinesOf64CharactersEachEndedByCrLf) {
    const std::string b48(48, 'x'), b49(49, 'x');
    // 48 bytes give exactly 64 characters plus one CRLF, 66 in all: a full last line is not
    // followed by an empty one.
    const std::string one = enc(b48, Base64Lines::Crlf64);
    ASSERT_EQ(one.size(), 66u);
    EXPECT_EQ(one.substr(64), "\r\n");
    EXPECT_EQ(one.find('\r'), 64u);

    const std::string two = enc(b49, Base64Lines::Crlf64);
    // The 49th byte starts a second line of its own: "eA==" and CRLF, 6 characters.
    ASSERT_EQ(two.size(), 66u + 6u);
    EXPECT_EQ(two.substr(64, 2), "\r\n");
    EXPECT_EQ(two.substr(66), "eA==\r\n");

    // 64-byte table: 64 + 24 characters; 128-byte block: 64 + 64 + 44.
    EXPECT_EQ(enc(std::string(64, 'a'), Base64Lines::Crlf64).size(), 64u + 2 + 24 + 2);
    EXPECT_EQ(enc(std::string(128, 'a'), Base64Lines::Crlf64).size(), 64u + 2 + 64 + 2 + 44 + 2);
}

TEST(Base64, LengthMatchesAndDecodesWithAnotherDecoder) {
    std::mt19937 rng(7);
    // The lengths around 48 and 96 end just before, at and just after a full line.
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(47), size_t(48), size_t(49), size_t(95),
                     size_t(96), size_t(97), size_t(1000), size_t(32000)}) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = uint8_t(rng());
        for (auto lines : {Base64Lines::None, Base64Lines::Crlf64}) {
            const std::string text = base64Encode(data.data(), n, lines);
            EXPECT_EQ(text.size(), base64EncodedLength(n, lines)) << n;
            std::string unbroken;
            if (lines == Base64Lines::Crlf64) {
                // Every line but the last is exactly 64 characters.
                size_t pos = 0;
                while (pos < text.size()) {
                    const size_t end = text.find("\r\n", pos);
                    ASSERT_NE(end, std::string::npos);
                    const size_t len = end - pos;
                    // A CRLF that reaches the end of the text closes the last line, which may be
                    // shorter than 64 but not empty.
                    if (end + 2 < text.size()) EXPECT_EQ(len, 64u);
                    else EXPECT_TRUE(len > 0 && len <= 64);
                    unbroken += text.substr(pos, len);
                    pos = end + 2;
                }
            } else {
                unbroken = text;
            }
            std::vector<uint8_t> back;
            ASSERT_TRUE(coreutilsDecode(unbroken, back)) << n;
            EXPECT_EQ(back, data) << n;
        }
    }
}
