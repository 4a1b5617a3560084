/*
 * Seals a file and opens it again in memory, through two C entry points that follow the same path:
 * read the source whole, fetch the user's key, run the cipher with the key texts bound in, and
 * rename the result into place. A sealed file is the magic, the nonce, the ciphertext and the tag,
 * in that order. Only enciphering may create the key, and the key file is the one state that calls
 * share. The helpers report plain success or failure, which the entry points turn into result
 * codes. The target is touched last, so an earlier failure leaves it alone.
 */
#include "outside/crypt/QxCryptFunc.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kUnreadable = -1;
constexpr int kUnwritable = -2;
constexpr int kForeign = -3;
constexpr int kDoesNotOpen = -4;
constexpr int kEmpty = -5;

// Eight characters without a closing zero, so sizeof kMagic is exactly the length stored in the
// file.
constexpr char kMagic[8] = {'Q', 'X', 'C', 'R', 'Y', 'P', 'T', '1'};
// The nonce and tag sizes are part of the file format: with other values, files already written
// would no longer open.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;

// Wipes a secret when it goes out of scope.
struct Secret {
    Bytes bytes;
    ~Secret() {
        // A plain memset just before the memory is freed could be optimised away; OPENSSL_cleanse
        // is not.
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

std::string configFolder() {
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable the result
    // is empty, and userKey then gives no key.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
    return {};
}

// mkdir -p, each folder it makes 0700.
bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    struct stat st{};
    // An existing folder ends the recursion; anything else under that name is a failure.
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    // Parents come first: for /a/b/c this goes up to /a/b and then /a. The test slash > 0 stops it
    // before the root.
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
    // Another process may make the folder between the stat and this call, so EEXIST counts as
    // success.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool readFile(const std::string& path, Bytes& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // A folder can be opened read-only, so it is refused here. Asking the descriptor rather than
    // the path makes the check apply to the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.clear();
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // write may take fewer bytes than asked for, so the loop goes on from the first byte not
        // yet written.
        p += w;
        n -= size_t(w);
    }
    return true;
}

// A temporary file 0600 beside `path`, written and synced; its name, or empty.
std::string writeTemp(const std::string& path, const Bytes& data) {
    // mkostemp replaces the six X characters in place, so tmpl holds the real name afterwards.
    std::string tmpl = path + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return {};
    // The data is synced before the caller gives it its final name, so that a crash does not leave
    // that name on an incomplete file.
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
    // close comes first in the condition so that it runs even when a step above failed.
    if (::close(fd) != 0 || !ok) {
        ::unlink(tmpl.c_str());
        return {};
    }
    return tmpl;
}

// The whole file or nothing: a temporary file in the same folder, then rename.
bool writeWhole(const std::string& path, const Bytes& data) {
    const std::string tmp = writeTemp(path, data);
    if (tmp.empty()) return false;
    // rename replaces an existing target in one step: a reader finds either the old content or the
    // new.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string keyPath() {
    const std::string config = configFolder();
    return config.empty() ? std::string() : config + "/QxCryptFunc/key";
}

