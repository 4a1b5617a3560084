/*
 * Reads certificates, private keys and PKCS#12 files through OpenSSL and hands them out as owning
 * C++ objects, byte vectors and text. openPkcs12 checks the MAC, then passes each readable part to
 * a BagReader, which collects into a local Pkcs12Contents that reaches the caller only on success.
 * One WorkBudget serves the MAC check and the bag walk, and is charged before the password work
 * starts. Errors pile up in OpenSSL's per-thread queue, so failures with a message drain it
 * through takeOpenSslErrors, while several that end in an empty result just clear it.
 */
#include "platform/crypto/certificates.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qx::crypto {
namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads the caller's buffer in place, so the data must outlive it. BIO_new_mem_buf takes
// its length as an int, hence the limit.
BioPtr memoryBio(const uint8_t* data, size_t size) {
    if (size > size_t(INT_MAX)) throw CryptoError(0, "the data are too large");
    BioPtr b(BIO_new_mem_buf(data, int(size)));
    if (!b) throw CryptoError(0, takeOpenSslErrors("out of memory"));
    return b;
}

std::string bioText(BIO* b) {
    char* p = nullptr;
    // The pointer leads into the BIO's own buffer, so the text has to be copied before the BIO is
    // freed.
    const long n = BIO_get_mem_data(b, &p);
    return n > 0 && p ? std::string(p, size_t(n)) : std::string();
}

std::string asn1Utf8(const ASN1_STRING* s) {
    if (!s) return {};
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    // Text that cannot be converted reads as empty, just like an absent entry, so displayName
    // moves on to its next choice.
    if (n < 0) {
        ERR_clear_error();
        return {};
    }
    std::string text(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    return text;
}

std::string nameEntry(const X509_NAME* name, int nid) {
    if (!name) return {};
    // Searching from -1 finds the first entry of this kind; further ones in the same name are not
    // looked at.
    const int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0) return {};
    return asn1Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

std::string altNameEmail(X509* x, int altNid) {
    // Null covers an extension that is absent, does not decode or occurs more than once; each of
    // these counts as having no e-mail address.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, altNid, nullptr, nullptr));
    if (!names) {
        ERR_clear_error();
        return {};
    }
    std::string email;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && email.empty(); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        if (g->type == GEN_EMAIL) email = asn1Utf8(g->d.rfc822Name);
    }
    GENERAL_NAMES_free(names);
    return email;
}

std::string displayName(X509* x, const X509_NAME* name, int altNid) {
    // The first non-empty value wins: common name, organizational unit, organization, then an
    // e-mail address from the alternative names, and last the e-mail attribute of the name itself.
    // A subject of only "O=Qx Test" is therefore shown as "Qx Test".
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        std::string s = nameEntry(name, nid);
        if (!s.empty()) return s;
    }
    std::string email = altNameEmail(x, altNid);
    if (!email.empty()) return email;
    return nameEntry(name, NID_pkcs9_emailAddress);
}

// A key decoder that never asks for a password: an encrypted key fails.
int refusePassphrase(char*, size_t, size_t*, const OSSL_PARAM[], void*) { return 0; }

// The whole input is searched, not just its start, because a PEM file may carry free text before
// its first block.
bool looksLikePem(const uint8_t* data, size_t size) {
    static constexpr char kBegin[] = "-----BEGIN ";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    return text.find(kBegin) != std::string_view::npos;
}

