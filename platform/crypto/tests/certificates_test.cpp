/*
 * Exercises PEM decoding, certificate queries, private keys, PKCS#12 opening and file reading
 * against fixture files made once for the suite in a temporary folder. Tests reach those files by
 * name through the shared tool_, and the work-limit test adds files of its own to the same folder.
 * Some of these come from the openssl tool, the others from OpenSSL calls in the helpers in the
 * middle. The PKCS#12 tests check the status and also what the output holds afterwards.
 */
#include "platform/crypto/certificates.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <memory>

#include "platform/crypto/testing/cert_fixtures.h"

using namespace qx::crypto;
using namespace qx::crypto::testing;

namespace {

// The tests share one set of fixtures, so a test that overwrote or removed a file would change
// what later tests see. New files need names of their own.
class Certificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tool_ = new OpenSslTool;
        MakeCertFixtures(*tool_);
    }
    static void TearDownTestSuite() {
        // Deleting the tool also removes its folder, and the fixtures with it.
        delete tool_;
        tool_ = nullptr;
    }
    static std::vector<uint8_t> file(const std::string& name) { return tool_->readFile(name); }
    // Gives an empty holder when the file does not parse.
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
    // Refusal is an exception here, not an empty vector: bare DER, an encrypted key, empty input
    // and a block whose body is not base64 each throw.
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
    // 32 bytes of two hex digits each, with one separator between neighbours: 32 * 3 - 1 = 95
    // characters.
    EXPECT_EQ(fp.size(), 32u * 3 - 1);
    EXPECT_NE(certificateText(*client).find("Client ユーザー"), std::string::npos);
}

TEST_F(Certificates, PrivateKeysParseUnencryptedOnly) {
    struct Case {
        const char* file;
        bool key;
    } cases[] = {{"client.key", true}, {"client.rsa.der", true}, {"ec.key", true},  {"enc.key", false},
                 {"enc8.key", false},  {"client.pem", false},    {"ca.der", false}, {"modern.p12", false}};
    // Unlike the PEM decoder, parsePrivateKey reports refusal by an empty key and does not throw,
    // for encrypted keys as well as for files that hold no key of their own, such as certificates.
    for (const Case& c : cases) {
        auto b = file(c.file);
        EXPECT_EQ(!parsePrivateKey(b.data(), b.size()).empty(), c.key) << c.file;
    }
    auto k = file("client.key");
    PrivateKey key = parsePrivateKey(k.data(), k.size());
    ASSERT_TRUE(key.isRsa());
    // The key was read from client.key, yet its export must equal the separate DER fixture byte
    // for byte.
    EXPECT_EQ(key.exportRsaPkcs1Der(), file("client.rsa.der"));
    EXPECT_TRUE(key.matches(*cert("client.der")));
    EXPECT_FALSE(key.matches(*cert("ca.der")));
    auto e = file("ec.key");
    // The table above shows that ec.key parses, so the throw comes from the export: PKCS#1
    // describes RSA keys only.
    EXPECT_THROW(parsePrivateKey(e.data(), e.size()).exportRsaPkcs1Der(), CryptoError);
}

TEST_F(Certificates, Pkcs12StatusesAndContents) {
    // The last two fields say what the output must hold after the call. A refused file has 0 and
    // false there, so nothing partial may be left behind.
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
        // Fresh for each case, so the counts below come from this one call.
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

namespace {

// The fixture's client certificate and key, and PKCS#12 files the tool does not
// write: made with no password at all, or with a key protected by scrypt.
struct ClientPair {
    // Null until the constructor fills it; the deleter frees it with the object, so the helpers
    // below only borrow it.
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};

    explicit ClientPair(const OpenSslTool& t) {
        const auto pem = t.readFile("client.pem"), keyPem = t.readFile("client.key");
        // The BIO reads the vector's memory in place, so pem has to stay alive until the BIO is
        // freed.
        BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
        cert.reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
        BIO_free(b);
        b = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
        key.reset(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
        BIO_free(b);
        // Checked only after both BIOs are freed, so a throw leaks neither of them.
        if (!cert || !key) throw std::runtime_error("the client fixture does not read");
    }
};

// Takes ownership of p12 and frees it on each path. A null p12 or a failed encoding gives an empty
// vector, because the length is clamped to 0.
std::vector<uint8_t> der(PKCS12* p12) {
    unsigned char* out = nullptr;
    const int n = p12 ? i2d_PKCS12(p12, &out) : 0;
    std::vector<uint8_t> bytes(out, out + std::max(n, 0));
    OPENSSL_free(out);
    PKCS12_free(p12);
    return bytes;
}

// Nothing encrypted, the MAC made without a password and run macIterations times.
std::vector<uint8_t> withoutPassword(const ClientPair& c, int macIterations) {
    // The two -1 arguments leave key and certificate in the clear, so macIterations is the only
    // work count that matters in the file.
    return der(PKCS12_create(nullptr, nullptr, c.key.get(), c.cert.get(), nullptr, -1, -1, 0, macIterations, 0));
}

// The key shrouded with scrypt of cost n x r x p, the MAC run once.
std::vector<uint8_t> scryptKey(const ClientPair& c, const char* pass, uint64_t n, uint64_t r, uint64_t p) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(c.key.get());
    // With no salt or IV passed in, OpenSSL picks random ones, so the file's bytes differ from run
    // to run while its cost stays the same.
    X509_ALGOR* pbe = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, n, r, p);
    X509_SIG* sig = p8 && pbe ? PKCS8_set0_pbe(pass, -1, p8, pbe) : nullptr;
    // On success sig has taken over pbe. On failure it still belongs to this function and must be
    // freed here.
    if (!sig) X509_ALGOR_free(pbe);
    PKCS8_PRIV_KEY_INFO_free(p8);
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    // The bag takes over sig, so freeing the bags later frees it too. Without sig the file would
    // simply hold no key.
    if (sig) sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create0_pkcs8(sig));
    sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create_cert(c.cert.get()));
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12* p12 = nullptr;
    // -1 stores the bags as plain data with no encryption around them. That leaves two derivations
    // to count: the key's scrypt and the MAC.
    if (PKCS12_add_safe(&safes, bags, -1, 0, nullptr)) p12 = PKCS12_add_safes(safes, 0);
    // The safes hold an encoded copy of the bags, and p12 an encoded copy of the safes, so both
    // stacks are freed here whether or not p12 was made.
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // The MAC covers the finished contents and so is added last. If that fails, p12 is dropped and
    // the result is an empty vector.
    if (p12 && PKCS12_set_mac(p12, pass, -1, nullptr, 0, 1, nullptr) != 1) {
        PKCS12_free(p12);
        p12 = nullptr;
    }
    return der(p12);
}

}  // namespace