// The user's key; made (random, 0600 in a 0700 folder) when `create` and there
// is none yet. Two processes making it at once agree on the one linked first.
std::optional<Secret> userKey(bool create) {
    const std::string path = keyPath();
    if (path.empty()) return std::nullopt;
    Secret key;
    if (readFile(path, key.bytes)) {
        // A key file of the wrong length is an error even with create set; it is not replaced.
        if (key.bytes.size() != kKeySize) return std::nullopt;
        return key;
    }
    if (!create) return std::nullopt;
    const std::string folder = path.substr(0, path.find_last_of('/'));
    // The chmod also tightens a folder that existed before with wider permissions.
    if (!makeFolders(folder) || ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    Secret fresh;
    fresh.bytes.resize(kKeySize);
    if (RAND_bytes(fresh.bytes.data(), int(kKeySize)) != 1) return std::nullopt;
    const std::string tmp = writeTemp(path, fresh.bytes);
    if (tmp.empty()) return std::nullopt;
    // link fails when the name exists, where rename would replace it, so a key another process has
    // just stored survives.
    const int linked = ::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
    if (linked == 0) return fresh;
    if (errno != EEXIST) return std::nullopt;
    // The other process was first: its key is read and used, and the fresh one is dropped.
    if (!readFile(path, key.bytes) || key.bytes.size() != kKeySize) return std::nullopt;
    return key;
}

// Both texts, each with its length first, so ("ab","c") and ("a","bc") differ.
Bytes associatedData(const char* k1, const char* k2) {
    Bytes ad;
    for (const char* k : {k1, k2}) {
        // A null text counts as an empty one, so the two are interchangeable between enciphering
        // and deciphering.
        const size_t n = k ? std::strlen(k) : 0;
        // Four bytes, lowest first: ("ab","c") gives 2,0,0,0,a,b,1,0,0,0,c while ("a","bc") gives
        // 1,0,0,0,a,2,0,0,0,b,c.
        for (int i = 0; i < 4; ++i) ad.push_back(uint8_t(n >> (8 * i)));
        if (n) ad.insert(ad.end(), k, k + n);
    }
    return ad;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

bool seal(const Secret& key, const Bytes& ad, const Bytes& plain, Bytes& out) {
    out.assign(kMagic, kMagic + sizeof kMagic);
    uint8_t nonce[kNonceSize];
    // GCM loses its protection if a nonce repeats under one key, so each call draws a new one. It
    // is stored in the clear because unseal needs it.
    if (RAND_bytes(nonce, int(kNonceSize)) != 1) return false;
    out.insert(out.end(), nonce, nonce + kNonceSize);
    CipherContext c;
    int len = 0;
    // The order matters: cipher, nonce length, then key and nonce. The update with a null output
    // feeds the associated data, which is authenticated but not stored.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &len, ad.data(), int(ad.size())) != 1)
        return false;
    const size_t start = out.size();
    out.resize(start + plain.size() + kTagSize);
    if (EVP_EncryptUpdate(c.ctx, out.data() + start, &len, plain.data(), int(plain.size())) != 1) return false;
    int fin = 0;
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + start + len, &fin) != 1) return false;
    const size_t end = start + size_t(len + fin);
    // The tag exists only after the final step. A text of 36 bytes gives 8 + 12 + 36 + 16 = 72 in
    // all.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(kTagSize), out.data() + end) != 1) return false;
    out.resize(end + kTagSize);
    return true;
}

bool unseal(const Secret& key, const Bytes& ad, const Bytes& file, Secret& plain) {
    const uint8_t* nonce = file.data() + sizeof kMagic;
    const uint8_t* body = nonce + kNonceSize;
    // The caller must have checked that the file has at least 36 bytes, since this unsigned
    // subtraction would wrap around below that.
    const size_t bodySize = file.size() - sizeof kMagic - kNonceSize - kTagSize;
    Bytes tag(file.end() - kTagSize, file.end());
    CipherContext c;
    int len = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &len, ad.data(), int(ad.size())) != 1)
        return false;
    plain.bytes.resize(bodySize + kTagSize);
    if (EVP_DecryptUpdate(c.ctx, plain.bytes.data(), &len, body, int(bodySize)) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) != 1) return false;
    int fin = 0;
    // The final step compares the tag set above with the computed one. Until it succeeds the bytes
    // in plain are unverified and must not be used.
    if (EVP_DecryptFinal_ex(c.ctx, plain.bytes.data() + len, &fin) != 1) return false;
    plain.bytes.resize(size_t(len + fin));
    return true;
}

}  // namespace

extern "C" int QxCryptFunc_EnCode(const char* source, const char* target, const char* keyText1,
                                  const char* keyText2) {
    if (!source || !target) return !source ? kUnreadable : kUnwritable;
    Secret plain;
    if (!readFile(source, plain.bytes)) return kUnreadable;
    // Checked before the key is fetched, so an empty source does not create one.
    if (plain.bytes.empty()) return kEmpty;
    const std::optional<Secret> key = userKey(true);
    if (!key) return kUnwritable;
    Bytes sealed;
    if (!seal(*key, associatedData(keyText1, keyText2), plain.bytes, sealed)) return kUnwritable;
    return writeWhole(target, sealed) ? 0 : kUnwritable;
}

extern "C" int QxCryptFunc_DeCode(const char* source, const char* target, const char* keyText1,
                                  const char* keyText2) {
    if (!source || !target) return !source ? kUnreadable : kUnwritable;
    Bytes file;
    if (!readFile(source, file)) return kUnreadable;
    if (file.empty()) return kEmpty;
    // The shortest accepted file has 8 + 12 + 16 = 36 bytes. The length is tested first, so memcmp
    // stays within the data.
    if (file.size() < sizeof kMagic + kNonceSize + kTagSize || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return kForeign;
    // A key made now could not open an existing file, so none is created. No key and a failed tag
    // both give kDoesNotOpen.
    const std::optional<Secret> key = userKey(false);
    if (!key) return kDoesNotOpen;
    Secret plain;
    if (!unseal(*key, associatedData(keyText1, keyText2), file, plain)) return kDoesNotOpen;
    return writeWhole(target, plain.bytes) ? 0 : kUnwritable;
}