EVP_PKEY* decodeKey(const uint8_t* data, size_t size, const char* inputType) {
    EVP_PKEY* key = nullptr;
    // The null structure and key type leave both open, so PKCS#1 and PKCS#8 keys are accepted
    // alike and the algorithm is found from the data.
    OSSL_DECODER_CTX* ctx =
        OSSL_DECODER_CTX_new_for_pkey(&key, inputType, nullptr, nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
    if (!ctx) return nullptr;
    OSSL_DECODER_CTX_set_passphrase_cb(ctx, refusePassphrase, nullptr);
    const unsigned char* p = data;
    size_t left = size;
    // The call advances p and lowers left by what it consumed, so left counts the bytes after the
    // key: a 1200-byte key in 1210 bytes of input leaves 10, and as DER it is refused.
    const int ok = OSSL_DECODER_from_data(ctx, &p, &left);
    OSSL_DECODER_CTX_free(ctx);
    // A DER key must be the whole file.
    if (ok && std::strcmp(inputType, "DER") == 0 && left != 0) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    if (!ok) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

// ---- PKCS#12 key derivations ----

// A count as OpenSSL takes it (absent: one); a negative one, or one past 64
// bits, counts as too many.
uint64_t countOf(const ASN1_INTEGER* i) {
    if (!i) return 1;
    uint64_t v = 0;
    if (ASN1_INTEGER_get_uint64(&v, i) != 1) {
        ERR_clear_error();
        return UINT64_MAX;
    }
    // A stated zero is charged as one, which also keeps a single zero parameter from reducing the
    // scrypt product to nothing.
    return std::max<uint64_t>(v, 1);
}

// Saturates instead of wrapping: with b = 8, any a above UINT64_MAX / 8 gives UINT64_MAX, which
// WorkBudget words as more than a count holds. Testing b first keeps the division away from zero.
uint64_t times(uint64_t a, uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

template <class T>
using Freed = std::unique_ptr<T, void (*)(T*)>;

// The parameters of an algorithm, decoded as OpenSSL decodes them for the
// derivation; null when they are not that structure (OpenSSL then refuses the
// algorithm without deriving anything).
template <class T>
Freed<T> unpack(const X509_ALGOR* alg, T* (*d2i)(T**, const unsigned char**, long), void (*release)(T*)) {
    const ASN1_OBJECT* obj = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&obj, &type, &value, alg);
    T* t = nullptr;
    // What value points to depends on type; only for a sequence is it the ASN1_STRING that the
    // cast assumes, with the encoded parameters as its bytes.
    if (type == V_ASN1_SEQUENCE && value) {
        const auto* seq = static_cast<const ASN1_STRING*>(value);
        const unsigned char* p = ASN1_STRING_get0_data(seq);
        t = d2i(nullptr, &p, ASN1_STRING_length(seq));
    }
    // A failed decode is an ordinary answer here, and its error must not turn up in the text that
    // openPkcs12 later gathers from the queue.
    ERR_clear_error();
    return Freed<T>(t, release);
}

// The work of one password-based encryption's key derivation.
uint64_t derivationWork(const X509_ALGOR* alg) {
    if (!alg) return 0;
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    // Schemes other than PBES2 are read with the older layout of a salt and an iteration count, so
    // one that states 2048 iterations is charged 2048.
    if (OBJ_obj2nid(obj) != NID_pbes2) {
        const auto pbe = unpack<PBEPARAM>(alg, d2i_PBEPARAM, PBEPARAM_free);
        return pbe ? countOf(pbe->iter) : 0;
    }
    const auto pbes2 = unpack<PBE2PARAM>(alg, d2i_PBE2PARAM, PBE2PARAM_free);
    if (!pbes2 || !pbes2->keyfunc) return 0;
    // PBES2 only names a derivation function and a cipher; the count sits one level down, in the
    // parameters of the derivation function.
    X509_ALGOR_get0(&obj, nullptr, nullptr, pbes2->keyfunc);
    switch (OBJ_obj2nid(obj)) {
    case NID_id_pbkdf2: {
        const auto kdf = unpack<PBKDF2PARAM>(pbes2->keyfunc, d2i_PBKDF2PARAM, PBKDF2PARAM_free);
        return kdf ? countOf(kdf->iter) : 0;
    }
    case NID_id_scrypt: {
        const auto kdf = unpack<SCRYPT_PARAMS>(pbes2->keyfunc, d2i_SCRYPT_PARAMS, SCRYPT_PARAMS_free);
        if (!kdf) return 0;
        // The work of scrypt grows with all three parameters, so their product is charged: 16384 *
        // 8 * 1 comes to 131072. PBKDF2 above is charged its plain iteration count.
        return times(times(countOf(kdf->costParameter), countOf(kdf->blockSize)), countOf(kdf->parallelizationParameter));
    }
    default: return 0;  // no derivation OpenSSL knows
    }
}

// What is left of one opening's work; each derivation is taken before it runs.
struct WorkBudget {
    Pkcs12WorkLimits limits;
    // Cannot pass limits.perFile, because take adds only what still fits.
    uint64_t used = 0;
    // Empty until take refuses something; openPkcs12 uses it to tell too much work from contents
    // that cannot be read.
    std::string refusal;

    bool take(uint64_t work, const char* what) {
        // With perFile at 1000 and 900 used, 100 is left: a request for 100 passes and one for 101
        // is refused, even if perDerivation allows it. A refusal charges nothing.
        const uint64_t left = limits.perFile - std::min(used, limits.perFile);
        if (work <= limits.perDerivation && work <= left) {
            used += work;
            return true;
        }
        refusal = std::string(what) + (work == UINT64_MAX ? std::string(" asks for more key-derivation rounds than a count holds")
                                                          : " asks for " + std::to_string(work) + " key-derivation rounds") +
                  "; at most " + std::to_string(limits.perDerivation) + " each and " + std::to_string(limits.perFile) +
                  " for the whole file are allowed";
        return false;
    }
};

// ---- PKCS#12 bags ----

struct BagReader {
    // Null means no password at all, from which PKCS#12 derives other keys than from an empty
    // string. passLength is 0 in both cases, so the pointer alone carries the difference.
    const char* pass;
    int passLength;
    // Belongs to openPkcs12, as the budget below does. What was collected before a failure stays
    // in this local object and is dropped with it.
    Pkcs12Contents& out;
    WorkBudget& work;

    // Returns false at the first bag that cannot be read or whose work is refused, and that ends
    // the reading of the whole file.
    bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag:
                // The bag still owns this structure, so nothing is freed here, unlike the
                // decrypted one in the next case.
                if (!takeKey(PKCS12_SAFEBAG_get0_p8inf(bag))) return false;
                break;
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR* alg = nullptr;
                if (const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag)) X509_SIG_get0(sig, &alg, nullptr);
                // Must come before the decryption: the derivation runs inside PKCS12_decrypt_skey,
                // which offers no way to stop it halfway.
                if (!work.take(derivationWork(alg), "a shrouded key")) return false;
                PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, pass, passLength);
                if (!p8) return false;
                // takeKey builds a separate key object and leaves p8 alone, so p8 is freed here
                // whether or not that succeeds.
                const bool ok = takeKey(p8);
                PKCS8_PRIV_KEY_INFO_free(p8);
                if (!ok) return false;
                break;
            }
            case NID_certBag:
                // Certificate bags of another type are passed over without failing the file.
                if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                    X509* x = PKCS12_SAFEBAG_get1_cert(bag);
                    if (!x) return false;
                    // The holder takes its own reference, so the one returned by get1 is released
                    // right after.
                    out.certificates.push_back(MakeCertContextPtr(x));
                    X509_free(x);
                }
                break;
            case NID_safeContentsBag:
                // Limits the recursion, whose depth the file decides. The outermost bags have
                // depth 0 and those at depth 4 may still open a nested set, so bags are read down
                // to depth 5, and a further level there fails the file.
                if (depth > 4 || !readBags(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) return false;
                break;
            default: break;  // CRL and secret bags are of no use here
            }
        }
        return true;
    }

    // The first key in the file is kept. Later ones are converted and freed, so a later key that
    // does not convert still makes the file unreadable.
    bool takeKey(const PKCS8_PRIV_KEY_INFO* p8) {
        if (!p8) return false;
        EVP_PKEY* key = EVP_PKCS82PKEY(p8);
        if (!key) return false;
        if (out.key.empty())
            out.key = PrivateKey(key);
        else
            EVP_PKEY_free(key);
        return true;
    }
};

}  // namespace

