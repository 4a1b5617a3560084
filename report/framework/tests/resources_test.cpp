/*
 * Serves requests from packages built in a temporary directory and checks status, body and MIME
 * type. The fixture writes zip packages and one folder package, then a factory resolves each URL
 * against the base URL set just before. Further tests check that paths leading out of a package
 * give 404 and that popup targets are sorted by origin and scheme.
 */
#include "report/framework/core/res_scheme.h"
#include "report/framework/core/text_util.h"
#include "test_dir.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace varnik::cef;

namespace {

struct Packages : ::testing::Test {
    void SetUp() override {
        std::vector<ziptest::Entry> entries = {
            {"index.html", "<p>zip index</p>"}, {"a#b.html", "hash"}, {"sub/index.html", "sub index"},
            {"font.woff2", "w2"}, {"FONT.WOFF2", "W2"}, {"data.qqq", "unknown"}, {"pad", std::string(200, 'p')}};
        ziptest::write(dir / "main.appres", ziptest::build(entries));
        // These two files differ only in the case of their names, which takes a case-sensitive
        // file system. They share one entry in the package map, and the lower-case file is the one
        // served.
        ziptest::write(dir / "Dup.appres", ziptest::build({{"which.txt", "upper"}, {"pad", std::string(200, 'p')}}));
        ziptest::write(dir / "dup.appres", ziptest::build({{"which.txt", "lower"}, {"pad", std::string(200, 'p')}}));
        std::filesystem::create_directories(dir / "folder.appres/sub");
        ziptest::write(dir / "folder.appres/index.html", "folder index");
        ziptest::write(dir / "folder.appres/sub/index.html", "folder sub");
        ziptest::write(dir / "folder.appres/data.qqq", "folder unknown");
        ziptest::write(dir / "secret.txt", "secret");
        // The link lies inside the package but its target does not, so a request for it must give
        // 404.
        std::filesystem::create_symlink(dir / "secret.txt", dir / "folder.appres/link.txt");
        factory = std::make_unique<ResSchemeHandlerFactory>(varnik::FromUtf8(dir.path));
    }
    // A response carries either a path to a file on disk or the bytes themselves, and this reads
    // whichever one is set.
    std::string body(const ResourceResponse& r) {
        if (!r.filePath.empty()) {
            std::ifstream in(r.filePath, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return std::string(r.data.begin(), r.data.end());
    }
    // Declared before the factory so that the factory is destroyed first, while the directory
    // object still exists.
    TestDir dir;
    std::unique_ptr<ResSchemeHandlerFactory> factory;
};

}  // namespace

TEST_F(Packages, BaseUrlAndPackageMap) {
    factory->SetBaseUrl(u"varnik://appres/main/");
    EXPECT_EQ(factory->Scheme(), u"varnik");
    EXPECT_EQ(factory->Host(), u"appres");
    EXPECT_EQ(factory->DefaultPackage(), u"main");
    // Names come back in lower case and sorted. The folder package is not among them, though its
    // requests are still answered.
    EXPECT_EQ(factory->PackageNames(), (std::vector<std::string>{"dup", "main"}));
    ResSchemeHandlerFactory partial(varnik::FromUtf8(dir.path));
    // Without a slash after the host only the scheme is taken, and the host stays empty.
    partial.SetBaseUrl(u"varnik://appres");
    EXPECT_EQ(partial.Scheme(), u"varnik");
    EXPECT_EQ(partial.Host(), u"");
}

TEST_F(Packages, ZipAndFolderRequests) {
    // The base URL names the default package, so appres/index.html is looked up in main. Query and
    // fragment are cut before percent-decoding, which lets a%23b.html reach the entry a#b.html,
    // and a path ending in a slash gets index.html.
    struct Case {
        const char* base;
        const char* url;
        int status;
        const char* body;
        const char* mime;
    } cases[] = {
        {"varnik://appres/main/", "varnik://appres/main/index.html", 200, "<p>zip index</p>", "text/html"},
        {"varnik://appres/main/", "varnik://appres/index.html", 200, "<p>zip index</p>", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/index.html#top", 200, "<p>zip index</p>", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/index.html?a=1", 200, "<p>zip index</p>", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/index.html?a=1#x?y", 200, "<p>zip index</p>", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/a%23b.html", 200, "hash", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/sub/", 200, "sub index", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/", 200, "<p>zip index</p>", "text/html"},
        {"varnik://appres/main/", "varnik://appres/main/font.woff2", 200, "w2", "application/x-font-woff2"},
        {"varnik://appres/main/", "varnik://appres/main/FONT.WOFF2", 200, "W2", ""},
        {"varnik://appres/main/", "varnik://appres/main/data.qqq", 200, "unknown", ""},
        {"varnik://appres/main/", "varnik://appres/main/missing.html", 404, nullptr, "text/html"},
        {"varnik://appres/folder/", "varnik://appres/folder/index.html", 200, "folder index", "text/html"},
        {"varnik://appres/folder/", "varnik://appres/folder/sub/", 200, "folder sub", "text/html"},
        {"varnik://appres/folder/", "varnik://appres/folder/", 200, "folder index", "text/html"},
        {"varnik://appres/folder/", "varnik://appres/folder/data.qqq", 200, "folder unknown", "text/html"},
        {"varnik://appres/dup/", "varnik://appres/dup/which.txt", 200, "lower", ""},
    };
    for (const auto& c : cases) {
        factory->SetBaseUrl(varnik::FromUtf8(c.base));
        // The lookup knows html alone, so the woff2 type must come from the factory, which matches
        // that extension by exact case: FONT.WOFF2 gets no type. For an unknown extension a zip
        // package gives an empty type and a folder package gives text/html.
        factory->SetMimeLookup([](const std::string& ext) { return ext == "html" ? "text/html" : ""; });
        ResourceResponse r = factory->Create(c.url);
        EXPECT_EQ(r.status, c.status) << c.url;
        // A null body marks a case where only the status and type are compared, such as the
        // missing page.
        if (c.body) {
            EXPECT_EQ(body(r), c.body) << c.url;
        }
        EXPECT_EQ(r.mimeType, c.mime) << c.url;
    }
}

TEST_F(Packages, NothingOutsideThePackage) {
    // Both kinds of package must refuse the same paths, since one looks up zip entries and the
    // other opens files on disk.
    for (const char* base : {"varnik://appres/main/", "varnik://appres/folder/"}) {
        factory->SetBaseUrl(varnik::FromUtf8(base));
        std::string b = base;
        // Escapes count in their decoded form: ..%2Fsecret.txt is treated as ../secret.txt, and
        // %5C as a backslash. Dot segments are refused, not resolved, so even ./index.html gives
        // 404 although index.html exists in both packages.
        for (std::string path : std::vector<std::string>{"../secret.txt", "%2e%2e/secret.txt", "..%2Fsecret.txt", "..%5Csecret.txt", "%2E%2E%2fsecret.txt",
                                 "/" + dir.path + "/secret.txt", "sub/../../secret.txt", "./index.html", "..\\secret.txt",
                                 "link.txt", "x%00.html"}) {
            ResourceResponse r = factory->Create(b + path);
            EXPECT_EQ(r.status, 404) << b + path;
            EXPECT_EQ(body(r).find("secret\"") , std::string::npos);
            EXPECT_NE(body(r), "secret") << b + path;
        }
    }
    factory->SetBaseUrl(u"varnik://appres/folder/");
    // The error page repeats the requested URL, with angle brackets escaped so that the b tags
    // show up as text and not as markup.
    ResourceResponse r = factory->Create("varnik://appres/folder/<b>x</b>.html");
    EXPECT_EQ(r.statusText, "resource not found.");
    EXPECT_EQ(body(r), "<html><body>resource not found.<br>varnik://appres/folder/&lt;b&gt;x&lt;/b&gt;.html</body></html>");
}

TEST(PopupRule, Origins) {
    // The whole host and port must match, not just a prefix: appresx, appres.evil and appres:81
    // are all dropped. From an appres page, http, https and mailto targets go outside whatever the
    // case of the scheme, while file and javascript are dropped. A page URL with no slash after
    // the host, or about:blank, has no such limits, and its targets open inside.
    struct Case {
        const char16_t* page;
        const char16_t* target;
        PopupDecision d;
    } cases[] = {
        {u"varnik://appres/p/index.html", u"varnik://appres/p/other.html", PopupDecision::OpenInside},
        {u"varnik://appres/p/index.html", u"varnik://appresx/p/x.html", PopupDecision::Drop},
        {u"varnik://appres/p/index.html", u"varnik://appres.evil/p", PopupDecision::Drop},
        {u"varnik://appres/p/index.html", u"varnik://appres:81/p", PopupDecision::Drop},
        {u"varnik://appres/p/index.html", u"https://example.org/", PopupDecision::OpenOutside},
        {u"varnik://appres/p/index.html", u"HTTP://example.org/", PopupDecision::OpenOutside},
        {u"varnik://appres/p/index.html", u"mailto:a@example.org", PopupDecision::OpenOutside},
        {u"varnik://appres/p/index.html", u"file:///etc/passwd", PopupDecision::Drop},
        {u"varnik://appres/p/index.html", u"javascript:alert(1)", PopupDecision::Drop},
        {u"varnik://appres", u"https://example.org/", PopupDecision::OpenInside},
        {u"about:blank", u"file:///x", PopupDecision::OpenInside},
    };
    for (const auto& c : cases) EXPECT_EQ(DecidePopup(c.page, c.target), c.d) << varnik::ToUtf8(c.target);
}
