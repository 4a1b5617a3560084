/*
 * Pins the exact JSON that framework exceptions produce, first through ToJson and then through
 * NativeExceptionText, which also names the API that failed. Keys come out in alphabetical order,
 * so the texts are compared whole. The last test covers the text and path helpers, among them the
 * conversion the other tests use to read UTF-16 results.
 */
#include "report/framework/core/exceptions.h"
#include "report/framework/core/js_manager.h"
#include "report/framework/core/text_util.h"

#include <gtest/gtest.h>

using namespace varnik;
using namespace varnik::cef;

TEST(FrameworkExceptions, JsonTexts) {
    JsArgumentException arg(0, u"'name' is not found.");
    EXPECT_EQ(ToUtf8(arg.ToJson()), R"({"errTag":"OTHER","msg":"'name' is not found."})");

    // Fields left unset are omitted: there is no code2 or message key here, while code1 appears
    // because it is 5.
    JsExecuteException exec(0, u"");
    exec.tag = 2;
    exec.code1 = 5;
    exec.api = "app.notify";
    EXPECT_EQ(ToUtf8(exec.ToJson()), R"({"api":"app.notify","class":"error","code1":5,"type":"API_EXECUTE"})");

    // Tag 9 has no name and becomes OTHER, and an empty message is replaced by the class name.
    Exception other(3, u"");
    other.tag = 9;
    other.code1 = -4;
    other.code2 = -1;
    EXPECT_EQ(ToUtf8(other.ToJson()), R"({"code1":-4,"code2":-1,"errTag":"OTHER","msg":"class varnik::Exception"})");

    JsArgumentException empty(u"");
    EXPECT_EQ(ToUtf8(empty.ToJson()), R"({"errTag":"OTHER","msg":"class varnik::cef::JsArgumentException"})");

    // The api key stays even when it is empty, unlike the codes.
    JsExecuteException jp(1, u"温度 ℃");
    jp.tag = 8;
    EXPECT_EQ(jp.ToJson(), u"{\"api\":\"\",\"class\":\"error\",\"message\":\"温度 ℃\",\"type\":\"COM_BLE\"}");

    AppSettingsException kind2(2, std::u16string(u"WND_INIT_SIZE"));
    EXPECT_EQ(ToUtf8(kind2.ToJson()), R"({"errTag":"OTHER","msg":"WND_INIT_SIZE"})");
    AppSettingsException kind4(4, 3);
    EXPECT_EQ(kind4.code, 3);
    EXPECT_EQ(ToUtf8(kind4.ToJson()), R"({"errTag":"OTHER","msg":"class varnik::cef::AppSettingsException"})");

    for (int t = 1; t <= 8; ++t) EXPECT_STRNE(ErrorTagName(t), "OTHER");
    EXPECT_STREQ(ErrorTagName(0), "OTHER");
}

TEST(FrameworkExceptions, NativeFunctionTexts) {
    EXPECT_EQ(ToUtf8(NativeExceptionText(JsArgumentException(0, u"'name' must have type string."), "app.addEventListener")),
              R"({"api":"app.addEventListener","errTag":"OTHER","msg":"'name' must have type string."})");
    EXPECT_EQ(ToUtf8(NativeExceptionText(JsExecuteException(-2, u""), "app.sendProcessMessage")),
              R"({"api":"app.sendProcessMessage","class":"error","type":"OTHER"})");
}

TEST(TextHelpers, ConversionsAndPaths) {
    EXPECT_EQ(GetFileTitle(u"/dir/report.tar.gz"), u"report.tar");
    EXPECT_EQ(GetFileTitle(u""), u"");
    EXPECT_EQ(GetFileTitle(static_cast<const char16_t*>(nullptr)), u"");
    EXPECT_EQ(GetFileTitle(u"noext"), u"noext");
    EXPECT_EQ(WideToMultiByte(u"温度 ℃ x", CP_UTF8), "\xE6\xB8\xA9\xE5\xBA\xA6 \xE2\x84\x83 x");
    EXPECT_EQ(WideToMultiByte(u"温度", CP_ACP), "\x89\xB7\x93\x78");  // CP932
    // Conversion stops at the first NUL, so four letters yield two.
    EXPECT_EQ(WideToMultiByte(u"ab\0cd", CP_UTF8), "ab");
    // CP932 has no such letter, so a question mark takes its place.
    EXPECT_EQ(WideToMultiByte(u"\u00e9", CP_ACP), "?");
    EXPECT_EQ(MultiByteToWide("\x89\xB7\x93\x78", CP_ACP), u"温度");
    EXPECT_EQ(MultiByteToWide(static_cast<const char*>(nullptr), CP_UTF8), u"");
    EXPECT_EQ(WideToMultiByte(u"x", 12345), "");
    EXPECT_EQ(ToJsonString(u"℃\"").dump(), "\"℃\\\"\"");
    std::u16string folder = GetModuleFolder();
    ASSERT_FALSE(folder.empty());
    // The folder carries no trailing slash, so the module path continues with one right after it.
    EXPECT_NE(folder.back(), u'/');
    EXPECT_EQ(GetModulePath().substr(0, folder.size() + 1), folder + u"/");
}
