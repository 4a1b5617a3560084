/*
 * Makes the test files by running the openssl tool one command at a time and, for slowmac.p12, by
 * editing a finished file through libcrypto. The order matters, since later steps read what
 * earlier ones wrote: ca.key signs client.pem, and both certificates go into the PKCS#12 exports.
 * File names are relative to the tool's private folder. The first failing step throws and leaves
 * the files made so far in place.
 */
#include "platform/crypto/testing/cert_fixtures.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qx::crypto::testing {

void MakeCertFixtures(const OpenSslTool& t) {
    const std::string pass = std::string("pass:") + kFixturePassword;
    // -nodes leaves the new keys unencrypted, so these commands need no passphrase.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    // Takes a by value, so the shared lists ec and full stay as they are for the next command.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    t.run(with({"req", "-x509"}, with(ec, {"-keyout", "ca.key", "-out", "ca.pem", "-subj", "/O=Qx Test/CN=Test Root CA",
                                           "-days", "3650", "-addext", "basicConstraints=critical,CA:TRUE"})));
    t.run({"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"});

    t.run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "client.key"});
    t.run({"rsa", "-in", "client.key", "-traditional", "-outform", "DER", "-out", "client.rsa.der"});
    t.run({"req", "-new", "-key", "client.key", "-subj", "/CN=Client ユーザー", "-utf8", "-out", "client.csr"});
    // The request itself carries no extensions; x509 -req adds the ones in this file when it
    // signs.
    t.writeText("client.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
    t.run({"x509", "-req", "-in", "client.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
           "365", "-extfile", "client.ext", "-out", "client.pem"});
    t.run({"x509", "-in", "client.pem", "-outform", "DER", "-out", "client.der"});

    const std::vector<std::string> full = {"pkcs12", "-export", "-inkey", "client.key", "-in", "client.pem",
                                           "-certfile", "ca.pem"};
    t.run(with(full, {"-out", "modern.p12", "-passout", pass}));
    t.run(with(full, {"-legacy", "-out", "legacy.p12", "-passout", pass}));
    t.run(with(full, {"-out", "nonascii.p12", "-passout", std::string("pass:") + kFixtureNonAsciiPassword}));
    t.run(with(full, {"-out", "empty.p12", "-passout", "pass:"}));
    t.run({"pkcs12", "-export", "-inkey", "client.key", "-in", "client.pem", "-out", "clientonly.p12", "-passout",
           pass});
    t.run({"pkcs12", "-export", "-nokeys", "-in", "ca.pem", "-out", "caonly.p12", "-passout", pass});

    t.run(with({"req", "-x509"}, with(ec, {"-keyout", "ec.key", "-out", "ec.pem", "-subj", "/CN=EC Client", "-days",
                                           "365", "-addext", "extendedKeyUsage=clientAuth"})));
    t.run({"pkcs12", "-export", "-inkey", "ec.key", "-in", "ec.pem", "-certfile", "ca.pem", "-out", "eckey.p12",
           "-passout", pass});

    std::string names = "subjectAltName=";
    // The names are there for their size. "host-10.a-long-name.example.jp" has 30 characters and
    // takes 32 bytes with tag and length, so the 83 entries come to 2646 bytes.
    for (int i = 0; i < 83; ++i) names += (i ? ",DNS:host-" : "DNS:host-") + std::to_string(i) + ".a-long-name.example.jp";
    t.run(with({"req", "-x509"},
               with(ec, {"-keyout", "big.key", "-out", "big.pem", "-subj", "/CN=Big", "-addext", names})));

    t.run({"pkcs12", "-in", "caonly.p12", "-nokeys", "-passin", pass, "-out", "bag.pem"});
    t.run({"rsa", "-in", "client.key", "-traditional", "-aes128", "-passout", "pass:x", "-out", "enc.key"});
    t.run({"pkey", "-in", "client.key", "-aes128", "-passout", "pass:x", "-out", "enc8.key"});
    ClaimMacIterations(t, "modern.p12", "slowmac.p12", 10'000'000);
}

void ClaimMacIterations(const OpenSslTool& t, const std::string& from, const std::string& to, int iterations) {
    const std::vector<uint8_t> in = t.readFile(from);
    const unsigned char* p = in.data();
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, long(in.size())), PKCS12_free);
    // Replaces the MAC with a fresh one holding just the salt, the count and the digest algorithm;
    // a null salt of length 8 asks for 8 random bytes. No key is derived, so no password is needed
    // and 10 000 000 iterations cost nothing.
    if (!p12 || PKCS12_setup_mac(p12.get(), iterations, nullptr, 8, EVP_sha256()) != 1)
        throw std::runtime_error("cannot set the MAC of " + from);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12.get(), &der);
    if (n <= 0) throw std::runtime_error("cannot write " + to);
    t.writeFile(to, std::vector<uint8_t>(der, der + n));
    OPENSSL_free(der);
}

}  // namespace qx::crypto::testing
