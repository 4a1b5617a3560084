/*
 * Pins how the two parse overloads split their input and how get looks up the result. Each table
 * row gives an input and the whole map it must produce, so a surplus or missing key fails as well.
 * The text table covers blanks and quotes, the list table items that arrive already separated.
 */
#include "launchers/common/command_line_args.h"

#include <gtest/gtest.h>

using Map = std::map<std::u16string, std::u16string>;

// In the first row the unquoted value ends at the space after "C:\a", so "b.json lang" becomes the
// next key.
TEST(CommandLineArgs, TextCases) {
    const struct {
        const char16_t* text;
        Map expected;
    } cases[] = {
        {u"startup=C:\\a b.json lang=jpn", {{u"startup", u"C:\\a"}, {u"b.json lang", u"jpn"}}},
        {u"arg=\"C:\\My Data\\x.hvz\" append=true", {{u"arg", u"C:\\My Data\\x.hvz"}, {u"append", u"true"}}},
        {u"arg=\"x\"\"y\"", {{u"arg", u"x\"\"y"}}},
        {u"LANG=JPN", {{u"lang", u"JPN"}}},
        {u"lang = jpn", {{u"lang ", u"jpn"}}},
        {u"extra startup=x.json", {{u"extra startup", u"x.json"}}},
        {u"lang=jpn startup=", {{u"lang", u"jpn"}}},
        {u"lang=jpn startup=\"never closed", {{u"lang", u"jpn"}}},
        {u"a=1 a=2", {{u"a", u"2"}}},
        {u"", {}},
        // Not in the list above, but worth pinning: CR and LF end no value, a
        // key without "=" at the end is ignored, blanks before a key are skipped.
        {u"  a=x\ry\nz\tb=2 tail", {{u"a", u"x\ry\nz"}, {u"b", u"2"}}},
        {u"a=\"q\"b=2", {{u"a", u"q"}, {u"b", u"2"}}},
    };
    for (const auto& c : cases) {
        CommandLineArgs a;
        EXPECT_TRUE(a.parse(std::u16string_view(c.text)));
        EXPECT_EQ(a.items(), c.expected);
    }
    // The blank before "=" belongs to the key, so "lang" is absent while "lang " is found. The
    // failed lookup must leave v untouched, and a null pointer asks only whether the key exists.
    CommandLineArgs a;
    a.parse(std::u16string_view(u"lang = jpn"));
    std::u16string v = u"unchanged";
    EXPECT_FALSE(a.get(u"lang", &v));
    EXPECT_EQ(v, u"unchanged");
    EXPECT_TRUE(a.get(u"lang ", &v));
    EXPECT_EQ(v, u"jpn");
    EXPECT_TRUE(a.get(u"lang ", nullptr));
    // A new parse starts from an empty map.
    a.parse(std::u16string_view(u""));
    EXPECT_TRUE(a.items().empty());
}

// Quotes and blanks have no meaning here and stay in keys and values. Of "noequals", "startup="
// and "=v" only the last is stored, under an empty key.
TEST(CommandLineArgs, ArgumentListCases) {
    const struct {
        std::vector<std::u16string> items;
        Map expected;
    } cases[] = {
        {{u"startup=/home/u/My Data/job 1.QxReportStartup", u"lang=jpn"},
         {{u"startup", u"/home/u/My Data/job 1.QxReportStartup"}, {u"lang", u"jpn"}}},
        {{u"arg=\"quoted\" stays", u"APPEND=TRUE"}, {{u"arg", u"\"quoted\" stays"}, {u"append", u"TRUE"}}},
        {{u"arg=a=b==c"}, {{u"arg", u"a=b==c"}}},
        {{u"arg=/データ/温度 記録.hvz"}, {{u"arg", u"/データ/温度 記録.hvz"}}},
        {{u" Lang =x"}, {{u" lang ", u"x"}}},
        {{u"noequals", u"startup=", u"=v"}, {{u"", u"v"}}},
        {{u"a=1", u"a=2"}, {{u"a", u"2"}}},
        {{u"a=1", u"a="}, {{u"a", u"1"}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        CommandLineArgs a;
        EXPECT_TRUE(a.parse(c.items));
        EXPECT_EQ(a.items(), c.expected);
    }
}
