/*
 * Turns the KEY=value text of a package into the fields of AppSettings. Two loaders fetch the
 * bytes, from a folder or from a zip archive, and hand them to Parse, which gathers the lines in a
 * map and then takes out the keys it knows. A getter erases the key it has read, so a key still in
 * the map after LoadExtraSettings is unknown and ends the load with an AppSettingsException.
 */
#include "report/framework/core/app_settings.h"

#include "blecom/common/serious_error.h"
#include "platform/text/text.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/text_util.h"
#include "report/framework/core/zip_loader.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace varnik::cef {
namespace {

#define VNCEF_SERIOUS() throw corvane::detail::SeriousError("VncefAppSettings", __LINE__, "illegal value.")

template <class S>
S trim(const S& s, bool withCr) {
    auto blank = [withCr](auto c) { return c == ' ' || c == '\t' || (withCr && c == '\r'); };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool allDigits(const std::u16string& s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Decimal digits to a non-negative int32; false when it does not fit.
bool digitsValue(const std::u16string& s, int64_t& v) {
    // Expects digits only. The limit lets 2147483648 through, one more than INT32_MAX, so that
    // GetInt can negate it to INT32_MIN; callers must check the positive range themselves. Testing
    // after each digit keeps v so small that a text of whatever length cannot overflow int64.
    v = 0;
    for (char16_t c : s) {
        v = v * 10 + (c - u'0');
        if (v > INT32_MAX + 1ll) return false;
    }
    return true;
}

}  // namespace

std::u16string AppSettings::GetPackagePath() {
    return GetModuleFolder() + u"/" + GetFileTitle(GetModulePath()) + u".appres";
}

std::u16string AppSettings::GetStartUrl() {
    return std::u16string(kResourceScheme) + u"://" + kResourceHost + u"/" + GetFileTitle(GetModulePath()) + u"/index.html";
}

// An override must erase the keys it takes, as the getters do, or Parse reports them as unknown.
void AppSettings::LoadExtraSettings(KeyMap&) {}

void AppSettings::LoadFromFolder(const std::u16string& packagePath) {
    std::string file = ToFsPath(packagePath + u"/app-settings.txt");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw AppSettingsException(4, 2);
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw AppSettingsException(4, 3);
    // Text mode: a CR before an LF is dropped and Ctrl+Z ends the text.
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1a') break;
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += c;
    }
    Parse(text);
}

void AppSettings::LoadFromPackage(const std::u16string& packagePath) {
    corvane::zip::ZipLoader zip;
    if (zip.Open(packagePath) != 0) VNCEF_SERIOUS();
    const uint8_t* entry = zip.FindEntry("app-settings.txt");
    if (!entry) VNCEF_SERIOUS();
    std::vector<uint8_t> bytes;
    if (zip.ReadEntry(entry, bytes) != 0) VNCEF_SERIOUS();
    Parse(std::string(bytes.begin(), bytes.end()));
}

void AppSettings::Parse(const std::string& contentIn) {
    std::string content = contentIn.substr(0, contentIn.find('\0'));
    KeyMap keys;
    int lineNo = 0;
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        // Counted before blank and comment lines are skipped, so the number thrown below matches
        // the line in the text.
        ++lineNo;
        std::string line = trim(content.substr(start, end - start), true);
        start = end + 1;
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        std::vector<std::string> parts;
        size_t p = 0;
        while (true) {
            size_t eq = line.find('=', p);
            parts.push_back(line.substr(p, eq == std::string::npos ? std::string::npos : eq - p));
            if (eq == std::string::npos) break;
            p = eq + 1;
        }
        // Splitting at each '=' means that a value cannot hold one, even inside quotes: "A=b=c"
        // gives three parts and a line without '=' gives one, and both are refused with kind 0 and
        // the line number.
        if (parts.size() != 2) throw AppSettingsException(0, lineNo);
        // A repeated key keeps its last value. Quotes are still in place here, so blanks inside
        // them survive the trim.
        keys[qx::text::ansiToUtf16(trim(parts[0], true))] = qx::text::ansiToUtf16(trim(parts[1], true));
    }

    // An empty value passes: "APP_ID=" is found and gives an empty field. A missing or malformed
    // key throws, and fields set before that keep their new values.
    auto required = [&](const char16_t* key, std::u16string& field) {
        CheckRequiredResult(GetString(keys, key, field), key);
    };
    required(u"APP_ID", appId);
    required(u"APP_REGISTRYKEY", registryKey);
    required(u"APP_NAME", appName);
    required(u"APP_VERSION", appVersion);
    required(u"APP_FOLDER", appFolder);
    required(u"APP_SHARE_FOLDER", shareFolder);
    CheckResult(GetYesNo(keys, u"SINGLE_PROCESS", singleProcess), u"SINGLE_PROCESS");
    CheckResult(GetYesNo(keys, u"MULTIPLE_STARTS", multipleStarts), u"MULTIPLE_STARTS");

