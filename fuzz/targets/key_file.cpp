// A private-key file the user picks for the IEEE 802.1X client: read, taken
// only when it is an unencrypted private key, and exported as the logger wants it.
//   byte 0: the file name's extension (.pem, .der, .key)
//   rest:   the file
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/crypto/certificates.h"
#include "sorel/core/certutil/cert_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {"pem", "der", "key"};
    qx::fuzz::FuzzInput in(data, size);
    const std::string name = std::string("client.") + kExtensions[in.byte() % 3];
    const std::vector<uint8_t> bytes = in.rest();
    const std::string path = qx::fuzz::writeFile(name, bytes);

    CertificateInfo info;
    if (corvane::CertUtil::LoadPrivateKeyFile(info, path) == 0) {
        const auto key = qx::crypto::parsePrivateKey(info.data.data(), info.data.size());
        qx::fuzz::check(!key.empty(), "a key file taken whose bytes are no key");
        if (key.isRsa()) {
            try {
                key.exportRsaPkcs1Der();
            } catch (const qx::crypto::CryptoError&) {
            }
        }
    }
    return 0;
}
