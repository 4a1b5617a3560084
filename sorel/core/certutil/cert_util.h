#pragma once
// Certificate utilities of the network and certificate dialogs: the cloud
// upload endpoints and destination texts, the kind of a certificate file,
// certificate and key files read into the certificate record, names,
// validity and usage of a certificate, and the PKCS#12 store with the export
// of its private key. None of them talks to a logger.
//
// Two targets share this header: qx::certutil (endpoints and file kinds, which
// the communication classes need) and qx::certfiles (everything that reads
// files, certificates or records; it links the communication records).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/cert_context.h"
#include "platform/crypto/certificates.h"
#include "sorel/core/comm/comm_records.h"

namespace corvane::CertUtil {

using qx::crypto::CertContextPtr;
using qx::crypto::MakeCertContextPtr;

// ---- cloud endpoints ----

// The maker's two cloud services each have a host name, a setting of the
// application: profile section "Settings", keys "CloudHostJapan" and
// "CloudHostOverseas". An absent or empty value gives the edition's host
// (texts 2696 and 2697 of the resource library), and without those the
// default below.
inline constexpr int kTextJapanCloudHost = 2696;
inline constexpr int kTextOverseasCloudHost = 2697;
inline constexpr char kDefaultJapanCloudHost[] = "jp.cirrova.example";
inline constexpr char kDefaultOverseasCloudHost[] = "global.cirrova.example";
// The one reading of the two hosts; every endpoint text is built from it.
std::string CloudHost(bool japan);
std::string JapanCloudHost();
std::string OverseasCloudHost();

// An endpoint is a host directly followed by the path of the model family
// (no scheme): the newer generation's, and every other model's.
inline constexpr char kCloudPathOmvikFamily[] = "/velk/device/";
inline constexpr char kCloudPathOtherModels[] = "/dev-sorel-1.php";

// The endpoint of the model's family on the chosen service.
std::string MakeCloudEndpoint(int modelCode, bool japan);

// True when the address contains one of the service's two endpoint texts
// anywhere (case-sensitive substring search, as the loggers' addresses have
// always been recognised).
bool IsJapanCloudEndpoint(std::string_view address);
bool IsOverseasCloudEndpoint(std::string_view address);
bool IsCloudEndpoint(std::string_view address);

// False whenever the destination's isCloud flag is 0; else the endpoint test
// on its host.
bool IsJapanCloudDestination(const DestinationSettings& d);
bool IsOverseasCloudDestination(const DestinationSettings& d);
bool IsCloudDestination(const DestinationSettings& d);
// For a static text: text 32827 or 32828 for the two cloud services, else the
// host as stored; every "&" doubled so that the control shows it. ANSI code page.
std::string DestinationText(const DestinationSettings& d);

// ---- results ----

// The failure behind a result: errno of a file access (code > 0), or OpenSSL's
// own text (code 0).
class SystemError : public std::runtime_error {
public:
    SystemError(int code, const std::string& text);
    int code() const { return code_; }

private:
    int code_;
};

// Result of the certificate operations, also thrown by value.
struct Result {
    int code = 0;
    std::u16string message;  // left empty by the operations here
    std::shared_ptr<SystemError> systemError;
};

inline constexpr int kImported = 0;
inline constexpr int kPkcs12CannotOpen = 101;
inline constexpr int kPkcs12NotPkcs12 = 102;
inline constexpr int kPkcs12WrongPassword = 103;
inline constexpr int kPkcs12ImportFailed = 104;
// The file asks for more key-derivation rounds than any real file does (the
// system error's text says which part and how many); nothing of it was run.
inline constexpr int kPkcs12TooMuchWork = 105;
inline constexpr int kNoStoreOpen = 110;
inline constexpr int kCryptoFailure = 555;

// ---- files ----

// Certificate file kinds by the extension of the file name (the text after
// its last dot), compared in lower case: "p12", "pfx", "pem", "der".
enum FileKind { FileKindUnknown = 0, FileKindP12 = 1, FileKindPfx = 2, FileKindPem = 3, FileKindDer = 4 };
// The text after the last dot of the file name, without the dot; empty for an
// empty path and for a name without one. A dot in a folder name does not count.
std::u16string GetFileExtension(std::u16string_view path);
int GetFileKind(std::u16string_view path);

// The whole file, binary. Throws Result 555 with errno when it cannot be read.
std::vector<uint8_t> ReadDerFile(const std::u16string& path);
// The whole file, then DecodePem of it.
std::vector<uint8_t> ReadPemFile(const std::u16string& path);
// The Base64 body of the first PEM block; throws Result 555 when there is none
// (an empty text, bad Base64) or when the block is encrypted.
std::vector<uint8_t> DecodePem(const char* text, size_t length);

// Loads a certificate file (path in the ANSI code page) into `out`:
//   0 loaded; -1 the file could not be read or decoded; -2 the bytes are not
//   a certificate; -10 the certificate has no encoded form; -11 the file holds
//   more than the certificate.
// PEM is read for ".pem", DER for ".der", and PEM first, then DER, for any
// other name. With parse false only the bytes are read. On failure `out` is
// left as it was.
int LoadCertificateFile(CertificateInfo& out, const std::string& path, bool parse);
// A private-key file: read as LoadCertificateFile with parse false, and only
// taken when those bytes are an unencrypted private key (PKCS#1 or PKCS#8);
// -2 otherwise. The bytes of a refused file are wiped.
int LoadPrivateKeyFile(CertificateInfo& out, const std::string& path);

// ---- certificates ----

std::u16string GetSubjectName(const CertContextPtr& c);
std::u16string GetIssuerName(const CertContextPtr& c);
// A certificate authority: basic constraints with cA true. (A "CA:FALSE"
// client certificate carries the extension too, and is no root.)
bool IsCaCertificate(const CertContextPtr& c);
// Extended key usage lists client authentication; no extension: false.
bool IsClientCertificate(const CertContextPtr& c);
// A record of a certificate as the dialogs show and install it.
CertificateInfo MakeCertificateRecord(const CertContextPtr& c, const std::string& sourcePath);

// ---- PKCS#12 store ----

// One imported PKCS#12 file, kept in memory only (no key store of any kind):
// its raw bytes, and once the password opened it, its certificates in the
// file's order and its private key. Every import closes the previous one.
class Store {
public:
    Store() = default;
    virtual ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Forgets the contents; the raw bytes are wiped.
    void Close();
    bool IsOpen() const { return open_; }

private:
    friend Result ImportPkcs12(Store&, const std::u16string&, const std::u16string&);
    friend std::vector<CertContextPtr> EnumStoreCertificates(const Store&);
    friend std::vector<uint8_t> ExportPrivateKeyDer(const Store&, const CertContextPtr&);
    friend bool StoreHasKey(const Store&);
    friend CertContextPtr FindClientCertificate(const Store&);

