#include "platform/crypto/certificates.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/crypto/testing/cert_fixtures.h"

using namespace qx::crypto;
using namespace qx::crypto::testing;

namespace {

class Certificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tool_ = new OpenSslTool;
        MakeCertFixtures(*tool_);
    }
    static void TearDownTestSuite() {
        delete tool_;
        tool_ = nullptr;
    }
    static std::vector<uint8_t> file(const std::string& name) { return tool_->readFile(name); }
    static CertContextPtr cert(const std::string& derName) {
        auto der = file(derName);
        return ParseCertificateDer(der.data(), der.size());
    }
    static OpenSslTool* tool_;
};
OpenSslTool* Certificates::tool_ = nullptr;

}  // namespace

TEST_F(Certificates, FirstPemBlockAndRefusals) {
    auto pem = file("ca.pem");
    EXPECT_EQ(decodeFirstPemBlock(pem.data(), pem.size()), file("ca.der"));
    // Text before the block (bag attributes) is skipped.
    auto bag = file("bag.pem");
    EXPECT_EQ(decodeFirstPemBlock(bag.data(), bag.size()), file("ca.der"));
    // Two blocks: the first counts.
    auto two = file("client.pem");
    two.insert(two.end(), pem.begin(), pem.end());
    EXPECT_EQ(decodeFirstPemBlock(two.data(), two.size()), file("client.der"));
    for (const char* bad : {"ca.der", "enc.key"}) {
        auto b = file(bad);
        EXPECT_THROW(decodeFirstPemBlock(b.data(), b.size()), CryptoError) << bad;
    }
    EXPECT_THROW(decodeFirstPemBlock(nullptr, 0), CryptoError);
    const std::string broken = "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n";
    EXPECT_THROW(decodeFirstPemBlock(reinterpret_cast<const uint8_t*>(broken.data()), broken.size()), CryptoError);
}

TEST_F(Certificates, NamesConstraintsAndUsage) {
    auto ca = cert("ca.der"), client = cert("client.der");
    ASSERT_TRUE(ca && client);
    EXPECT_EQ(subjectDisplayName(*ca), "Test Root CA");
    EXPECT_EQ(subjectDisplayName(*client), "Client ユーザー");
    EXPECT_EQ(issuerDisplayName(*client), "Test Root CA");
    EXPECT_TRUE(isCertificateAuthority(*ca));
    EXPECT_TRUE(hasBasicConstraints(*client));  // CA:FALSE is present ...
    EXPECT_FALSE(isCertificateAuthority(*client));  // ... and says no
    EXPECT_TRUE(isClientAuthentication(*client));
    EXPECT_FALSE(isClientAuthentication(*ca));  // no extended key usage at all
    EXPECT_TRUE(isSelfSigned(*ca));
    EXPECT_FALSE(isSelfSigned(*client));
    const std::string fp = sha256Fingerprint(*ca);
    EXPECT_EQ(fp.size(), 32u * 3 - 1);
    EXPECT_NE(certificateText(*client).find("Client ユーザー"), std::string::npos);
}

TEST_F(Certificates, PrivateKeysParseUnencryptedOnly) {
    struct Case {
        const char* file;
        bool key;
    } cases[] = {{"client.key", true}, {"client.rsa.der", true}, {"ec.key", true},  {"enc.key", false},
                 {"enc8.key", false},  {"client.pem", false},    {"ca.der", false}, {"modern.p12", false}};
    for (const Case& c : cases) {
        auto b = file(c.file);
        EXPECT_EQ(!parsePrivateKey(b.data(), b.size()).empty(), c.key) << c.file;
    }
    auto k = file("client.key");
    PrivateKey key = parsePrivateKey(k.data(), k.size());
    ASSERT_TRUE(key.isRsa());
    EXPECT_EQ(key.exportRsaPkcs1Der(), file("client.rsa.der"));
    EXPECT_TRUE(key.matches(*cert("client.der")));
    EXPECT_FALSE(key.matches(*cert("ca.der")));
    auto e = file("ec.key");
    EXPECT_THROW(parsePrivateKey(e.data(), e.size()).exportRsaPkcs1Der(), CryptoError);
}

TEST_F(Certificates, Pkcs12StatusesAndContents) {
    struct Case {
        const char* file;
        std::string password;
        Pkcs12Status status;
        size_t certificates;
        bool key;
    } cases[] = {
        {"modern.p12", kFixturePassword, Pkcs12Status::Ok, 2, true},
        {"legacy.p12", kFixturePassword, Pkcs12Status::Ok, 2, true},
        {"nonascii.p12", kFixtureNonAsciiPassword, Pkcs12Status::Ok, 2, true},
        {"empty.p12", "", Pkcs12Status::Ok, 2, true},
        {"caonly.p12", kFixturePassword, Pkcs12Status::Ok, 1, false},
        {"modern.p12", "wrong", Pkcs12Status::WrongPassword, 0, false},
        {"modern.p12", "", Pkcs12Status::WrongPassword, 0, false},
        {"ca.der", kFixturePassword, Pkcs12Status::NotPkcs12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        auto b = file(c.file);
        Pkcs12Contents out;
        EXPECT_EQ(openPkcs12(b.data(), b.size(), c.password, out), c.status);
        EXPECT_EQ(out.certificates.size(), c.certificates);
        EXPECT_EQ(!out.key.empty(), c.key);
    }
    auto b = file("legacy.p12");
    Pkcs12Contents out;
    ASSERT_EQ(openPkcs12(b.data(), b.size(), kFixturePassword, out), Pkcs12Status::Ok);
    // The file's order: the client certificate, then the CA.
    EXPECT_EQ(out.certificates[0]->der(), file("client.der"));
    EXPECT_EQ(out.certificates[1]->der(), file("ca.der"));
    EXPECT_EQ(out.key.exportRsaPkcs1Der(), file("client.rsa.der"));
}

TEST_F(Certificates, FileErrorsCarryErrno) {
    try {
        readFileBytes(tool_->path("missing.pem"));
        FAIL();
    } catch (const CryptoError& e) {
        EXPECT_EQ(e.errnoValue(), ENOENT);
        EXPECT_FALSE(e.text().empty());
    }
    EXPECT_EQ(readFileBytes(tool_->path("ca.der")), file("ca.der"));
}

TEST(Wipe, ZeroesAndEmpties) {
    std::vector<uint8_t> v{1, 2, 3};
    const uint8_t* p = v.data();
    wipe(v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(p[0] | p[1] | p[2], 0);
    std::string s = "password-long-enough-to-be-on-the-heap";
    wipe(s);
    EXPECT_TRUE(s.empty());
}
