/*
 * Builds and recognises the cloud endpoint texts and sorts certificate files by extension.
 * Building and recognising both take the host from one lookup and the path from the same two
 * constants, so an endpoint made here is recognised here while the settings stay the same. Nothing
 * in this code keeps a host between calls.
 */
#include "sorel/core/certutil/cert_util.h"

#include <QString>

#include "sorel/core/comm_lock.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"

namespace corvane::CertUtil {
namespace {

// The profile's value; else the edition's host (texts 2696, 2697); else the built-in one.
std::string hostSetting(const char* key, int editionText, const char* fallback) {
    QString value = ProfileGetString(QStringLiteral("Settings"), QString::fromLatin1(key), QString());
    // An absent setting and an empty one look alike here, so clearing the setting brings back the
    // edition's host.
    if (value.isEmpty()) value = LoadResString(editionText);
    return value.isEmpty() ? std::string(fallback) : value.toStdString();
}

bool containsEndpointOf(std::string_view address, const std::string& host) {
    // The model is unknown at this point, so both paths are tried. The host alone, without one of
    // them, does not match.
    for (const char* path : {kCloudPathOtherModels, kCloudPathOmvikFamily})
        if (address.find(host + path) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string CloudHost(bool japan) {
    return japan ? hostSetting("CloudHostJapan", kTextJapanCloudHost, kDefaultJapanCloudHost)
                 : hostSetting("CloudHostOverseas", kTextOverseasCloudHost, kDefaultOverseasCloudHost);
}
std::string JapanCloudHost() { return CloudHost(true); }
std::string OverseasCloudHost() { return CloudHost(false); }

std::string MakeCloudEndpoint(int modelCode, bool japan) {
    return CloudHost(japan) + (IsOmvikFamilyCode(modelCode) ? kCloudPathOmvikFamily : kCloudPathOtherModels);
}

bool IsJapanCloudEndpoint(std::string_view address) { return containsEndpointOf(address, JapanCloudHost()); }
bool IsOverseasCloudEndpoint(std::string_view address) { return containsEndpointOf(address, OverseasCloudHost()); }
bool IsCloudEndpoint(std::string_view address) {
    return IsJapanCloudEndpoint(address) || IsOverseasCloudEndpoint(address);
}

std::u16string GetFileExtension(std::u16string_view path) {
    // The extension belongs to the file name: a dot in a folder name does not count.
    const size_t nameStart = path.find_last_of(u"/\\");
    // For "/a.b/c" the name is "c", which has no dot, so the folder's ".b" is not taken.
    const std::u16string_view name = nameStart == std::u16string_view::npos ? path : path.substr(nameStart + 1);
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return {};
    return std::u16string(name.substr(dot + 1));
}

int GetFileKind(std::u16string_view path) {
    std::u16string ext = GetFileExtension(path);
    // Only A to Z are folded, so the outcome does not depend on a locale: "PEM" gives FileKindPem.
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (ext == u"p12") return FileKindP12;
    if (ext == u"pfx") return FileKindPfx;
    if (ext == u"pem") return FileKindPem;
    if (ext == u"der") return FileKindDer;
    return FileKindUnknown;
}

}  // namespace corvane::CertUtil
