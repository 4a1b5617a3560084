/*
 * Renders the framework's errors as JSON text and checks that a settings error is built with a
 * matching kind. ToJson is virtual: the base form always has errTag and msg, while
 * JsExecuteException writes its own set of members. Both build the object in UTF-8 and convert the
 * finished text to UTF-16.
 */
#include "report/framework/core/exceptions.h"

#include "blecom/common/serious_error.h"
#include "report/framework/core/text_util.h"

#include <nlohmann/json.hpp>

namespace varnik {

const char* ErrorTagName(int32_t tag) {
    switch (tag) {
    case 1: return "API_ARGUMENTS";
    case 2: return "API_EXECUTE";
    case 3: return "COM_EMPTY_RECDATA";
    case 4: return "AUTH_BLE";
    case 5: return "AUTH_LAN";
    case 6: return "COM_USB";
    case 7: return "COM_OPTICAL";
    case 8: return "COM_BLE";
    default: return "OTHER";
    }
}

// nlohmann's default object is a std::map: members come out in ascending byte
// order of their names, and dump() without indent is the compact form.
std::u16string Exception::ToJson() const {
    nlohmann::json j = nlohmann::json::object();
    if (code1 != 0) j["code1"] = code1;
    if (code2 != 0) j["code2"] = code2;
    j["errTag"] = ErrorTagName(tag);
    // ClassName is virtual, so a derived class without a message reports its own name. A default
    // Exception gives {"errTag":"OTHER","msg":"class varnik::Exception"}.
    if (message.empty())
        j["msg"] = WideToMultiByte(MultiByteToWide(std::string("class ") + ClassName(), CP_ACP), CP_UTF8);
    else
        j["msg"] = ToJsonString(message);
    return FromUtf8(j.dump());
}

namespace cef {

AppSettingsException::AppSettingsException(int32_t k, const std::u16string& key) : Exception(0, key), kind(k) {
    if (k != 1 && k != 2 && k != 3) throw corvane::detail::SeriousError("VncefAppSettings", __LINE__, "illegal value.");
}

// The number becomes the code: the line for kind 0, the failed step for kind 4. ToJson does not
// write it.
AppSettingsException::AppSettingsException(int32_t k, int32_t number) : Exception(number, {}), kind(k) {
    if (k != 0 && k != 4) throw corvane::detail::SeriousError("VncefAppSettings", __LINE__, "illegal value.");
}

std::u16string JsExecuteException::ToJson() const {
    nlohmann::json j = nlohmann::json::object();
    j["api"] = api;
    j["class"] = "error";
    if (code1 != 0) j["code1"] = code1;
    if (code2 != 0) j["code2"] = code2;
    // An empty message is left out here, not replaced by the class name.
    if (!message.empty()) j["message"] = ToJsonString(message);
    j["type"] = ErrorTagName(tag);
    return FromUtf8(j.dump());
}

std::u16string FormatLabel(const char16_t* format, const std::u16string& label) {
    std::u16string f(format);
    // Only the first mark is replaced, and a format without one comes back unchanged.
    auto p = f.find(u"%s");
    if (p != std::u16string::npos) f.replace(p, 2, label);
    return f;
}

}  // namespace cef
}  // namespace varnik
