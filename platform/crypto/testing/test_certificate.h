#pragma once
// Test support: small self-signed certificates made on the spot, with the
// validity and names a test needs (times as ASN.1 text, "YYYYMMDDHHMMSSZ").
#include <cstdint>
#include <string>
#include <vector>

namespace qx::crypto::testing {

struct TestCertificateSpec {
    std::string commonName = "Test Root";
    std::string notBefore = "20240101000000Z";
    std::string notAfter = "20340101000000Z";
};

// The DER bytes; throws std::runtime_error when OpenSSL fails.
std::vector<uint8_t> MakeTestCertificateDer(const TestCertificateSpec& spec = {});

}  // namespace qx::crypto::testing
