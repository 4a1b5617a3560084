// The certificate utilities over files the openssl tool makes at run time.
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/testing/cert_fixtures.h"
#include "platform/crypto/testing/test_certificate.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"

using namespace corvane::CertUtil;
using namespace qx::crypto::testing;

namespace {

// The fixture files are made once and shared by every test of the suite, since each comes from a
// run of the openssl tool or a copy of its output. Tests may add files of their own, but must not
// alter the shared ones, or the result would depend on the order of the tests.
class CertFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tool_ = new OpenSslTool;
        MakeCertFixtures(*tool_);
        auto der = tool_->readFile("ca.der"), pem = tool_->readFile("ca.pem");
        // Crosses content with name: the same certificate in both forms under five extensions, so
        // a table row can show which form each name accepts.
        for (const char* ext : {"pem", "crt", "cer", "der", "txt"}) {
            tool_->writeFile(std::string("pemform.") + ext, pem);
            tool_->writeFile(std::string("derform.") + ext, der);
        }
        auto trailing = der;
        // Two bytes behind a complete certificate: it still parses, and only the length check can
        // refuse it.
        trailing.insert(trailing.end(), {0x00, 0x01});
        tool_->writeFile("trailing.cer", trailing);
        tool_->writeFile("trailing.der", trailing);
        for (const char* ext : {"pem", "der", "cer"}) tool_->writeFile(std::string("empty.") + ext, {});
        tool_->writeText("junk.cer", "not a certificate at all");
        // Copies under chosen names, because the extension decides how the key loader reads them.
        tool_->writeFile("client-key.der", tool_->readFile("client.rsa.der"));
        tool_->writeFile("client-key.key", tool_->readFile("client.key"));
    }
    static void TearDownTestSuite() {
        delete tool_;
        tool_ = nullptr;
    }
    static std::string path(const std::string& name) { return tool_->path(name); }
    // The PKCS#12 import takes a UTF-16 path, the certificate and key loaders take an ANSI one.
    static std::u16string wide(const std::string& name) { return AnsiToWideCString(path(name)); }
    static OpenSslTool* tool_;
};
OpenSslTool* CertFiles::tool_ = nullptr;

}  // namespace

// Walks the loader through name, form and parse flag. A ".pem" name has no second try, so DER
// content gives -1 there. An empty ".pem" also fails in reading (-1), while an empty ".der" is
// read as zero bytes and fails only in parsing (-2), or loads when parsing is off. The 24 bytes of
// "junk.cer" are the length of its text.
TEST_F(CertFiles, LoadCertificateFileByKindAndForm) {
    const auto der = tool_->readFile("ca.der");
    struct Case {
        const char* file;
        bool parse;
        int result;
        size_t bytes;  // of data when loaded
    } cases[] = {
        {"pemform.pem", true, 0, der.size()},  {"pemform.crt", true, 0, der.size()},
        {"pemform.cer", true, 0, der.size()},  {"pemform.txt", true, 0, der.size()},
        {"derform.der", true, 0, der.size()},  {"derform.crt", true, 0, der.size()},  // PEM tried, then DER
        {"derform.cer", true, 0, der.size()},  {"derform.pem", true, -1, 0},  // DER in a .pem
        {"pemform.der", true, -2, 0},          // a .der is read as DER: PEM text is no certificate
        {"bag.pem", true, 0, der.size()},      // text before the block is skipped
        {"trailing.cer", true, -11, 0},        {"trailing.der", true, -11, 0},
        {"empty.pem", true, -1, 0},            {"empty.der", true, -2, 0},
        {"empty.cer", true, -2, 0},            {"empty.pem", false, -1, 0},
        {"empty.der", false, 0, 0},            {"empty.cer", false, 0, 0},
        {"junk.cer", true, -2, 0},             {"junk.cer", false, 0, 24},
        {"missing.cer", true, -1, 0},          {"missing.der", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.parse ? " parse" : " bytes"));
        CertificateInfo info;
        // A marker that survives only if a failed load leaves the record alone.
        info.fileName = "untouched";
        EXPECT_EQ(LoadCertificateFile(info, path(c.file), c.parse), c.result);
        if (c.result != 0) {
            EXPECT_EQ(info.fileName, "untouched");
            EXPECT_FALSE(info.installed);
            continue;
        }
        EXPECT_EQ(info.data.size(), c.bytes);
        EXPECT_EQ(info.installed, 1);
        EXPECT_EQ(info.fileName, c.file);
        EXPECT_EQ(info.sourcePath, path(c.file));
        if (c.parse) {
            // Both forms must end in the same DER bytes, whichever reading succeeded.
            EXPECT_EQ(info.data, der);
            EXPECT_EQ(info.subject, u"Test Root CA");
            EXPECT_EQ(info.issuer, u"Test Root CA");
            EXPECT_GT(info.notAfter, info.notBefore);
            ASSERT_TRUE(info.context);
        }
    }
}

