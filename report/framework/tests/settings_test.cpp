/*
 * Checks how the settings text is parsed, how its values are read and which failure each mistake
 * gives. Parsing splits the text into a key map, the readers take known keys out of it, and
 * whatever is left over is an error. The later tests load the same text from a folder and from a
 * zip package, then derive the package path and start URL from the name of the running program.
 */
#include "blecom/common/serious_error.h"
#include "report/framework/core/app_settings.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/text_util.h"
#include "test_dir.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using varnik::cef::AppSettings;
using varnik::cef::AppSettingsException;

namespace {

// Holds every key that must be present, so a case can append one line and know that any failure
// comes from that line.
const std::string kRequired =
    "APP_ID=id\nAPP_REGISTRYKEY=key\nAPP_NAME=name\nAPP_VERSION=1.0\nAPP_FOLDER=f\nAPP_SHARE_FOLDER=s\n";

// In the cases below kind 0 is a bad line with its number in code, 1 a missing key, 2 a malformed
// value and 3 an unknown key. Kind 4 carries a code and no key.
struct Failure {
    int kind;
    int code;
    std::u16string key;
};

// Catches settings failures only, so a SeriousError still fails the test. The settings come in by
// reference, which lets a caller look at what was read before the failure.
std::optional<Failure> parse(AppSettings& s, const std::string& text) {
    try {
        s.Parse(text);
        return std::nullopt;
    } catch (const AppSettingsException& e) {
        return Failure{e.kind, e.code, e.message};
    }
}

}  // namespace

TEST(AppSettings, EdgeList) {
    struct Case {
        const char* what;
        std::string text;
        int kind;  // -1: no failure
        int code;
        std::u16string key;
    } cases[] = {
        {"only comments", "// one\n\n   \n// two\n", 1, 0, u"APP_ID"},
        {"a=b on line 7", "// c\n\nAPP_ID=x\n\n// d\n\nKEY=a=b\n", 0, 7, u""},
        {"size with three parts", kRequired + "WND_INIT_SIZE=800,600,1\n", 2, 0, u"WND_INIT_SIZE"},
        {"size with x", kRequired + "WND_INIT_SIZE=800x600\n", 2, 0, u"WND_INIT_SIZE"},
        {"negative size", kRequired + "WND_INIT_SIZE=-800,600\n", 2, 0, u"WND_INIT_SIZE"},
        {"yes in lower case", kRequired + "MULTIPLE_STARTS=yes\n", 2, 0, u"MULTIPLE_STARTS"},
        {"byte-order mark before a comment", "\xEF\xBB\xBF// c\n" + kRequired, 0, 1, u""},
        {"byte-order mark before a key", "\xEF\xBB\xBF" + kRequired, 1, 0, u"APP_ID"},
        {"leftover keys in map order", kRequired + "ZZZ=1\nAAA=2\n", 3, 0, u"AAA"},
        {"unquoted backslash before the end", kRequired.substr(0, kRequired.find("APP_NAME")) + "APP_NAME=\"ab\\\"\n", 2, 0, u"APP_NAME"},
        {"lone quote", "APP_ID=\"\n", 2, 0, u"APP_ID"},
        {"text ends at NUL", kRequired + std::string("\0ZZZ=1\n", 7), -1, 0, u""},
    };
    for (const auto& c : cases) {
        AppSettings s;
        auto f = parse(s, c.text);
        // Only the NUL case succeeds: ZZZ would be an unknown key if it were read. Its text is
        // built with an explicit length of 7, as the string would otherwise end at the NUL.
        if (c.kind < 0) {
            EXPECT_FALSE(f) << c.what;
            continue;
        }
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->kind, c.kind) << c.what;
        EXPECT_EQ(f->code, c.code) << c.what;
        EXPECT_EQ(f->key, c.key) << c.what;
    }
}

TEST(AppSettings, ValuesAndQuoting) {
    AppSettings s;
    ASSERT_FALSE(parse(s, "APP_ID=id\nAPP_REGISTRYKEY=k\n  APP_NAME  =  \"My App\"  \nAPP_VERSION=\"abc\nAPP_FOLDER=\"a\\\"b\\nc\"\n"
                          "APP_SHARE_FOLDER=\nWND_INIT_SIZE= 800 , 600 \nSINGLE_PROCESS=Yes\nDEBUG_START_URL=x\nAPP_ID=later\n"));
    // The later of two lines with the same key wins.
    EXPECT_EQ(s.appId, u"later");
    EXPECT_EQ(s.appName, u"My App");
    // An opening quote drops the last character whatever it is, so "abc without a closing quote
    // gives ab.
    EXPECT_EQ(s.appVersion, u"ab");
    // Only the escaped quote is unescaped, and the backslash before n stays as it is.
    EXPECT_EQ(s.appFolder, u"a\"b\\nc");
    EXPECT_EQ(s.shareFolder, u"");
    EXPECT_EQ(s.initWidth, 800);
    EXPECT_EQ(s.initHeight, 600);
    EXPECT_TRUE(s.singleProcess);
    EXPECT_FALSE(s.multipleStarts);
    EXPECT_EQ(s.debugStartUrl, u"x");

    AppSettings d;
    ASSERT_FALSE(parse(d, kRequired + "WND_INIT_SIZE=\n"));
    // An empty size is not an error and gives 400 by 225.
    EXPECT_EQ(d.initWidth, 400);
    EXPECT_EQ(d.initHeight, 225);

    // A failure keeps what was read before it.
    AppSettings partial;
    auto f = parse(partial, "APP_ID=a\nAPP_REGISTRYKEY=b\n");
    ASSERT_TRUE(f);
    EXPECT_EQ(partial.appId, u"a");
    EXPECT_EQ(partial.registryKey, u"b");
    EXPECT_EQ(partial.appName, u"");
}

