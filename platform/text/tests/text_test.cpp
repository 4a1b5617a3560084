/*
 * Checks the qx::text conversions, boundary cuts and number helpers against fixed byte strings and
 * small tables of input and expected result. One message, held in CP932, UTF-8 and UTF-16, is the
 * sample shared by several tests. The ANSI code page and the environment belong to the whole
 * process, so scoped objects put the earlier value back and tests that expect CP932 do not depend
 * on which ran before. The program can also start itself again: a static initializer sees
 * QX_TEXT_CHILD, prints the code page and exits before main.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <limits>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qx::text;

namespace {

// Restores the ANSI code page after a test that switches it.
class ScopedCodePage {
public:
    // The current name is copied in the initializer list, before the body switches. If the switch
    // throws, the object was never built and the destructor does not run.
    explicit ScopedCodePage(const std::string& cp) : old_(ansiCodePage()) { setAnsiCodePage(cp); }
    ~ScopedCodePage() { setAnsiCodePage(old_); }

private:
    std::string old_;
};

// Sets or, for a null value, removes an environment variable for the life of the object, then
// restores its earlier state.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        // Kept apart from the text because a variable set to "" and one not set at all both leave
        // old_ empty, yet must be restored differently.
        had_ = old != nullptr;
        // Copied before setenv runs, since the pointer from getenv may not stay valid once the
        // variable changes.
        if (old) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_;
};

// "機器はUSB接続されていません。" in CP932 and in UTF-8.
const std::string kNotConnectedSjis =
    "\x8B\x40\x8A\xED\x82\xCD" "USB" "\x90\xDA\x91\xB1\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81\x42";
const std::string kNotConnectedUtf8 = "機器はUSB接続されていません。";
// The same 16 characters take 29 bytes in CP932 (13 pairs and "USB"), 42 in UTF-8 (13 times 3,
// plus 3) and 16 UTF-16 units.
const std::u16string kNotConnectedWide = u"機器はUSB接続されていません。";

// Started again by EnvironmentSelectsDefaultCodePage with QX_TEXT_CHILD set: the
// child reports the code page it sees first, before any test runs, and exits.
[[maybe_unused]] const bool g_child = [] {
    if (!std::getenv("QX_TEXT_CHILD")) return false;
    std::printf("codepage=%s\n", ansiCodePage().c_str());
    // _Exit does not promise to flush stdio, and output to a pipe is buffered, so without this the
    // parent could read nothing.
    std::fflush(stdout);
    // Ends the process without running destructors or exit handlers, so main and the test runner
    // are never reached.
    std::_Exit(0);
}();

}  // namespace

// Holds only while QX_ANSI_CODEPAGE is unset for the test process, because that variable overrides
// the default.
TEST(Text, DefaultCodePageIsCp932) { EXPECT_EQ(ansiCodePage(), "CP932"); }

TEST(Text, JapaneseRoundTripsThroughCp932) {
    // Starts as true so that the check for false proves the call writes the flag on success too,
    // instead of leaving it alone.
    bool lossy = true;
    EXPECT_EQ(utf16ToAnsi(kNotConnectedWide, &lossy), kNotConnectedSjis);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(ansiToUtf16(kNotConnectedSjis, &lossy), kNotConnectedWide);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(ansiToUtf8(kNotConnectedSjis), kNotConnectedUtf8);
    EXPECT_EQ(utf8ToAnsi(kNotConnectedUtf8), kNotConnectedSjis);
    EXPECT_EQ(utf8ToUtf16(kNotConnectedUtf8), kNotConnectedWide);
    EXPECT_EQ(utf16ToUtf8(kNotConnectedWide), kNotConnectedUtf8);
}

TEST(Text, RoundTripTable) {
    const std::u16string cases[] = {
        u"",
        u"ASCII only 0123 ~\\",
        u"ﾃｽﾄ半角カナ",                      // single-byte katakana in CP932
        u"温度 25.3℃ 湿度 60%",
        u"①②Ⅲ㈱～",                          // NEC and IBM extensions of CP932
        u"ログを読み込めませんでした。再試行しますか？",
    };
    for (const auto& w : cases) {
        bool lossy = true;
        std::string a = utf16ToAnsi(w, &lossy);
        EXPECT_FALSE(lossy);
        EXPECT_EQ(ansiToUtf16(a), w);
        // The length functions must agree with a real conversion, since a caller may size a buffer
        // from them.
        EXPECT_EQ(a.size(), ansiByteLength(w));
        std::string u = utf16ToUtf8(w);
        EXPECT_EQ(u.size(), utf8ByteLength(w));
        EXPECT_EQ(utf8ToUtf16(u), w);
        // Going from UTF-8 straight to ANSI must give the same bytes as going there from UTF-16.
        EXPECT_EQ(utf8ToAnsi(u), a);
        EXPECT_EQ(ansiToUtf8(a), u);
    }
}

TEST(Text, ByteLengths) {
    struct Case {
        std::u16string text;
        size_t ansi, utf8;
    };
    // Kanji take 2 bytes in CP932 and 3 in UTF-8, so "USB接続" is 3 + 4 = 7 and 3 + 6 = 9.
    // Half-width katakana take 1 and 3. Unconvertible characters count as their replacement: "a",
    // a lone surrogate and "b" give 1 + 1 + 1 = 3 and 1 + 3 + 1 = 5.
    const Case cases[] = {
        {u"", 0, 0},
        {u"abc", 3, 3},
        {u"機器", 4, 6},
        {u"USB接続", 7, 9},
        {u"ｱｲｳ", 3, 9},
        {u"é", 1, 2},             // not in CP932: one '?'
        {u"\U0001F600", 1, 4},    // surrogate pair: one '?' and four UTF-8 bytes
        {u"a\xD800" u"b", 3, 5},  // lone surrogate: U+FFFD in UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ansiByteLength(c.text), c.ansi) << utf16ToUtf8(c.text);
        EXPECT_EQ(utf8ByteLength(c.text), c.utf8) << utf16ToUtf8(c.text);
        EXPECT_EQ(utf16ToUtf8(c.text).size(), c.utf8);
    }
}

TEST(Text, LossyConversions) {
    bool lossy = false;
    EXPECT_EQ(utf16ToAnsi(u"aé機\U0001F600b", &lossy), "a?\x8B\x40?b");
    EXPECT_TRUE(lossy);
    // Invalid CP932: a lead byte with a bad trail byte, and a lone lead byte at the end.
    EXPECT_EQ(ansiToUtf16("a\x81\x20" "b\x82", &lossy), u"a\uFFFD b\uFFFD");
    EXPECT_TRUE(lossy);
    // E6 A9 is the start of a three-byte character cut off by the end of the text. The two bytes
    // together give one U+FFFD, not one each.
    EXPECT_EQ(utf8ToUtf16("a\xFF" "b\xE6\xA9", &lossy), u"a\uFFFDb\uFFFD");
    EXPECT_TRUE(lossy);
    EXPECT_EQ(utf16ToUtf8(u"x\xDC00y", &lossy), "x\xEF\xBF\xBDy");
    EXPECT_TRUE(lossy);
    // The flag is still true from the call before, so this shows that a clean conversion resets
    // it.
    utf16ToUtf8(u"fine", &lossy);
    EXPECT_FALSE(lossy);
}

TEST(Text, GeneralConvert) {
    EXPECT_EQ(convert("\xB5\xA1\xB4\xEF", "EUC-JP", "UTF-8"), "機器");
    EXPECT_EQ(convert("機器", "UTF-8", "SHIFT_JIS"), "\x8B\x40\x8A\xED");
    EXPECT_THROW(convert("x", "NO-SUCH-CODEPAGE", "UTF-8"), std::invalid_argument);
    // A stateful target: the replacement is encoded in the right shift state.
    bool lossy = false;
    std::string jis = convert("機é機", "UTF-8", "ISO-2022-JP", &lossy);
    EXPECT_TRUE(lossy);
    // ESC $ B switches to two-byte JIS, where 機 is the bytes "5!", and ESC ( B goes back to ASCII.
    // The '?' has to come after the switch back, or a decoder would take it for half of a kanji.
    // The text also ends in ASCII state.
    EXPECT_EQ(jis, "\x1B$B5!\x1B(B?\x1B$B5!\x1B(B");
    EXPECT_EQ(convert(jis, "ISO-2022-JP", "UTF-8"), "機?機");
    // The length 4 is given because the text holds a zero byte, at which a plain literal would
    // end. FD FF is U+FFFD in little-endian order.
    EXPECT_EQ(convert("a\xFF", "UTF-8", "UTF-16LE", &lossy), std::string("a\0\xFD\xFF", 4));
    EXPECT_TRUE(lossy);
}

TEST(Text, CutAnsiAtCharacterBoundary) {
    // "USB接続": U S B 90DA 91B1
    const std::string s = "USB\x90\xDA\x91\xB1";
    struct Case {
        size_t max;
        size_t keep;
    };
    // A limit of 4 would keep only the lead byte 90, so the cut falls back to 3; 6 falls back to 5
    // in the same way. A limit beyond the end keeps the whole text.
    const Case cases[] = {{0, 0}, {2, 2}, {3, 3}, {4, 3}, {5, 5}, {6, 5}, {7, 7}, {100, 7}};
    for (const auto& c : cases) EXPECT_EQ(cutAnsi(s, c.max), s.substr(0, c.keep)) << c.max;
    // A trail byte in the ASCII range (0x40) is not mistaken for a character.
    const std::string ki = "\x8B\x40\x8B\x40";  // 機機
    // 0x40 alone would be '@', so a byte's role depends on those before it. Three bytes hold one
    // full character and a lead byte, which is dropped.
    EXPECT_EQ(cutAnsi(ki, 3), "\x8B\x40");
    // Half-width katakana are single bytes.
    EXPECT_EQ(cutAnsi("\xB1\xB2\xB3", 2), "\xB1\xB2");
    // The whole message, cut at every length, always converts without loss.
    for (size_t n = 0; n <= kNotConnectedSjis.size(); ++n) {
        std::string cut = cutAnsi(kNotConnectedSjis, n);
        EXPECT_LE(cut.size(), n);
        EXPECT_GE(cut.size() + 1, n);  // at most the first byte of one character is lost
        bool lossy = true;
        ansiToUtf16(cut, &lossy);
        EXPECT_FALSE(lossy) << n;
        EXPECT_EQ(kNotConnectedSjis.compare(0, cut.size(), cut), 0);
    }
}

TEST(Text, CutUtf8AtCharacterBoundary) {
    const std::string s = "ab機\xF0\x9F\x98\x80" "c";  // 1 1 3 4 1
    struct Case {
        size_t max;
        size_t keep;
    };
    // Limits 3 and 4 fall inside 機 and go back to 2. Limits 6 and 8 fall inside the four-byte
    // character and go back to 5; it first fits at 9.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {6, 5}, {8, 5}, {9, 9}, {10, 10}, {50, 10}};
    for (const auto& c : cases) EXPECT_EQ(cutUtf8(s, c.max), s.substr(0, c.keep)) << c.max;
    for (size_t n = 0; n <= kNotConnectedUtf8.size(); ++n) {
        std::string cut = cutUtf8(kNotConnectedUtf8, n);
        EXPECT_LE(cut.size(), n);
        // The longest character here has three bytes, so a cut loses at most two.
        EXPECT_GT(cut.size() + 3, n);
        bool lossy = true;
        utf8ToUtf16(cut, &lossy);
        EXPECT_FALSE(lossy) << n;
    }
    // Invalid bytes count as one character each.
    EXPECT_EQ(cutUtf8("\xFF\xFE" "abc", 3), "\xFF\xFE" "a");
    // E6 announces three bytes, but no continuation byte follows. It counts as one character, so
    // the 'a' after it still fits in the limit of 2.
    EXPECT_EQ(cutUtf8("\xE6" "abc", 2), "\xE6" "a");
}

TEST(Text, LeadBytesOfCp932) {
    // An int counter, since a uint8_t would wrap from 255 to 0 and the loop would never end.
    for (int b = 0; b < 256; ++b) {
        // The gap between the two ranges holds the half-width katakana, 0xA1 to 0xDF, which are
        // single bytes.
        bool expected = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(isLeadByte(uint8_t(b)), expected) << b;
    }
}

TEST(Text, LeadBytesFoundByIconvAgreeWithCp932) {
    // WINDOWS-31J is CP932 under another name, but its table is found by asking iconv.
    std::vector<bool> fixed(256);
    // Recorded before the switch below, while CP932 is still the current page.
    for (int b = 0; b < 256; ++b) fixed[b] = isLeadByte(uint8_t(b));
    ScopedCodePage cp("CSWINDOWS31J");
    for (int b = 0; b < 256; ++b) EXPECT_EQ(isLeadByte(uint8_t(b)), fixed[b]) << b;
}

TEST(Text, CodePageCanBeSwitched) {
    {
        ScopedCodePage cp("EUC-JP");
        EXPECT_EQ(ansiCodePage(), "EUC-JP");
        EXPECT_EQ(utf16ToAnsi(u"機器"), "\xB5\xA1\xB4\xEF");
        EXPECT_EQ(ansiToUtf8("\xB5\xA1\xB4\xEF"), "機器");
        // In CP932 the same byte is a complete half-width katakana, so the lead-byte answers must
        // follow the switch.
        EXPECT_TRUE(isLeadByte(0xB5));
        EXPECT_FALSE(isLeadByte('A'));
        EXPECT_EQ(ansiByteLength(u"USB接続"), 7u);
        // EUC-JP has three-byte characters (0x8F lead): never cut inside one.
        const std::string three = "\x8F\xB0\xA1" "a";  // JIS X 0212 character, then 'a'
        // Two bytes are not enough for the first character, so nothing is left.
        EXPECT_EQ(cutAnsi(three, 2), "");
        EXPECT_EQ(cutAnsi(three, 3), "\x8F\xB0\xA1");
    }
    {
        ScopedCodePage cp("UTF-8");
        EXPECT_EQ(utf16ToAnsi(kNotConnectedWide), kNotConnectedUtf8);
        EXPECT_EQ(cutAnsi("ab機", 4), "ab");
        // The character takes three bytes here, so a lead byte is one that starts a multibyte
        // character of any length.
        EXPECT_TRUE(isLeadByte(0xE6));
    }
    {
        ScopedCodePage cp("CP1252");
        EXPECT_EQ(utf16ToAnsi(u"é€"), "\xE9\x80");
        // 0xE9 is a lead byte in CP932, but a single-byte page has none.
        EXPECT_FALSE(isLeadByte(0xE9));
        EXPECT_EQ(cutAnsi("\xE9\xE9\xE9", 2), "\xE9\xE9");
    }
    EXPECT_EQ(ansiCodePage(), "CP932");
    EXPECT_THROW(setAnsiCodePage("NO-SUCH-CODEPAGE"), std::invalid_argument);
    // A rejected name must leave the page in use as it was.
    EXPECT_EQ(ansiCodePage(), "CP932");
}

TEST(Text, ConversionsFromManyThreads) {
    std::vector<std::thread> threads;
    // One int for each thread, so no two threads write the same object. A vector<bool> would pack
    // the flags into shared words and cause a data race.
    std::vector<int> failures(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 200; ++k)
                if (ansiToUtf16(utf16ToAnsi(kNotConnectedWide)) != kNotConnectedWide) ++failures[i];
        });
    // All threads must end before the counters are read below.
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Text, UiLanguage) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        bool japanese;
    };
    // The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES,
    // LANG. "C" in LC_ALL therefore beats a Japanese LANG, while "" is passed over. "jam" shows
    // that starting with "ja" is not enough.
    const Case cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", true},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {"C", nullptr, "ja_JP.UTF-8", false},
        {nullptr, "ja_JP.eucJP", "en_US.UTF-8", true},
        {"", "", "ja", true},
        {nullptr, nullptr, "jam", false},
        {nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        // All three are set or removed for each case, so the settings of the machine cannot affect
        // the result.
        ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
        EXPECT_EQ(uiLanguageIsJapanese(), c.japanese) << (c.lang ? c.lang : "-");
    }
}

TEST(Text, ParseNumbers) {
    struct D {
        const char* text;
        std::optional<double> value;
    };
    // Overflow (1e999), a decimal comma, trailing letters and a blank after the sign each give
    // nullopt instead of a partial value.
    const D doubles[] = {
        {"25.3", 25.3}, {" -0.5 ", -0.5}, {"+1e3", 1000.0}, {"7", 7.0}, {".5", 0.5},
        {"", std::nullopt}, {"  ", std::nullopt}, {"1,5", std::nullopt}, {"12abc", std::nullopt},
        {"abc", std::nullopt}, {"1e999", std::nullopt}, {"- 1", std::nullopt},
    };
    for (const auto& d : doubles) EXPECT_EQ(parseDouble(d.text), d.value) << d.text;
    struct I {
        const char* text;
        int base;
        std::optional<long long> value;
    };
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is octal 8. Base 16 accepts
    // the 0x prefix as well. One above the largest long long gives nullopt, not a clamped value,
    // and so does the invalid base 1.
    const I ints[] = {
        {"42", 10, 42}, {" -7\t", 10, -7}, {"+8", 10, 8}, {"ff", 16, 255}, {"0x1F", 16, 31}, {"0x10", 0, 16},
        {"010", 0, 8}, {"101", 2, 5}, {"9223372036854775807", 10, 9223372036854775807LL},
        {"9223372036854775808", 10, std::nullopt}, {"", 10, std::nullopt}, {"1.5", 10, std::nullopt},
        {"12 3", 10, std::nullopt}, {"-", 10, std::nullopt}, {"5", 1, std::nullopt},
    };
    for (const auto& i : ints) EXPECT_EQ(parseInt(i.text, i.base), i.value) << i.text;
}

TEST(Text, LeadingNumbers) {
    EXPECT_DOUBLE_EQ(leadingDouble("25.3C"), 25.3);
    EXPECT_DOUBLE_EQ(leadingDouble("  -1.25e1x"), -12.5);
    // Parsing stops at the comma, which is not a decimal point in any locale.
    EXPECT_DOUBLE_EQ(leadingDouble("1,5"), 1.0);
    EXPECT_DOUBLE_EQ(leadingDouble("abc"), 0.0);
    EXPECT_DOUBLE_EQ(leadingDouble(""), 0.0);
    EXPECT_EQ(leadingInt(" 123abc"), 123);
    EXPECT_EQ(leadingInt("-45.6"), -45);
    EXPECT_EQ(leadingInt("x1"), 0);
    EXPECT_EQ(leadingInt(""), 0);
}

TEST(Text, TruncToInt32OnlyInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // The range applies after truncation, so 2147483647.9 and -2147483648.9 still fit, while
    // 2147483648.0 and -2147483649.0 are the first values outside.
    struct Case {
        double v;
        std::optional<int32_t> i;
    } cases[] = {
        {105.1, 105}, {-99.9, -99}, {0.999, 0}, {-0.5, 0}, {2147483647.9, 2147483647},
        {-2147483648.9, -2147483648}, {2147483648.0, std::nullopt}, {-2147483649.0, std::nullopt},
        {9e101, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(truncToInt32(c.v), c.i) << c.v;
}

TEST(Text, FormatFixed) {
    struct Case {
        double v;
        int decimals;
        const char* text;
    };
    // Rounding works on the stored binary value: 1.005 is slightly below its decimal text and
    // gives "1.00", while -0.05 is slightly beyond and gives "-0.1". 2.5 is an exact tie and goes
    // to the even digit. A negative precision counts as none given, which means six decimals.
    const Case cases[] = {
        {25.3, 1, "25.3"}, {-0.05, 1, "-0.1"}, {2.5, 0, "2"}, {1.005, 2, "1.00"}, {0.0, 3, "0.000"},
        {-12.345, 2, "-12.35"}, {1e6, 1, "1000000.0"}, {1.5, -1, "1.500000"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFixed(c.v, c.decimals), c.text) << c.v;
}

TEST(Text, NumbersIgnoreTheProcessLocale) {
    // A locale with a decimal comma, when the machine has one.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because later setlocale calls may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = true;
            break;
        }
    // These are EXPECT checks, which carry on after a failure, so the locale is put back below in
    // either case.
    EXPECT_EQ(parseDouble("25.3"), 25.3);
    EXPECT_EQ(parseDouble("25,3"), std::nullopt);
    EXPECT_EQ(formatFixed(25.25, 2), "25.25");
    EXPECT_DOUBLE_EQ(leadingDouble("3.75V"), 3.75);
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Comes last because it leaves the test: the checks have run by then and the locale is
    // restored.
    if (!comma) GTEST_SKIP() << "no decimal-comma locale installed; checked under the C locale only";
}

TEST(Text, EnvironmentSelectsDefaultCodePage) {
    // The environment is read once, at first use, by a fresh process.
    ASSERT_EQ(::setenv("QX_ANSI_CODEPAGE", "EUC-JP", 1), 0);
    // Resolved here, because inside the shell that popen starts, /proc/self would name another
    // process.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    FILE* p = ::popen(("QX_TEXT_CHILD=1 '" + self + "' 2>&1").c_str(), "r");
    ::unsetenv("QX_ANSI_CODEPAGE");
    // The child received its copy of the environment in popen. The parent's variable is already
    // cleared by now, so leaving early here does not affect later tests.
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output was read to its end first, so the child could not block on a full pipe while
    // pclose waits for it. Zero means it exited normally with status 0.
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("codepage=EUC-JP"), std::string::npos) << out;
}
