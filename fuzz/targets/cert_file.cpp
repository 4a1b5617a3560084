// A certificate file the user picks in the network dialogs, read into the
// certificate record and shown with its names, usage and details.
//   byte 0: the file name's extension (.pem, .der, .crt, .cer)
//   rest:   the file
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/crypto/certificates.h"
#include "sorel/core/certutil/cert_util.h"

namespace cu = corvane::CertUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kExtensions[] = {"pem", "der", "crt", "cer"};
    qx::fuzz::FuzzInput in(data, size);
    const std::string name = std::string("root.") + kExtensions[in.byte() % 4];
    const std::string path = qx::fuzz::writeFile(name, in.rest());

    CertificateInfo info;
    const int r = cu::LoadCertificateFile(info, path, true);
    if (r == 0 && info.context) {
        const auto& c = info.context;
        cu::IsCaCertificate(c);
        cu::IsClientCertificate(c);
        cu::MakeCertificateRecord(c, path);
        qx::crypto::hasBasicConstraints(*c);
        qx::crypto::isSelfSigned(*c);
        qx::crypto::certificateText(*c);
        qx::crypto::sha256Fingerprint(*c);
    }
    CertificateInfo raw;
    cu::LoadCertificateFile(raw, path, false);
    return 0;
}
