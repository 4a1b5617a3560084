#include "sorel/core/textconv.h"

#include <gtest/gtest.h>

// CP932 bytes of a few characters.
const std::string kKi = "\x8B\x40", kUtsuwa = "\x8A\xED", kHiraganaA = "\x82\xA0";

TEST(CodePages, WideToCodePageWithDefaults) {
    bool used = true;
    EXPECT_EQ(WideToCodePage(u"A機B", 932, nullptr, &used), "A" + kKi + "B");
    EXPECT_FALSE(used);
    EXPECT_EQ(WideToCodePage(u"A機B", kCodePageAnsi), "A" + kKi + "B");

    // A character CP932 lacks becomes the default character.
    EXPECT_EQ(WideToCodePage(u"AäB", 932, nullptr, &used), "A?B");
    EXPECT_TRUE(used);
    const char star = '*';
    EXPECT_EQ(WideToCodePage(u"AäB", 932, &star, &used), "A*B");
    // A default of zero drops the character instead of ending the text there.
    const char zero = '\0';
    EXPECT_EQ(WideToCodePage(u"AäB機", 932, &zero, &used), "AB" + kKi);
    EXPECT_TRUE(used);

    // UTF-8 takes no default character and converts all the same.
    EXPECT_EQ(WideToCodePage(u"äö温", kCodePageUtf8, &star, &used), "äö温");
    EXPECT_FALSE(used);
    EXPECT_EQ(WideToUtf8(u"温度 25.0°C"), "温度 25.0°C");
    EXPECT_EQ(WideToUtf8(u"😀"), "😀");
    EXPECT_EQ(WideToMultiByteString(u"機", 932), kKi);
    EXPECT_EQ(WcharToMultiByteString(u"器", 932), kUtsuwa);
    // The text ends at an embedded zero, as a C string would.
    EXPECT_EQ(WideToCodePage(std::u16string(u"ab\0cd", 5), 932), "ab");
    EXPECT_EQ(WideToCodePage(u"abc", 99999), "");
}

TEST(CodePages, NarrowToWide) {
    EXPECT_EQ(CodePageToWide((kKi + kUtsuwa).c_str(), 932), u"機器");
    EXPECT_EQ(CodePageToWide(nullptr, 932), u"");
    EXPECT_EQ(CodePageToWide("温度", kCodePageUtf8), u"温度");
    EXPECT_EQ(CodePageStringToWide(kHiraganaA + "x", kCodePageAnsi), u"あx");
    EXPECT_EQ(CodePageStringToWide("abc", 99999), u"");
    EXPECT_EQ(AnsiToWideCString(kKi), u"機");
}

TEST(CodePages, ConversionIntoABuffer) {
    char16_t buffer[100];
    const std::string text = kKi + kUtsuwa + "abc";
    EXPECT_EQ(AnsiToWideBuffer(text, buffer, 100, 932), 5);
    EXPECT_EQ(std::u16string(buffer), u"機器abc");
    EXPECT_EQ(AnsiToWideBuffer(text, buffer, 4, 932), 3);
    EXPECT_EQ(std::u16string(buffer), u"機器a");
    EXPECT_EQ(AnsiToWideBuffer("", buffer, 100, 932), 0);
    EXPECT_EQ(buffer[0], 0);
    // A pair of surrogates is never split.
    EXPECT_EQ(AnsiToWideBuffer("a😀", buffer, 3, kCodePageUtf8), 1);
    EXPECT_EQ(std::u16string(buffer), u"a");
    EXPECT_EQ(AnsiToWideBuffer("abc", buffer, 100, 99999), -1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(AnsiToWideBuffer("abc", buffer, 0, 932), -1);
}

TEST(CodePages, NamesFitTheLoggersUtf8Fields) {
    std::string five, six, eight, nine;
    for (int i = 0; i < 5; ++i) five += kHiraganaA;  // 10 bytes here, 15 in UTF-8
    six = five + kHiraganaA;                          // 18 in UTF-8
    eight = six + kHiraganaA + kHiraganaA;            // 24
    nine = eight + kHiraganaA;                        // 27
    EXPECT_TRUE(FitsUtf8Bytes16(five));
    EXPECT_FALSE(FitsUtf8Bytes16(six));
    EXPECT_TRUE(FitsUtf8Bytes16(std::string(16, 'x')));
    EXPECT_FALSE(FitsUtf8Bytes16(std::string(17, 'x')));
    EXPECT_TRUE(FitsUtf8Bytes26(eight));
    EXPECT_FALSE(FitsUtf8Bytes26(nine));
    EXPECT_TRUE(FitsUtf8Bytes26(std::string(26, 'x')));
    EXPECT_FALSE(FitsUtf8Bytes26(std::string(27, 'x')));
}

TEST(CodePages, TypedTextIsRefusedWhenTheCodePageCannotHoldIt) {
    struct Case {
        const char16_t* what;
        std::u16string text;
    };
    // None of these is in CP932 (checked against iconv): each refuses its text.
    const Case refused[] = {
        {u"e acute", u"Café-WiFi"},
        {u"u umlaut", u"Grüße"},
        {u"a umlaut", u"pässwort12"},
        {u"an emoji", u"ap-😀"},
        {u"Hangul", u"카페"},
        {u"Devanagari", u"नमस्ते"},
        {u"a lone surrogate", std::u16string(u"ab") + char16_t(0xD800)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.what, c.what + std::char_traits<char16_t>::length(c.what)));
        EXPECT_EQ(TypedTextToAnsi(c.text), std::nullopt);
        // The lenient conversion would have sent a stand-in instead.
        bool used = false;
        WideToCodePage(c.text, kCodePageAnsi, nullptr, &used);
        EXPECT_TRUE(used);
    }
    EXPECT_EQ(TypedTextToAnsi(u"機器"), kKi + kUtsuwa);
    EXPECT_EQ(TypedTextToAnsi(u"25.0°C ±1"), "25.0\x81\x8B" "C \x81\x7D" "1");
    EXPECT_EQ(TypedTextToAnsi(u"?"), "?");
    EXPECT_EQ(TypedTextToAnsi(u""), "");
    EXPECT_EQ(TypedTextToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
}