// Only the content decides: an EC key is taken like an RSA one, while encrypted keys, a
// certificate and junk are all refused with -2. A file that cannot be read keeps the loader's -1.
TEST_F(CertFiles, KeyFilesMustBeUnencryptedPrivateKeys) {
    const auto pkcs1 = tool_->readFile("client.rsa.der");
    struct Case {
        const char* file;
        int result;
    } cases[] = {{"client-key.key", 0}, {"client-key.der", 0}, {"ec.key", 0},       {"enc.key", -2},
                 {"enc8.key", -2},      {"client.pem", -2},    {"empty.cer", -2},   {"junk.cer", -2},
                 {"missing.key", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CertificateInfo info;
        EXPECT_EQ(LoadPrivateKeyFile(info, path(c.file)), c.result);
        // The flag tells a loaded record from an untouched one, since a refused file must not
        // reach `info`.
        EXPECT_EQ(info.installed, c.result == 0);
    }
    CertificateInfo der;
    ASSERT_EQ(LoadPrivateKeyFile(der, path("client-key.der")), 0);
    EXPECT_EQ(der.data, pkcs1);  // a DER file goes as it is
    CertificateInfo pem;
    ASSERT_EQ(LoadPrivateKeyFile(pem, path("client-key.key")), 0);
    // The two reads are temporaries that live until the comparison's argument is complete, so the
    // pointer stays valid during the decoding.
    EXPECT_EQ(pem.data, DecodePem(reinterpret_cast<const char*>(tool_->readFile("client.key").data()),
                                  tool_->readFile("client.key").size()));  // the PEM body, PKCS#8
}

// Each row names the expected code and whether a root, a client certificate and a key are found.
// "clientonly.p12" has no authority, so its root is empty; "caonly.p12" has neither key nor client
// certificate. Passwords differing only in case or missing their last character must give 103.
TEST_F(CertFiles, Pkcs12ImportsAndRootAndClientByMeaning) {
    const auto caDer = tool_->readFile("ca.der"), clientDer = tool_->readFile("client.der");
    const auto keyDer = tool_->readFile("client.rsa.der");
    struct Case {
        const char* file;
        std::u16string password;
        int code;
        bool root, client, key;
    } cases[] = {
        {"modern.p12", u"s3cret-Pw", 0, true, true, true},
        {"legacy.p12", u"s3cret-Pw", 0, true, true, true},  // RC2-40 and 3DES
        {"nonascii.p12", u"パスワード鍵", 0, true, true, true},
        {"empty.p12", u"", 0, true, true, true},
        {"clientonly.p12", u"s3cret-Pw", 0, false, true, true},
        {"caonly.p12", u"s3cret-Pw", 0, true, false, false},
        {"modern.p12", u"s3cret-pw", 103, false, false, false},
        {"nonascii.p12", u"パスワード", 103, false, false, false},
        {"ca.der", u"s3cret-Pw", 102, false, false, false},
        {"junk.cer", u"", 102, false, false, false},
        {"missing.p12", u"s3cret-Pw", 101, false, false, false},
        // Its MAC claims ten million rounds: refused before one runs.
        {"slowmac.p12", u"s3cret-Pw", 105, false, false, false},
        {"slowmac.p12", u"", 105, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Store store;
        Result r = ImportPkcs12(store, wide(c.file), c.password);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(store.IsOpen(), c.code == 0);
        if (c.code == 101) {
            ASSERT_TRUE(r.systemError);
            // The errno of the failed read has to come through unchanged.
            EXPECT_EQ(r.systemError->code(), ENOENT);
        }
        if (c.code == 105) {
            ASSERT_TRUE(r.systemError);
            // The text must name the refused count, so that the reason can be shown.
            EXPECT_NE(std::string(r.systemError->what()).find("10000000"), std::string::npos) << r.systemError->what();
        }
        if (c.code != 0) {
            // A failed import leaves the store closed, and listing a closed store throws instead
            // of giving an empty list.
            EXPECT_THROW(EnumStoreCertificates(store), Result);
            continue;
        }
        CertContextPtr root = FindRootCertificate(store), client = FindClientCertificate(store);
        EXPECT_EQ(bool(root), c.root);
        EXPECT_EQ(bool(client), c.client);
        if (root) {
            EXPECT_EQ(root->der(), caDer);
        }
        if (client) {
            EXPECT_EQ(client->der(), clientDer);
        }
        // For "caonly.p12" the client holder is empty, which the export must answer with no bytes
        // rather than an exception.
        const std::vector<uint8_t> exported = ExportPrivateKeyDer(store, client);
        if (c.key) {
            EXPECT_EQ(exported, keyDer);  // equals "openssl rsa -traditional -outform DER"
        } else {
            EXPECT_TRUE(exported.empty());
        }
        // The client certificate leads the file; being "CA:FALSE" it is no root.
        if (c.root && c.client) {
            EXPECT_EQ(EnumStoreCertificates(store).front()->der(), clientDer);
            EXPECT_FALSE(IsCaCertificate(EnumStoreCertificates(store).front()));
        }
        EXPECT_TRUE(ExportPrivateKeyDer(store, root).empty());  // the key is not the CA's
        // After closing, the store must behave just as after a failed import.
        store.Close();
        EXPECT_FALSE(store.IsOpen());
        EXPECT_THROW(EnumStoreCertificates(store), Result);
    }
}

// The import and the search by key work for an EC key as well; only the PKCS#1 export, an RSA
// format, cannot be made.
TEST_F(CertFiles, NonRsaKeyExportThrows555) {
    Store store;
    ASSERT_EQ(ImportPkcs12(store, wide("eckey.p12"), u"s3cret-Pw").code, 0);
    CertContextPtr client = FindClientCertificate(store);
    ASSERT_TRUE(client);
    try {
        ExportPrivateKeyDer(store, client);
        // Reached only if nothing was thrown; it records the failure and leaves the test.
        FAIL();
    } catch (const Result& r) {
        EXPECT_EQ(r.code, 555);
    }
}

// Also covers empty holders, which give an empty name and false.
TEST_F(CertFiles, NamesUsageAndRecords) {
    CertificateInfo client;
    ASSERT_EQ(LoadCertificateFile(client, path("client.pem"), true), 0);
    EXPECT_EQ(client.subject, u"Client ユーザー");
    EXPECT_EQ(client.issuer, u"Test Root CA");
    EXPECT_TRUE(IsClientCertificate(client.context));
    EXPECT_FALSE(IsCaCertificate(client.context));
    EXPECT_EQ(GetSubjectName({}), u"");
    EXPECT_FALSE(IsCaCertificate({}));
    // The path need not exist: the record takes its file name from it and its bytes from the
    // certificate.
    CertificateInfo r = MakeCertificateRecord(client.context, "/x/y/z.p12");
    EXPECT_EQ(r.data, tool_->readFile("client.der"));
    EXPECT_EQ(r.fileName, "z.p12");
    EXPECT_EQ(r.notAfter, client.notAfter);
    EXPECT_EQ(r.installed, 1);
    EXPECT_EQ(r.isPrivateKey, 0);
}

// Needs no fixture files. Hosts are taken from the functions themselves, so the expectations hold
// whatever the profile sets.
TEST(CertUtilText, EndpointsAndDestinationTexts) {
    EXPECT_EQ(MakeCloudEndpoint(30, true), JapanCloudHost() + "/velk/device/");
    EXPECT_EQ(MakeCloudEndpoint(86, false), OverseasCloudHost() + "/velk/device/");
    EXPECT_EQ(MakeCloudEndpoint(10, true), JapanCloudHost() + "/dev-sorel-1.php");
    EXPECT_EQ(MakeCloudEndpoint(10, false), OverseasCloudHost() + "/dev-sorel-1.php");
    // One endpoint of each path, so that recognition is tried with both: the newer family's on the
    // Japanese service, the other models' overseas.
    const std::string jp = MakeCloudEndpoint(30, true), ov = MakeCloudEndpoint(10, false);
    // The last number of each destination is its cloud flag. The third row has a real cloud
    // address with the flag at 0 and must show the address itself.
    struct Case {
        DestinationSettings d;
        std::string text;
    } cases[] = {
        {{jp, 443, 1, 1}, "Tervo Cirrova"},
        {{ov, 443, 1, 1}, WideToCodePage(u"Corvane Cirrova Service(海外)", kCodePageAnsi)},
        {{jp, 443, 1, 0}, jp},  // not flagged as the cloud: the host itself
        {{"a&b.example/x&&y", 80, 0, 0}, "a&&b.example/x&&&&y"},
        {{"", 80, 0, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d.host);
        EXPECT_EQ(DestinationText(c.d), c.text);
    }
    EXPECT_FALSE(IsCloudDestination({jp, 443, 1, 0}));
    EXPECT_TRUE(IsJapanCloudDestination({jp, 443, 1, 1}));
    EXPECT_TRUE(IsOverseasCloudDestination({ov, 80, 0, 1}));
}

// A trailing dot gives an empty text, just as no dot does. A name that starts with its only dot
// still has an extension, so "/a/.pem" counts as a PEM file.
TEST(CertUtilText, FileExtensionIsTheTextAfterTheLastDot) {
    EXPECT_EQ(GetFileExtension(u"/a.b/c.PEM"), u"PEM");
    EXPECT_EQ(GetFileExtension(u"/a.b/c"), u"");
    EXPECT_EQ(GetFileExtension(u"/a/c."), u"");
    EXPECT_EQ(GetFileExtension(u"/a/.pem"), u"pem");
    EXPECT_EQ(GetFileExtension(u""), u"");
    EXPECT_EQ(GetFileKind(u"/a/.pem"), FileKindPem);
}

// Times are seconds since 1970 in an unsigned 32-bit field. One second before 1970 would be -1 and
// becomes 0. The largest value, 4294967295, is 2106-02-07 06:28:15; one second later must stay at
// it instead of wrapping to 0. The date in 2034 passes unchanged.
TEST_F(CertFiles, ValidityIsClampedToThirtyTwoBits) {
    struct Case {
        const char* notBefore;
        const char* notAfter;
        uint32_t before, after;
    } cases[] = {
        {"19691231235959Z", "99991231235959Z", 0, 0xFFFFFFFFu},  // the "no expiry" date
        {"20240101000000Z", "21060207062816Z", 1704067200u, 0xFFFFFFFFu},
        {"20240101000000Z", "21060207062815Z", 1704067200u, 0xFFFFFFFFu},
        {"20240101000000Z", "20340101000000Z", 1704067200u, 2019686400u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notAfter);
        // The same name is rewritten for each case. With ".cer" the DER bytes are first tried as
        // PEM, then read as they are.
        tool_->writeFile("validity.cer", qx::crypto::testing::MakeTestCertificateDer({"V", c.notBefore, c.notAfter}));
        CertificateInfo info;
        ASSERT_EQ(LoadCertificateFile(info, path("validity.cer"), true), 0);
        EXPECT_EQ(info.notBefore, c.before);
        EXPECT_EQ(info.notAfter, c.after);
    }
}

// Damages a good file in two ways, by truncation and by changing one byte, and requires a plain
// result code each time.
TEST_F(CertFiles, DamagedPkcs12FilesNeverCrashTheImport) {
    const auto good = tool_->readFile("legacy.p12");
    std::vector<std::vector<uint8_t>> damaged;
    // Starts at length 0, so the empty file is included. A file of 3000 bytes would give 82
    // truncated copies, the longest 2997 bytes.
    for (size_t cut = 0; cut < good.size(); cut += 37) damaged.emplace_back(good.begin(), good.begin() + long(cut));
    for (size_t at = 0; at < good.size(); at += 53) {
        auto flipped = good;
        // XOR with a non-zero value always changes the byte, so no copy equals the good file.
        flipped[at] ^= 0x5A;
        damaged.push_back(flipped);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        tool_->writeFile("damaged.p12", damaged[i]);
        Store store;
        const Result r = ImportPkcs12(store, wide("damaged.p12"), u"s3cret-Pw");
        SCOPED_TRACE(i);
        // 101 is not accepted, because the file has just been written and can be read.
        EXPECT_TRUE(r.code == 0 || r.code == 102 || r.code == 103 || r.code == 104) << r.code;
        // The store is open exactly when the code is 0, whatever the damage was.
        EXPECT_EQ(store.IsOpen(), r.code == 0);
        if (r.code == 0) {
            // A flip the MAC does not cover (outside the authenticated data) may still open.
            EXPECT_NO_THROW(FindClientCertificate(store));
        }
    }
}