// errnoValue is 0 where no system call is to blame, as for the OpenSSL failures thrown in this
// file.
CryptoError::CryptoError(int errnoValue, const std::string& text)
    : std::runtime_error(text), errno_(errnoValue), text_(text) {}

// Empties the calling thread's queue, oldest error first, and joins the entries with "; ". The
// fallback is returned only if the queue held nothing.
std::string takeOpenSslErrors(const std::string& fallback) {
    std::string text;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text.empty() ? fallback : text;
}

void wipe(void* p, size_t n) {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again.
    if (p && n) OPENSSL_cleanse(p, n);
}
void wipe(std::vector<uint8_t>& bytes) {
    // Works on the capacity, not the size, since bytes of an earlier, longer content can remain
    // behind the current end. It has to run before clear, which sets the size to 0 but erases
    // nothing.
    wipe(bytes.data(), bytes.capacity());
    bytes.clear();
}
void wipe(std::string& text) {
    wipe(text.data(), text.capacity());
    text.clear();
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Copied at once, because the calls that build the exception may change errno.
        const int e = errno;
        throw CryptoError(e, std::strerror(e));
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. errno is copied before fclose can overwrite it.
    const bool failed = std::ferror(f);
    const int e = errno;
    std::fclose(f);
    if (failed) throw CryptoError(e, std::strerror(e));
    return bytes;
}

