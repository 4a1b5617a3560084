/*
 * Wraps an OpenSSL certificate in a shared holder and reads its validity times and DER bytes.
 * ParseCertificateDer builds its holder through MakeCertContextPtr, so a non-null pointer from
 * either one holds a certificate. A CertContext built directly on null still works: its accessors
 * return nothing or an empty vector.
 */
#include "platform/crypto/cert_context.h"

#include <climits>

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace qx::crypto {
namespace {

// Seconds from 1970-01-01T00:00:00Z to t, for any year X.509 can hold.
std::optional<int64_t> unixSeconds(const ASN1_TIME* t) {
    if (!t) return std::nullopt;
    ASN1_TIME* epoch = ASN1_TIME_set(nullptr, 0);
    if (!epoch) return std::nullopt;
    int days = 0, seconds = 0;
    // The result is whole days plus leftover seconds of the same sign: 1970-01-02T00:00:01Z gives
    // 1 and 1, so 86401; times before 1970 come out negative.
    const int ok = ASN1_TIME_diff(&days, &seconds, epoch, t);
    ASN1_TIME_free(epoch);
    if (!ok) return std::nullopt;
    return int64_t(days) * 86400 + seconds;
}

}  // namespace

CertContext::CertContext(X509* certificate) : x509_(certificate) {
    // Adds a reference of its own, so the caller must still free the one it passed in.
    if (x509_) X509_up_ref(x509_);
}

CertContext::~CertContext() { X509_free(x509_); }

std::optional<int64_t> CertContext::notBefore() const {
    return x509_ ? unixSeconds(X509_get0_notBefore(x509_)) : std::nullopt;
}

std::optional<int64_t> CertContext::notAfter() const {
    return x509_ ? unixSeconds(X509_get0_notAfter(x509_)) : std::nullopt;
}

std::vector<uint8_t> CertContext::der() const {
    if (!x509_) return {};
    unsigned char* out = nullptr;
    const int n = i2d_X509(x509_, &out);
    if (n <= 0) return {};
    std::vector<uint8_t> bytes(out, out + n);
    OPENSSL_free(out);
    return bytes;
}

CertContextPtr MakeCertContextPtr(X509* certificate) {
    if (!certificate) return {};
    return std::make_shared<const CertContext>(certificate);
}

CertContextPtr ParseCertificateDer(const uint8_t* data, size_t size, size_t* consumed) {
    // Stays 0 on every failure; on success it tells where data after the certificate begins.
    if (consumed) *consumed = 0;
    if (!data || size == 0 || size > size_t(LONG_MAX)) return {};
    const unsigned char* p = data;
    X509* x = d2i_X509(nullptr, &p, long(size));
    if (!x) return {};
    if (consumed) *consumed = size_t(p - data);
    CertContextPtr holder = MakeCertContextPtr(x);
    X509_free(x);  // the holder keeps its own reference
    return holder;
}

}  // namespace qx::crypto
