// The name text check: the thirteen forbidden characters, the path options,
// control characters, and double-byte characters whose trail byte looks like
// a forbidden one.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"
#include "sorel/recording/name_text.h"

namespace {

using sorel::recording::IsValidNameText;

std::string Ansi(const char* utf8) { return qx::text::utf8ToAnsi(utf8); }

TEST(NameText, Cases) {
    struct Case {
        std::string text;
        int allowBackslash, allowDriveColon;
        int expected;
    } cases[] = {
        {"", 0, 0, 1},
        {"Room A-1", 0, 0, 1},
        {"Room/1", 0, 0, 0},
        {"A:B", 0, 0, 0},
        {"x&y", 0, 0, 0},
        {"it's", 0, 0, 0},
        {"a,b", 0, 0, 0},
        {"a;b", 0, 0, 0},
        {"a*b", 0, 0, 0},
        {"a?b", 0, 0, 0},
        {"a\"b", 0, 0, 0},
        {"a<b", 0, 0, 0},
        {"a>b", 0, 0, 0},
        {"a|b", 0, 0, 0},
        {"C:\\data", 1, 1, 1},
        {"C:\\da:ta", 1, 1, 0},
        {"C:\\data", 0, 0, 0},
        {"C:data", 0, 1, 1},
        {"C:\\data", 0, 1, 0},  // the backslash is still refused
        {"\\\\server", 1, 0, 1},
        {"x:", 2, 2, 0},         // an option is on only at exactly 1
        {"tab\there", 0, 0, 0},
        {std::string("nul") + '\x1f', 0, 0, 0},
        // ソ is 0x83 0x5C and 表 0x95 0x5C in code page 932: the trail byte is no backslash.
        {Ansi("ソフト"), 0, 0, 1},
        {Ansi("表示"), 0, 0, 1},
        {Ansi("ソ/フ"), 0, 0, 0},
        {Ansi("温度計・二階"), 0, 0, 1},
        {Ansi("ｿ\\"), 0, 0, 0},  // a half-width kana is one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidNameText(c.allowBackslash, c.allowDriveColon, c.text), c.expected);
    }
    // The bytes really are as the cases say.
    ASSERT_EQ(Ansi("ソ"), std::string("\x83\x5C"));
}

}  // namespace
