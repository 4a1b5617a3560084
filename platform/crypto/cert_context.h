#pragma once
// A parsed X.509 certificate, shared by reference: the certificate records of
// the main program hold one to read its validity, the certificate dialogs to
// read its names. Copies of the holder share one certificate; the last copy
// frees it. An empty holder stands for "no certificate".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct x509_st X509;

namespace qx::crypto {

class CertContext {
public:
    // Takes one reference of its own on the certificate; the caller keeps its own.
    explicit CertContext(X509* certificate);
    ~CertContext();
    CertContext(const CertContext&) = delete;
    CertContext& operator=(const CertContext&) = delete;

    // Start and end of validity in seconds since 1970-01-01 UTC; negative before
    // 1970, beyond 32 bits after 2106. nullopt when the certificate's time field
    // cannot be read.
    std::optional<int64_t> notBefore() const;
    std::optional<int64_t> notAfter() const;
    // The certificate's own DER encoding.
    std::vector<uint8_t> der() const;
    // For the OpenSSL calls of the certificate utilities; owned by this object.
    X509* x509() const { return x509_; }

private:
    X509* x509_;
};

using CertContextPtr = std::shared_ptr<const CertContext>;

// A holder sharing the certificate (one reference added); empty for null.
CertContextPtr MakeCertContextPtr(X509* certificate);
// Parses one DER certificate; empty when the bytes are not a certificate.
// `consumed` receives the bytes the certificate takes (a file may hold more).
CertContextPtr ParseCertificateDer(const uint8_t* data, size_t size, size_t* consumed = nullptr);

}  // namespace qx::crypto
