/*
 * Builds a throwaway self-signed certificate in memory: a fresh P-256 key signs a certificate
 * whose subject and issuer are the same name, and the result is returned as DER. The key is
 * dropped on return, so a caller can parse the certificate but not sign anything with it.
 */
#include "platform/crypto/testing/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace qx::crypto::testing {

std::vector<uint8_t> MakeTestCertificateDer(const TestCertificateSpec& spec) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!key || !x) throw std::runtime_error("no key or certificate");
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    if (!ASN1_TIME_set_string_X509(X509_getm_notBefore(x.get()), spec.notBefore.c_str()) ||
        !ASN1_TIME_set_string_X509(X509_getm_notAfter(x.get()), spec.notAfter.c_str()))
        throw std::runtime_error("bad validity text");
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key.get());
    // Signing comes last because the signature covers the fields set above.
    if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) throw std::runtime_error("signing failed");
    unsigned char* out = nullptr;
    // With a null out pointer OpenSSL allocates the buffer, so it is copied and then released with
    // OPENSSL_free.
    const int n = i2d_X509(x.get(), &out);
    if (n <= 0) throw std::runtime_error("encoding failed");
    std::vector<uint8_t> der(out, out + n);
    OPENSSL_free(out);
    return der;
}

}  // namespace qx::crypto::testing
