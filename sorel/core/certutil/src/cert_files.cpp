// The parts of the certificate utilities that read files, certificates and
// records: target qx::certfiles.
#include <QString>

#include "platform/text/text.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"

namespace corvane::CertUtil {
namespace {

// Serves both ways of reporting: the readers throw this Result, ImportPkcs12 returns it.
Result failure(int code, int errnoValue, const std::string& text) {
    Result r;
    r.code = code;
    r.systemError = std::make_shared<SystemError>(errnoValue, text);
    return r;
}

std::string localPath(const std::u16string& path) { return WideToUtf8(path); }

// Turns the crypto library's exception into Result 555, the type that the PEM and DER fallback
// below catches.
std::vector<uint8_t> readFile(const std::u16string& path) {
    try {
        return qx::crypto::readFileBytes(localPath(path));
    } catch (const qx::crypto::CryptoError& e) {
        throw failure(kCryptoFailure, e.errnoValue(), e.text());
    }
}

std::u16string utf8ToWide(const std::string& s) { return CodePageStringToWide(s, kCodePageUtf8); }

// Reads as the file kind asks; any Result thrown by the read used last gives -1.
bool readCertificateBytes(const std::u16string& wide, std::vector<uint8_t>& out) {
    const int kind = GetFileKind(wide);
    try {
        if (kind == FileKindPem) {
            out = ReadPemFile(wide);
        } else if (kind == FileKindDer) {
            out = ReadDerFile(wide);
        } else {
            // A name such as "x.crt" does not tell the form. DER bytes fail as PEM and are then
            // read whole; a missing file fails both times, and the second failure reaches the
            // outer catch. An empty file counts as read, with zero bytes.
            try {
                out = ReadPemFile(wide);
            } catch (const Result&) {
                out = ReadDerFile(wide);
            }
        }
        return true;
    } catch (const Result&) {
        return false;
    }
}

}  // namespace

// An empty text is replaced so that what() has something to show.
SystemError::SystemError(int code, const std::string& text)
    : std::runtime_error(text.empty() ? std::string("unknown error") : text), code_(code) {}

// ---- files ----

std::vector<uint8_t> ReadDerFile(const std::u16string& path) { return readFile(path); }

std::vector<uint8_t> ReadPemFile(const std::u16string& path) {
    std::vector<uint8_t> text = readFile(path);
    try {
        std::vector<uint8_t> der = DecodePem(reinterpret_cast<const char*>(text.data()), text.size());
        qx::crypto::wipe(text);  // a key file's text is as secret as the key
        return der;
    } catch (...) {
        // The failure path wipes the text as well, then passes the same exception on to the
        // caller.
        qx::crypto::wipe(text);
        throw;
    }
}

std::vector<uint8_t> DecodePem(const char* text, size_t length) {
    try {
        return qx::crypto::decodeFirstPemBlock(reinterpret_cast<const uint8_t*>(text), length);
    } catch (const qx::crypto::CryptoError& e) {
        throw failure(kCryptoFailure, e.errnoValue(), e.text());
    }
}

int LoadCertificateFile(CertificateInfo& out, const std::string& path, bool parse) {
    const std::u16string wide = AnsiToWideCString(path);
    // Everything is gathered here and moved to `out` only at the end, which is what keeps `out`
    // unchanged on every early return.
    CertificateInfo fresh;
    fresh.sourcePath = path;
    if (!readCertificateBytes(wide, fresh.data)) return -1;
    fresh.installed = 1;
    fresh.fileName = FileNameOfPath(path);
    if (parse) {
        size_t consumed = 0;
        // `consumed` receives the length of the certificate at the start of the data, which may be
        // shorter than the file.
        CertContextPtr c = qx::crypto::ParseCertificateDer(fresh.data.data(), fresh.data.size(), &consumed);
        if (!c) return -2;
        fresh.context = c;
        fresh.notAfter = CertNotAfter(c);
        fresh.notBefore = CertNotBefore(c);
        fresh.subject = GetSubjectName(c);
        fresh.issuer = GetIssuerName(c);
        const std::vector<uint8_t> encoded = c->der();
        if (encoded.empty()) return -10;
        // With 800 bytes of certificate and 2 more behind it, consumed is 800 against 802, giving
        // -11. The second comparison also requires the file's bytes to equal the certificate's own
        // encoding.
        if (consumed != fresh.data.size() || encoded != fresh.data) return -11;
    }
    out = std::move(fresh);
    return 0;
}

int LoadPrivateKeyFile(CertificateInfo& out, const std::string& path) {
    CertificateInfo read;
    // Parsing is off because a key would fail as a certificate. The file name still decides
    // between PEM and DER, and -1 is passed on.
    const int r = LoadCertificateFile(read, path, false);
    if (r != 0) return r;
    if (qx::crypto::parsePrivateKey(read.data.data(), read.data.size()).empty()) {
        qx::crypto::wipe(read.data);
        return -2;
    }
    // Moving over the old bytes would release them without overwriting, so a replaced key is wiped
    // first. A refused file never gets this far, and `out` keeps its key.
    qx::crypto::wipe(out.data);
    out = std::move(read);
    return 0;
}

// ---- certificates ----

std::u16string GetSubjectName(const CertContextPtr& c) {
    // An empty holder gives an empty name, so callers need not test it first.
    return c ? utf8ToWide(qx::crypto::subjectDisplayName(*c)) : std::u16string();
}

std::u16string GetIssuerName(const CertContextPtr& c) {
    return c ? utf8ToWide(qx::crypto::issuerDisplayName(*c)) : std::u16string();
}

bool IsCaCertificate(const CertContextPtr& c) { return c && qx::crypto::isCertificateAuthority(*c); }
bool IsClientCertificate(const CertContextPtr& c) { return c && qx::crypto::isClientAuthentication(*c); }

CertificateInfo MakeCertificateRecord(const CertContextPtr& c, const std::string& sourcePath) {
    CertificateInfo r;
    r.sourcePath = sourcePath;
    r.context = c;
    // The bytes come from the certificate, not from sourcePath: for one taken out of a PKCS#12
    // file the path names the container, and it is only recorded.
    if (c) r.data = c->der();
    r.isPrivateKey = 0;
    r.installed = 1;
    r.fileName = FileNameOfPath(sourcePath);
    r.notAfter = CertNotAfter(c);
    r.notBefore = CertNotBefore(c);
    r.subject = GetSubjectName(c);
    r.issuer = GetIssuerName(c);
    return r;
}

// ---- store ----

Store::~Store() { Close(); }

// May be called repeatedly; the destructor and every import run it too.
void Store::Close() {
    open_ = false;
    contents_ = qx::crypto::Pkcs12Contents{};
    qx::crypto::wipe(bytes_);
}

Result ImportPkcs12(Store& store, const std::u16string& path, const std::u16string& password) {
    // Comes before the read, so a failed import leaves the store closed rather than still holding
    // the previous file.
    store.Close();
    try {
        store.bytes_ = qx::crypto::readFileBytes(localPath(path));
    } catch (const qx::crypto::CryptoError& e) {
        return failure(kPkcs12CannotOpen, e.errnoValue(), e.text());
    }
    std::string pass = WideToUtf8(password);
    std::string error;
    // Filled apart from the store and moved in only on Ok, so a failed opening puts no contents
    // into it.
    qx::crypto::Pkcs12Contents contents;
    const auto status = qx::crypto::openPkcs12(store.bytes_.data(), store.bytes_.size(), pass, contents, &error);
    qx::crypto::wipe(pass);
    Result r;
    // A wrong password and a file that is not PKCS#12 carry no systemError; callers must test the
    // pointer before using it.
    switch (status) {
    case qx::crypto::Pkcs12Status::NotPkcs12: r.code = kPkcs12NotPkcs12; break;
    case qx::crypto::Pkcs12Status::WrongPassword: r.code = kPkcs12WrongPassword; break;
    case qx::crypto::Pkcs12Status::Unreadable: r = failure(kPkcs12ImportFailed, 0, error); break;
    case qx::crypto::Pkcs12Status::TooMuchWork: r = failure(kPkcs12TooMuchWork, 0, error); break;
    case qx::crypto::Pkcs12Status::Ok:
        store.contents_ = std::move(contents);
        store.open_ = true;
        r.code = kImported;
        break;
    }
    return r;
}

std::vector<CertContextPtr> EnumStoreCertificates(const Store& store) {
    if (!store.IsOpen()) {
        Result r;
        r.code = kNoStoreOpen;
        throw r;
    }
    return store.contents_.certificates;
}

CertContextPtr FindRootCertificate(const Store& store) {
    // Tested here because EnumStoreCertificates throws on a closed store, while this search
    // answers with an empty holder.
    if (!store.IsOpen()) return {};
    CertContextPtr first;
    for (const CertContextPtr& c : EnumStoreCertificates(store)) {
        if (!IsCaCertificate(c)) continue;
        // A self-signed authority ends the search at once, wherever it stands. An intermediate
        // followed by the self-signed root gives the root; two intermediates alone give the first.
        if (qx::crypto::isSelfSigned(*c)) return c;
        if (!first) first = c;
    }
    return first;
}

bool StoreHasKey(const Store& store) { return store.IsOpen() && !store.contents_.key.empty(); }

CertContextPtr FindClientCertificate(const Store& store) {
    if (!store.IsOpen()) return {};
    const std::vector<CertContextPtr> all = EnumStoreCertificates(store);
    // With a key present only the match counts. If no certificate fits the key the answer is
    // empty, without falling back to the usage extension.
    if (StoreHasKey(store)) {
        for (const CertContextPtr& c : all)
            if (store.contents_.key.matches(*c)) return c;
        return {};
    }
    // Walks from the end, so the last suitable certificate wins.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (IsClientCertificate(*it)) return *it;
    return {};
}

std::vector<uint8_t> ExportPrivateKeyDer(const Store& store, const CertContextPtr& c) {
    // The holder is tested before it is dereferenced, and the match keeps a key from being
    // exported for another certificate, such as the authority's.
    if (!c || !StoreHasKey(store) || !store.contents_.key.matches(*c)) return {};
    try {
        return store.contents_.key.exportRsaPkcs1Der();
    } catch (const qx::crypto::CryptoError& e) {
        throw failure(kCryptoFailure, e.errnoValue(), e.text());
    }
}

// ---- destinations ----

bool IsJapanCloudDestination(const DestinationSettings& d) { return d.isCloud && IsJapanCloudEndpoint(d.host); }
// The flag comes first, so an unflagged destination never looks up the host settings.
bool IsOverseasCloudDestination(const DestinationSettings& d) {
    return d.isCloud && IsOverseasCloudEndpoint(d.host);
}
bool IsCloudDestination(const DestinationSettings& d) { return d.isCloud && IsCloudEndpoint(d.host); }

std::string DestinationText(const DestinationSettings& d) {
    // Both branches must end in the ANSI code page, hence the conversion of the resource texts. An
    // address that fits both services gets the Japanese one's text.
    std::string text;
    if (IsJapanCloudDestination(d))
        text = qx::text::utf8ToAnsi(LoadResString(32827).toStdString());
    else if (IsOverseasCloudDestination(d))
        text = qx::text::utf8ToAnsi(LoadResString(32828).toStdString());
    else
        text = d.host;
    std::string shown;
    // "a&b" becomes "a&&b", and "x&&y" becomes "x&&&&y".
    for (char ch : text) {
        shown += ch;
        if (ch == '&') shown += '&';  // a CP932 trail byte is never 0x26
    }
    return shown;
}

}  // namespace corvane::CertUtil
