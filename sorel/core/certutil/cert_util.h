#pragma once
// Certificate utilities of the network and certificate dialogs. For now: the
// cloud upload endpoints as the communication classes recognise them, and the
// kind of a certificate file; the file readers and the PKCS#12 import join them
// with the network dialogs.
#include <string>
#include <string_view>

namespace corvane::CertUtil {

// The maker's two cloud services each have a host name, a setting of the
// application: profile section "Settings", keys "CloudHostJapan" and
// "CloudHostOverseas". An absent or empty value gives the default below.
inline constexpr char kDefaultJapanCloudHost[] = "jp.cirrova.example";
inline constexpr char kDefaultOverseasCloudHost[] = "global.cirrova.example";
std::string JapanCloudHost();
std::string OverseasCloudHost();

// An endpoint is a host directly followed by the path of the model family
// (no scheme): the newer generation's, and every other model's.
inline constexpr char kCloudPathOmvikFamily[] = "/velk/device/";
inline constexpr char kCloudPathOtherModels[] = "/dev-sorel-1.php";

// True when the address contains one of the service's two endpoint texts
// anywhere (case-sensitive substring search, as the loggers' addresses have
// always been recognised).
bool IsJapanCloudEndpoint(std::string_view address);
bool IsOverseasCloudEndpoint(std::string_view address);
bool IsCloudEndpoint(std::string_view address);

// Certificate file kinds by the extension of the file name (the text after
// its last dot), compared in lower case: "p12", "pfx", "pem", "der".
enum FileKind { FileKindUnknown = 0, FileKindP12 = 1, FileKindPfx = 2, FileKindPem = 3, FileKindDer = 4 };
int GetFileKind(std::u16string_view path);

}  // namespace corvane::CertUtil