std::vector<uint8_t> decodeFirstPemBlock(const uint8_t* text, size_t size) {
    if (!text || size == 0) throw CryptoError(0, "no PEM block");
    BioPtr bio = memoryBio(text, size);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) throw CryptoError(0, takeOpenSslErrors("no PEM block"));
    // A block encrypted in the traditional way says so in its header lines, and PEM_read_bio
    // returns its data still encrypted. An encrypted PKCS#8 block has no such header and is
    // returned as its DER.
    const bool encrypted = header && std::strstr(header, "ENCRYPTED") != nullptr;
    std::vector<uint8_t> bytes;
    if (!encrypted) bytes.assign(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    // The block may be a private key, so its buffer is cleansed as it is freed. The throw for an
    // encrypted block waits until all three buffers are released.
    OPENSSL_clear_free(data, size_t(length));
    if (encrypted) throw CryptoError(0, "the PEM block is encrypted");
    return bytes;
}

std::string subjectDisplayName(const CertContext& c) {
    return c.x509() ? displayName(c.x509(), X509_get_subject_name(c.x509()), NID_subject_alt_name) : std::string();
}

std::string issuerDisplayName(const CertContext& c) {
    return c.x509() ? displayName(c.x509(), X509_get_issuer_name(c.x509()), NID_issuer_alt_name) : std::string();
}

// True for CA:FALSE as well, so a caller can tell a certificate that denies being a CA from one
// that says nothing; isCertificateAuthority returns false for both.
bool hasBasicConstraints(const CertContext& c) {
    return c.x509() && X509_get_ext_by_NID(c.x509(), NID_basic_constraints, -1) >= 0;
}

bool isCertificateAuthority(const CertContext& c) {
    if (!c.x509()) return false;
    // EXFLAG_CA is set exactly when basic constraints say cA = TRUE.
    return (X509_get_extension_flags(c.x509()) & EXFLAG_CA) != 0;
}

bool isClientAuthentication(const CertContext& c) {
    if (!c.x509()) return false;
    // Only an explicit clientAuth entry counts. A certificate without the extension, or with just
    // anyExtendedKeyUsage, gives false.
    auto* usage = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(c.x509(), NID_ext_key_usage, nullptr, nullptr));
    if (!usage) {
        ERR_clear_error();
        return false;
    }
    bool client = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usage); ++i)
        if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usage, i)) == NID_client_auth) client = true;
    EXTENDED_KEY_USAGE_free(usage);
    return client;
}

bool isSelfSigned(const CertContext& c) {
    // The 0 leaves the signature unverified: the answer rests on names and key identifiers. An
    // error result of -1 counts as not self-signed.
    const bool self = c.x509() && X509_self_signed(c.x509(), 0) == 1;
    ERR_clear_error();
    return self;
}

std::string certificateText(const CertContext& c) {
    if (!c.x509()) return {};
    BioPtr b(BIO_new(BIO_s_mem()));
    if (!b) return {};
    // Names in UTF-8 as they are, not escaped byte by byte.
    const unsigned long nameFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
    if (X509_print_ex(b.get(), c.x509(), nameFlags, 0) != 1) {
        ERR_clear_error();
        return {};
    }
    return bioText(b.get());
}

std::string sha256Fingerprint(const CertContext& c) {
    if (!c.x509()) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(c.x509(), EVP_sha256(), md, &n) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
        // Holds a colon, two digits and the terminator. The 32 bytes of a SHA-256 digest become 32
        // * 2 + 31 = 95 characters.
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        text += hex;
    }
    return text;
}

// Takes over the caller's reference, so the caller must not free key afterwards.
PrivateKey::PrivateKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

// RSA-PSS keys have an identifier of their own, so they are not counted as RSA here.
bool PrivateKey::isRsa() const { return key_ && EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_RSA; }

bool PrivateKey::matches(const CertContext& c) const {
    if (!key_ || !c.x509()) return false;
    const EVP_PKEY* pub = X509_get0_pubkey(c.x509());
    // EVP_PKEY_eq compares the public parts and returns a negative value for keys of different
    // types, so only 1 is a match. pub is borrowed from the certificate and not freed.
    const bool same = pub && EVP_PKEY_eq(pub, key_.get()) == 1;
    ERR_clear_error();
    return same;
}

std::vector<uint8_t> PrivateKey::exportRsaPkcs1Der() const {
    if (!isRsa()) throw CryptoError(0, "the private key is not an RSA key");
    unsigned char* out = nullptr;
    const int n = i2d_PrivateKey(key_.get(), &out);  // RSA: PKCS#1 RSAPrivateKey
    if (n <= 0) throw CryptoError(0, takeOpenSslErrors("the private key cannot be exported"));
    std::vector<uint8_t> der(out, out + n);
    // The buffer holds the unencrypted key and is cleansed as it is freed; the returned vector is
    // a second copy, which the caller can clear with wipe.
    OPENSSL_clear_free(out, size_t(n));
    return der;
}

