#pragma once
// Certificate and key files on OpenSSL 3: raw file bytes, the first PEM block,
// X.509 names, validity, basic constraints and key usage, unencrypted private
// keys, RSA export as PKCS#1 DER, PKCS#12 files with their MAC check, and a
// readable details text. Failures throw CryptoError, which carries errno (file
// access) or OpenSSL's own error text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/cert_context.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qx::crypto {

class CryptoError : public std::runtime_error {
public:
    // errnoValue 0: the text is OpenSSL's (or our own).
    CryptoError(int errnoValue, const std::string& text);
    int errnoValue() const { return errno_; }
    const std::string& text() const { return text_; }

private:
    int errno_;
    std::string text_;
};

// OpenSSL's queued error texts, joined by "; " (the queue is emptied); `fallback`
// when the queue is empty.
std::string takeOpenSslErrors(const std::string& fallback);

// Zeroes memory that held a secret, in a way the compiler keeps.
void wipe(void* p, size_t n);
void wipe(std::vector<uint8_t>& bytes);  // zeroes and empties
void wipe(std::string& text);

// The whole file, binary. CryptoError with errno when it cannot be opened or read.
std::vector<uint8_t> readFileBytes(const std::string& path);

// The Base64 body of the first PEM block ("-----BEGIN x-----" ... "-----END x-----")
// of the text, whatever its label; text before the block is skipped. CryptoError
// when there is no block, the Base64 is bad, or the block is encrypted
// ("Proc-Type: 4,ENCRYPTED").
std::vector<uint8_t> decodeFirstPemBlock(const uint8_t* text, size_t size);

// Display name as the certificate dialogs show it: the first of common name,
// organisational unit, organisation, then the e-mail address of the alternative
// name, then the e-mail attribute; UTF-8; empty when there is none.
std::string subjectDisplayName(const CertContext& c);
std::string issuerDisplayName(const CertContext& c);

// Basic constraints present (whatever their content).
bool hasBasicConstraints(const CertContext& c);
// A certificate authority: basic constraints with cA true.
bool isCertificateAuthority(const CertContext& c);
// Extended key usage lists client authentication (no extension: false).
bool isClientAuthentication(const CertContext& c);
bool isSelfSigned(const CertContext& c);

// The readable form of the whole certificate (as "openssl x509 -text" writes it).
std::string certificateText(const CertContext& c);
// SHA-256 of the DER, as "AB:CD:...".
std::string sha256Fingerprint(const CertContext& c);

// A private key held in memory only; OpenSSL wipes its key material when the
// last reference goes.
class PrivateKey {
public:
    PrivateKey() = default;
    explicit PrivateKey(EVP_PKEY* takeOwnership);
    bool empty() const { return !key_; }
    EVP_PKEY* get() const { return key_.get(); }
    bool isRsa() const;
    // The key matches the certificate's public key.
    bool matches(const CertContext& c) const;
    // RSA only: PKCS#1 RSAPrivateKey DER. CryptoError for other kinds.
    std::vector<uint8_t> exportRsaPkcs1Der() const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

// An unencrypted private key in PEM ("PRIVATE KEY", "RSA PRIVATE KEY", ...)
// or DER (PKCS#1 or PKCS#8). Empty when the bytes are no such key, or an
// encrypted one (no password is ever asked for).
PrivateKey parsePrivateKey(const uint8_t* data, size_t size);

// A PKCS#12 file's contents after its password opened it.
struct Pkcs12Contents {
    std::vector<CertContextPtr> certificates;  // in the file's order
    PrivateKey key;                            // empty without a key bag
};

// Loads the "default" and "legacy" providers once per process, so files with
// RC2 or 3DES (older export defaults) open too. False when "legacy" is missing.
bool ensureLegacyProvider();

enum class Pkcs12Status { Ok, NotPkcs12, WrongPassword, Unreadable, TooMuchWork };

// The file itself says how often the password is run through its key
// derivations (the MAC's, and each encrypted part's: an iteration count, or
// for scrypt its cost N x r x p), about a microsecond each. Real files ask for
// a few thousand (2048 is OpenSSL's default); ten million would keep the
// import busy for ten seconds. A file that asks for more than these is refused
// before any of its derivations runs.
struct Pkcs12WorkLimits {
    uint64_t perDerivation = 1'000'000;
    // All of one opening together: the MAC twice for an empty password, and
    // the encrypted parts.
    uint64_t perFile = 3'000'000;
};

// Opens a PKCS#12 blob: status NotPkcs12 when the bytes are no PKCS#12
// structure, WrongPassword when its MAC does not verify (an empty password also
// tries the absent one), Unreadable when the bags cannot be decrypted or
// decoded (`error` then holds OpenSSL's text), TooMuchWork when a key
// derivation would pass the limits (`error` then says which). The password is
// UTF-8.
Pkcs12Status openPkcs12(const uint8_t* data, size_t size, const std::string& passwordUtf8, Pkcs12Contents& out,
                        std::string* error = nullptr, const Pkcs12WorkLimits& limits = {});

}  // namespace qx::crypto