TEST_F(Certificates, Pkcs12KeyDerivationsPastTheLimitsAreRefusedBeforeTheyRun) {
    const std::string pass = std::string("pass:") + kFixturePassword;
    // 3000 rounds for each: the MAC, the encrypted certificate part, the shrouded key.
    const std::vector<std::string> w3000 = {"pkcs12", "-export", "-inkey", "client.key", "-in", "client.pem",
                                            "-iter", "3000", "-passout", pass};
    // Both vectors are taken by value, so w3000 stays unchanged and can serve as the base of the
    // second command.
    auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    tool_->run(with(w3000, {"-out", "w3000.p12"}));
    tool_->run(with(w3000, {"-nomaciter", "-out", "w3000-mac1.p12"}));
    const ClientPair client(*tool_);
    // Written into the fixture folder, so that the loop below can read these files by name like
    // the others.
    tool_->writeFile("nopass.p12", withoutPassword(client, 3000));
    tool_->writeFile("scrypt.p12", scryptKey(client, kFixturePassword, 1024, 8, 1));

    const auto ok = Pkcs12Status::Ok, refused = Pkcs12Status::TooMuchWork;
    const struct {
        const char* file;
        std::string password;
        // Holds perDerivation, then perFile. w3000.p12 adds up to 3000 after the MAC, 6000 after
        // the certificates and 9000 after the key, so a file limit of 5999 stops at the second and
        // 8999 at the third. With a one-round MAC the sum is 1 + 3000 + 3000 = 6001. The scrypt
        // key counts 1024 * 8 * 1 = 8192, and its MAC brings the file to 8193. A total equal to
        // the limit is still accepted.
        Pkcs12WorkLimits limits;
        Pkcs12Status status;
        // The expected start of the message. The blank at its end keeps "3000 " from matching a
        // longer number such as 30000.
        std::string refusal;
    } cases[] = {
        {"w3000.p12", kFixturePassword, {3000, 9000}, ok, ""},
        {"w3000.p12", kFixturePassword, {2999, 100000}, refused, "the MAC asks for 3000 "},
        {"w3000.p12", kFixturePassword, {3000, 5999}, refused, "an encrypted part asks for 3000 "},
        {"w3000.p12", kFixturePassword, {3000, 8999}, refused, "a shrouded key asks for 3000 "},
        // No count in the MAC: one round.
        {"w3000-mac1.p12", kFixturePassword, {3000, 6001}, ok, ""},
        {"w3000-mac1.p12", kFixturePassword, {3000, 6000}, refused, "a shrouded key asks for 3000 "},
        // The empty password tries the absent one too: a second round of the MAC.
        {"nopass.p12", "", {3000, 6000}, ok, ""},
        {"nopass.p12", "", {3000, 5999}, refused, "the MAC, checked again without a password, asks for 3000 "},
        {"scrypt.p12", kFixturePassword, {8192, 8193}, ok, ""},
        {"scrypt.p12", kFixturePassword, {8191, 100000}, refused, "a shrouded key asks for 8192 "},
        // Ten million rounds would take about ten seconds; the MAC is never run
        // (it is wrong too, which a run would have told).
        {"slowmac.p12", kFixturePassword, {}, refused, "the MAC asks for 10000000 "},
        {"slowmac.p12", "", {}, refused, "the MAC asks for 10000000 "},
        {"modern.p12", kFixturePassword, {}, ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + std::to_string(c.limits.perDerivation) + " / " +
                     std::to_string(c.limits.perFile));
        const auto b = file(c.file);
        Pkcs12Contents out;
        std::string error;
        EXPECT_EQ(openPkcs12(b.data(), b.size(), c.password, out, &error, c.limits), c.status);
        if (c.status == ok) {
            EXPECT_FALSE(out.key.empty());
            EXPECT_FALSE(out.certificates.empty());
        } else {
            // rfind with position 0 can match only at the very start, so this is a prefix test.
            EXPECT_EQ(error.rfind(c.refusal, 0), 0u) << error;
            EXPECT_TRUE(out.key.empty());
            EXPECT_TRUE(out.certificates.empty());
        }
    }
}

TEST_F(Certificates, FileErrorsCarryErrno) {
    try {
        readFileBytes(tool_->path("missing.pem"));
        // Reached only when nothing was thrown, so a silent success on a missing file fails the
        // test.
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
    // p was taken before the wipe, so this looks at the old buffer and relies on wipe leaving it
    // allocated. The OR is 0 only when all three bytes are.
    EXPECT_EQ(p[0] | p[1] | p[2], 0);
    std::string s = "password-long-enough-to-be-on-the-heap";
    wipe(s);
    EXPECT_TRUE(s.empty());
}