    std::u16string size;
    CheckResult(GetString(keys, u"WND_INIT_SIZE", size), u"WND_INIT_SIZE");
    if (!size.empty()) {
        auto comma = size.find(u',');
        if (comma == std::u16string::npos || size.find(u',', comma + 1) != std::u16string::npos)
            throw AppSettingsException(2, std::u16string(u"WND_INIT_SIZE"));
        std::u16string w = trim(size.substr(0, comma), false), h = trim(size.substr(comma + 1), false);
        int64_t wv = 0, hv = 0;
        // digitsValue can return 2147483648, hence the further test against INT32_MAX. "800, 600"
        // gives 800 and 600; a sign or an empty half fails allDigits.
        if (!allDigits(w) || !allDigits(h) || !digitsValue(w, wv) || !digitsValue(h, hv) || wv > INT32_MAX || hv > INT32_MAX)
            throw AppSettingsException(2, std::u16string(u"WND_INIT_SIZE"));
        initWidth = int32_t(wv);
        initHeight = int32_t(hv);
    }
    devTools = HasDevToolsResources();
    CheckResult(GetString(keys, u"DEBUG_START_URL", debugStartUrl), u"DEBUG_START_URL");
    LoadExtraSettings(keys);
    if (!keys.empty()) throw AppSettingsException(3, keys.begin()->first);
}

int AppSettings::GetString(KeyMap& keys, const std::u16string& key, std::u16string& out) {
    auto it = keys.find(key);
    if (it == keys.end()) return 1;
    const std::u16string& v = it->second;
    std::u16string result;
    if (!v.empty() && v[0] == u'"') {
        if (v.size() < 2) return 2;
        // The last character is dropped whatever it is.
        std::u16string inner = v.substr(1, v.size() - 2);
        // Only \" is unescaped; another pair keeps its backslash, so a\"b\n inside the quotes
        // becomes a"b\n. A backslash with nothing after it is malformed, as in "C:\dir\", where
        // the closing quote has already been cut off.
        for (size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] != u'\\') {
                result += inner[i];
                continue;
            }
            if (i + 1 == inner.size()) return 2;
            if (inner[i + 1] == u'"') {
                result += u'"';
            } else {
                result += inner[i];
                result += inner[i + 1];
            }
            ++i;
        }
    } else {
        result = v;
    }
    out = result;
    // v refers into this node, so the erase must come after the last use of it. out is written on
    // success only.
    keys.erase(it);
    return 0;
}

int AppSettings::GetInt(KeyMap& keys, const std::u16string& key, int32_t& out) {
    auto it = keys.find(key);
    if (it == keys.end()) return 1;
    std::u16string v = it->second;
    bool negative = false;
    if (!v.empty() && (v[0] == u'+' || v[0] == u'-')) {
        negative = v[0] == u'-';
        v.erase(0, 1);
    }
    int64_t value = 0;
    if (!allDigits(v) || !digitsValue(v, value)) return 2;
    if (negative) value = -value;
    // "-2147483648" passes, while "+2147483648" fails here. Quotes are not taken off, so a quoted
    // number has already failed allDigits.
    if (value > INT32_MAX || value < INT32_MIN) return 2;
    out = int32_t(value);
    keys.erase(it);
    return 0;
}

int AppSettings::GetYesNo(KeyMap& keys, const std::u16string& key, bool& out) {
    auto it = keys.find(key);
    if (it == keys.end()) return 1;
    // The match is exact: "yes" or a quoted value is malformed and leaves out untouched.
    if (it->second == u"Yes") out = true;
    else if (it->second == u"No") out = false;
    else return 2;
    keys.erase(it);
    return 0;
}

void AppSettings::CheckRequiredResult(int status, const std::u16string& key) {
    if (status == 0) return;
    if (status == 1) throw AppSettingsException(1, key);
    if (status == 2) throw AppSettingsException(2, key);
    throw AppSettingsException(4, 4);
}

void AppSettings::CheckResult(int status, const std::u16string& key) {
    if (status == 0 || status == 1) return;
    if (status == 2) throw AppSettingsException(2, key);
    throw AppSettingsException(4, 5);
}

bool AppSettings::HasDevToolsResources() {
    // With ec a failed lookup counts as absent instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(ToFsPath(GetModuleFolder() + u"/devtools_resources.pak"), ec);
}

bool AppSettings::IsDirectoryPath(const std::u16string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(ToFsPath(path), ec);
}

}  // namespace varnik::cef
