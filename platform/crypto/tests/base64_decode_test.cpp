/*
 * Checks the decoder against fixed texts it must accept or refuse, then against the encoder's own
 * output. Accepted texts are decoded from both narrow and 16-bit strings, since the decoder takes
 * either.
 */
#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using qx::crypto::Base64Lines;
using qx::crypto::base64Decode;
using qx::crypto::base64Encode;

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Base64Decode, AcceptedTexts) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\r\n", "foobar"},      // the writer's line breaks
        {"\nZ\rm\r\n9vY\n\nmFy", "foobar"},  // breaks anywhere, alone or doubled
        {"Zm8\r\n=", "fo"},                   // inside the padded group
        {"Zg=\n=\n", "f"},
        {"\r\n", ""},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        // Starts with three stray bytes, so a decoder that appended, or left the vector alone for
        // an empty text, would fail the comparison.
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_TRUE(base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, bytes(c.expected)) << c.text;
        // The texts are plain ASCII, so widening them char by char gives the same text in 16-bit
        // units.
        std::u16string wide(c.text.begin(), c.text.end());
        EXPECT_TRUE(base64Decode(wide, out)) << c.text;
        EXPECT_EQ(out, bytes(c.expected)) << c.text;
    }
}

TEST(Base64Decode, RefusedTexts) {
    const std::string cases[] = {
        "Zm9v YmFy",  // blank
        "Zm9v\tYmFy",
        " Zm9v",
        "Zm9",         // not whole groups
        "Zm9vY",
        "Z===",        // too much padding
        "Zg==Zm9v",    // text after padding
        "Zm=v",
        "====",
        "Zm9-",        // the URL alphabet is not ours
        "Zm9_",
        "Zm9v",  // with a NUL added below
        "Zm9v\xc3\xa9",
    };
    for (std::string c : cases) {
        // A NUL inside the literal would end the std::string there, so it is appended here to make
        // a five-character text.
        if (c == "Zm9v") c.push_back('\0');
        std::vector<uint8_t> out{1, 2, 3};
        EXPECT_FALSE(base64Decode(c, out)) << c;
        // A refusal must also clear the output: the three bytes put in beforehand may not survive.
        EXPECT_TRUE(out.empty()) << c;
    }
    // Wide characters whose low byte is a letter of the alphabet are still refused.
    std::vector<uint8_t> out;
    // The low byte of U+0176 is 0x76, 'v', and that of U+FF56 is 0x56, 'V', so a decoder that
    // narrowed first would accept both as a whole group.
    EXPECT_FALSE(base64Decode(std::u16string(u"Zm9\u0176"), out));
    EXPECT_FALSE(base64Decode(std::u16string(u"Zm9\uFF56"), out));
    EXPECT_FALSE(base64Decode(std::u16string(u"Zm9v\u2028"), out));
}

TEST(Base64Decode, ReadsWhatTheEncoderWrites) {
    std::mt19937 rng(11);
    // 48 bytes fill one 64-character line (48 / 3 * 4), so 47, 48 and 49 lie around a line end; 1,
    // 2 and 3 give two, one and no padding characters.
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(47), size_t(48), size_t(49), size_t(1000),
                     size_t(32001)}) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = uint8_t(rng());
        for (auto lines : {Base64Lines::None, Base64Lines::Crlf64}) {
            std::vector<uint8_t> back;
            ASSERT_TRUE(base64Decode(base64Encode(data.data(), n, lines), back)) << n;
            EXPECT_EQ(back, data) << n;
        }
    }
}