    bool open_ = false;
    std::vector<uint8_t> bytes_;
    qx::crypto::Pkcs12Contents contents_;
};

// Imports a PKCS#12 file: 0, or 101 (cannot be read, with errno), 102 (not
// PKCS#12), 103 (the password does not open it), 104 (its contents cannot be
// read, with OpenSSL's text), 105 (it asks for too much key-derivation work,
// with the count). Never throws. The password is wiped by the
// caller; its UTF-8 copy here is wiped before the return.
Result ImportPkcs12(Store& store, const std::u16string& path, const std::u16string& password);
// Every certificate of the open store in the file's order; throws Result 110
// when no store is open.
std::vector<CertContextPtr> EnumStoreCertificates(const Store& store);
// The root certificate of the store: its certificate authority, the
// self-signed one when there are several, else the first; empty when none.
CertContextPtr FindRootCertificate(const Store& store);
// The client certificate: the one that matches the store's private key; with
// no key, the last client-authentication certificate; empty when none.
CertContextPtr FindClientCertificate(const Store& store);
bool StoreHasKey(const Store& store);
// The store's private key as PKCS#1 RSAPrivateKey DER when it belongs to the
// certificate; empty when it does not (or there is none, or the holder is
// empty). Throws Result 555 when the key is not an RSA key. The caller wipes
// the bytes after use.
std::vector<uint8_t> ExportPrivateKeyDer(const Store& store, const CertContextPtr& c);

}  // namespace corvane::CertUtil
