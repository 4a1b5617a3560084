// A PKCS#12 file the user imports for the IEEE 802.1X client: opened with the
// password, its certificates and key looked through as the dialogs do, and the
// key exported for the logger.
//   byte 0:        the password's length n
//   bytes 1..n:    the password (UTF-8)
//   rest:          the file
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/text/text.h"
#include "sorel/core/certutil/cert_util.h"

namespace cu = corvane::CertUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qx::fuzz::FuzzInput in(data, size);
    const std::string password = in.takeText(in.byte());
    const std::string path = qx::fuzz::writeFile("client.p12", in.rest());

    cu::Store store;
    const cu::Result r = cu::ImportPkcs12(store, qx::text::utf8ToUtf16(path), qx::text::utf8ToUtf16(password));
    if (r.code != cu::kImported) return 0;
    for (const auto& c : cu::EnumStoreCertificates(store)) {
        cu::GetSubjectName(c);
        cu::IsCaCertificate(c);
        cu::MakeCertificateRecord(c, path);
    }
    cu::FindRootCertificate(store);
    const auto client = cu::FindClientCertificate(store);
    if (client && cu::StoreHasKey(store)) {
        try {
            cu::ExportPrivateKeyDer(store, client);
        } catch (const cu::Result&) {
            // Not an RSA key: the dialog says so.
        }
    }
    return 0;
}