// Input that is missing, encrypted or not a key gives an empty PrivateKey, not an exception, so
// callers test empty().
PrivateKey parsePrivateKey(const uint8_t* data, size_t size) {
    if (!data || size == 0) return {};
    EVP_PKEY* key = decodeKey(data, size, looksLikePem(data, size) ? "PEM" : "DER");
    ERR_clear_error();
    return key ? PrivateKey(key) : PrivateKey();
}

bool ensureLegacyProvider() {
    // Held for the life of the process.
    [[maybe_unused]] static OSSL_PROVIDER* defaultProvider = nullptr;
    static OSSL_PROVIDER* legacyProvider = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading one provider by hand stops the automatic "default": load both.
        defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
        legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
    // The load is tried once per process, so if the legacy provider could not be loaded then,
    // later calls return false too.
    return legacyProvider != nullptr;
}

Pkcs12Status openPkcs12(const uint8_t* data, size_t size, const std::string& passwordUtf8, Pkcs12Contents& out,
                        std::string* error, const Pkcs12WorkLimits& limits) {
    // The result is ignored on purpose: without the legacy provider, files with current ciphers
    // still open, and only those that need the old ones fail.
    ensureLegacyProvider();
    // Emptied first and filled only at the very end, so with any status but Ok the caller sees no
    // keys or certificates, neither old nor partial.
    out = Pkcs12Contents{};
    if (!data || size == 0 || size > size_t(LONG_MAX)) return Pkcs12Status::NotPkcs12;
    const unsigned char* p = data;
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, long(size)), PKCS12_free);
    if (!p12) {
        ERR_clear_error();
        return Pkcs12Status::NotPkcs12;
    }
    WorkBudget work;
    work.limits = limits;
    auto tooMuch = [&] {
        if (error) *error = work.refusal;
        return Pkcs12Status::TooMuchWork;
    };
    const char* pass = passwordUtf8.c_str();
    // A file without a MAC skips this check, so a wrong password shows only when a decryption
    // fails, and is then reported as Unreadable.
    if (PKCS12_mac_present(p12.get())) {
        const ASN1_INTEGER* macIterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, p12.get());
        const uint64_t macWork = countOf(macIterations);
        if (!work.take(macWork, "the MAC")) return tooMuch();
        bool verified = PKCS12_verify_mac(p12.get(), pass, int(passwordUtf8.size())) == 1;
        // An empty string from the caller can stand for an empty password or for none, and the two
        // derive different MAC keys, so both are tried. The second try is charged as well: a MAC
        // of 2048 iterations then uses 4096 of the budget.
        if (!verified && passwordUtf8.empty()) {
            if (!work.take(macWork, "the MAC, checked again without a password,")) return tooMuch();
            if (PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
                verified = true;
                pass = nullptr;  // the file was made with no password at all
            }
        }
        ERR_clear_error();
        if (!verified) return Pkcs12Status::WrongPassword;
    }
    const int passLength = pass ? int(std::strlen(pass)) : 0;

    Pkcs12Contents contents;
    // Shares the budget already charged for the MAC, so the bags can use only what is left of
    // perFile.
    BagReader reader{pass, passLength, contents, work};
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12.get());
    bool ok = safes != nullptr;
    for (int i = 0; ok && i < sk_PKCS7_num(safes); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(p7);
        else if (nid == NID_pkcs7_encrypted) {
            const X509_ALGOR* alg = p7->d.encrypted && p7->d.encrypted->enc_data
                                        ? p7->d.encrypted->enc_data->algorithm : nullptr;
            if (!work.take(derivationWork(alg), "an encrypted part")) {
                ok = false;
                break;
            }
            bags = PKCS12_unpack_p7encdata(p7, pass, passLength);
        } else {
            // Other content, such as data enveloped for a public key, is skipped and does not fail
            // the file.
            continue;
        }
        ok = bags && reader.readBags(bags, 0);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // Tested before ok, because a refusal also makes ok false and would otherwise be reported as
    // Unreadable.
    if (!work.refusal.empty()) {
        ERR_clear_error();
        return tooMuch();
    }
    if (!ok) {
        const std::string text = takeOpenSslErrors("the PKCS#12 contents cannot be read");
        if (error) *error = text;
        return Pkcs12Status::Unreadable;
    }
    out = std::move(contents);
    return Pkcs12Status::Ok;
}

}  // namespace qx::crypto