TEST(AppSettings, KeyReaders) {
    // The readers return 0 for a value read, 1 for a missing key and 2 for a malformed one. A
    // leading plus is accepted, and 99999999999 is malformed because it does not fit 32 bits.
    AppSettings::KeyMap m{{u"a", u"-5"}, {u"b", u"+5"}, {u"c", u"5a"}, {u"d", u"-"}, {u"e", u""}, {u"f", u"99999999999"}};
    int32_t v = 7;
    EXPECT_EQ(AppSettings::GetInt(m, u"a", v), 0);
    EXPECT_EQ(v, -5);
    EXPECT_EQ(AppSettings::GetInt(m, u"b", v), 0);
    EXPECT_EQ(v, 5);
    for (auto k : {u"c", u"d", u"e", u"f"}) EXPECT_EQ(AppSettings::GetInt(m, k, v), 2) << varnik::ToUtf8(k);
    EXPECT_EQ(AppSettings::GetInt(m, u"zz", v), 1);
    EXPECT_EQ(m.size(), 4u);  // read keys removed, malformed kept

    std::u16string s = u"untouched";
    EXPECT_EQ(AppSettings::GetString(m, u"zz", s), 1);
    EXPECT_EQ(s, u"untouched");

    EXPECT_THROW(AppSettings::CheckRequiredResult(9, u"x"), AppSettingsException);
    try {
        AppSettings::CheckResult(9, u"x");
        // Reached only if nothing was thrown. It records the failure and returns, so the handler
        // below cannot swallow it.
        FAIL();
    } catch (const AppSettingsException& e) {
        EXPECT_EQ(e.kind, 4);
        EXPECT_EQ(e.code, 5);
    }
    // The kind must suit the constructor: kind 0 does not take a key, and kind 2 does not take a
    // code.
    EXPECT_THROW(AppSettingsException(0, std::u16string(u"k")), corvane::detail::SeriousError);
    EXPECT_THROW(AppSettingsException(2, 5), corvane::detail::SeriousError);
}

TEST(AppSettings, FolderAndPackage) {
    TestDir dir;
    std::filesystem::create_directory(dir / "pkg.appres");
    AppSettings none;
    try {
        none.LoadFromFolder(varnik::FromUtf8(dir / "pkg.appres"));
        FAIL();
    } catch (const AppSettingsException& e) {
        // The folder exists but holds no settings file yet, which is reported as code 2.
        EXPECT_EQ(e.kind, 4);
        EXPECT_EQ(e.code, 2);
    }
    // Text mode: CR LF becomes LF and Ctrl+Z ends the text.
    ziptest::write(dir / "pkg.appres/app-settings.txt", "APP_ID=a\r\nAPP_REGISTRYKEY=b\r\nAPP_NAME=c\r\nAPP_VERSION=d\r\n"
                                                         "APP_FOLDER=e\r\nAPP_SHARE_FOLDER=f\r\n\x1aZZZ=1\r\n");
    AppSettings folder;
    // Loading without an exception also shows that the ZZZ line after Ctrl+Z was not read.
    folder.LoadFromFolder(varnik::FromUtf8(dir / "pkg.appres"));
    EXPECT_EQ(folder.shareFolder, u"f");
    EXPECT_TRUE(AppSettings::IsDirectoryPath(varnik::FromUtf8(dir / "pkg.appres")));

    ziptest::write(dir / "z.appres", ziptest::build({{"app-settings.txt", kRequired + std::string(200, '\n')}}));
    AppSettings zipped;
    zipped.LoadFromPackage(varnik::FromUtf8(dir / "z.appres"));
    EXPECT_EQ(zipped.appVersion, u"1.0");
    EXPECT_FALSE(AppSettings::IsDirectoryPath(varnik::FromUtf8(dir / "z.appres")));

    ziptest::write(dir / "y.appres", ziptest::build({{"sub/app-settings.txt", kRequired + std::string(200, '\n')}}));
    AppSettings nested;
    // Only a settings file at the top of the zip counts, and its absence raises SeriousError, not
    // the settings exception that a folder gives.
    try {
        nested.LoadFromPackage(varnik::FromUtf8(dir / "y.appres"));
        FAIL();
    } catch (const corvane::detail::SeriousError& e) {
        EXPECT_EQ(e.file, "VncefAppSettings");
        EXPECT_EQ(e.message, "illegal value.");
    }
}

TEST(AppSettings, PackagePathAndStartUrl) {
    AppSettings s;
    std::u16string title = varnik::GetFileTitle(varnik::GetModulePath());
    // The expected paths hold only while the test program keeps this name.
    EXPECT_EQ(title, u"varnik_core_test");
    EXPECT_EQ(s.GetPackagePath(), varnik::GetModuleFolder() + u"/varnik_core_test.appres");
    EXPECT_EQ(s.GetStartUrl(), u"varnik://appres/varnik_core_test/index.html");
}
