#pragma once
// Test support: one set of certificate, key and PKCS#12 files made with the
// openssl tool in its private folder. Passwords of the PKCS#12 files:
// kFixturePassword, except where a name says otherwise.
//   ca.key ca.pem ca.der        a root CA (EC P-256, CA:TRUE), "Test Root CA"
//   client.key                  RSA 2048, PKCS#8 PEM; client.rsa.der its PKCS#1 DER
//   client.pem client.der       signed by the CA, CA:FALSE, client authentication,
//                               subject "Client ユーザー"
//   modern.p12                  client, key and CA, current ciphers
//   legacy.p12                  the same with RC2-40 and 3DES ("-legacy")
//   nonascii.p12                password kFixtureNonAsciiPassword
//   empty.p12                   empty password
//   clientonly.p12              client and key, no CA
//   caonly.p12                  the CA alone, no key
//   eckey.p12                   a client certificate with an EC key
//   big.pem                     a self-signed certificate of about 3000 bytes (DER)
//   bag.pem                     the CA as "openssl pkcs12" writes it: text before the block
//   enc.key enc8.key            encrypted keys (PKCS#1 with PEM headers, PKCS#8)
//   slowmac.p12                 modern.p12 whose MAC claims 10 000 000 iterations
//                               (its digest is never computed, so it is wrong too)
#include "platform/crypto/testing/openssl_tool.h"

namespace qx::crypto::testing {

inline constexpr char kFixturePassword[] = "s3cret-Pw";
inline constexpr char kFixtureNonAsciiPassword[] = "パスワード鍵";

// Makes every file above; throws std::runtime_error when a step fails.
void MakeCertFixtures(const OpenSslTool& tool);

// Writes the PKCS#12 file `from` as `to` with a MAC that claims `iterations`
// (and a salt of 8 bytes) but whose digest is left empty: what a file that
// asks for that much work looks like, made without doing the work.
void ClaimMacIterations(const OpenSslTool& tool, const std::string& from, const std::string& to, int iterations);

}  // namespace qx::crypto::testing
