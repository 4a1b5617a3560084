#include "sorel/core/certutil/cert_util.h"

#include <QString>

#include "sorel/core/profile.h"

namespace corvane::CertUtil {
namespace {

std::string hostSetting(const char* key, const char* fallback) {
    const QString value = ProfileGetString(QStringLiteral("Settings"), QString::fromLatin1(key), QString());
    return value.isEmpty() ? std::string(fallback) : value.toStdString();
}

bool containsEndpointOf(std::string_view address, const std::string& host) {
    for (const char* path : {kCloudPathOtherModels, kCloudPathOmvikFamily})
        if (address.find(host + path) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string JapanCloudHost() { return hostSetting("CloudHostJapan", kDefaultJapanCloudHost); }
std::string OverseasCloudHost() { return hostSetting("CloudHostOverseas", kDefaultOverseasCloudHost); }

bool IsJapanCloudEndpoint(std::string_view address) { return containsEndpointOf(address, JapanCloudHost()); }
bool IsOverseasCloudEndpoint(std::string_view address) { return containsEndpointOf(address, OverseasCloudHost()); }
bool IsCloudEndpoint(std::string_view address) {
    return IsJapanCloudEndpoint(address) || IsOverseasCloudEndpoint(address);
}

int GetFileKind(std::u16string_view path) {
    // The extension belongs to the file name: a dot in a folder name does not count.
    const size_t nameStart = path.find_last_of(u"/\\");
    const std::u16string_view name = nameStart == std::u16string_view::npos ? path : path.substr(nameStart + 1);
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return FileKindUnknown;
    std::u16string ext(name.substr(dot + 1));
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (ext == u"p12") return FileKindP12;
    if (ext == u"pfx") return FileKindPfx;
    if (ext == u"pem") return FileKindPem;
    if (ext == u"der") return FileKindDer;
    return FileKindUnknown;
}

}  // namespace corvane::CertUtil
