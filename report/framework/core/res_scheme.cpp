/*
 * Turns a request URL into a packaged file's bytes, the path of a file in an unpacked package
 * folder, or a 404 page. The constructor opens the archives once and keys them by lower-case
 * title; SetBaseUrl and SetMimeLookup supply the host, default package and type lookup. Create
 * splits the decoded URL into package and path, refuses unsafe paths, and goes to disk only when
 * no archive has the package name. Create, the setters and PackageNames share one mutex.
 * DecidePopup stands apart and uses none of this state.
 */
#include "report/framework/core/res_scheme.h"

#include "platform/text/text.h"
#include "report/framework/core/text_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace varnik::cef {
namespace {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%41" into "A"; a "%" without two hex digits after it is copied as it stands. There is one
// pass only: "%252e" becomes "%2e" and is not decoded again.
std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A path that names anything but a file inside its package is not served: "."
// and ".." segments, a leading "/", backslashes, NUL, and separators sent
// encoded (which would otherwise become real ones after decoding).
bool unsafePath(const std::string& raw, const std::string& decoded) {
    std::string lower = lowerAscii(raw);
    if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) return true;
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return true;
    if (!decoded.empty() && decoded[0] == '/') return true;
    size_t start = 0;
    // The bound is inclusive so that the empty piece after a trailing "/" is visited too; stepping
    // past the end stops the loop. "a/../b" is refused at its second piece, while "..b" is an
    // ordinary name.
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        std::string seg = decoded.substr(start, end - start);
        if (seg == "." || seg == "..") return true;
        start = end + 1;
    }
    return false;
}

std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string extensionOf(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Compares whole path components, not characters, so "/opt/a.appres2/x" is not inside
// "/opt/a.appres". Both paths must already be canonical, since ".." and symbolic links are not
// resolved here.
bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

}  // namespace

ResSchemeHandlerFactory::ResSchemeHandlerFactory() : ResSchemeHandlerFactory(GetModuleFolder()) {}

ResSchemeHandlerFactory::ResSchemeHandlerFactory(std::u16string programFolder) : programFolder_(std::move(programFolder)) {
    LoadPackages();
}

// Runs from the constructor, so it takes no lock. An archive whose Open does not return 0 gets no
// entry, and Create then looks for that name on disk.
void ResSchemeHandlerFactory::LoadPackages() {
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(ToFsPath(programFolder_), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".appres") found.push_back(it->path());
    }
    // A fixed order, so of two names that differ only in case the later by byte
    // order is the one kept.
    std::sort(found.begin(), found.end());
    for (const auto& p : found) {
        // A folder with this ending is an unpacked package; it stays out of the map so that Create
        // reaches its disk branch.
        if (fs::is_directory(p, ec)) continue;
        auto loader = std::make_shared<corvane::zip::ZipLoader>();
        std::u16string wide = FromUtf8(p.string());
        if (loader->Open(wide) == 0) packages_[lowerAscii(ToUtf8(GetFileTitle(wide)))] = loader;
    }
}

void ResSchemeHandlerFactory::SetBaseUrl(const std::u16string& base) {
    std::lock_guard l(m_);
    auto sep = base.find(u"://");
    if (sep == std::u16string::npos) return;
    scheme_ = base.substr(0, sep);
    auto hostEnd = base.find(u'/', sep + 3);
    if (hostEnd == std::u16string::npos) return;
    host_ = base.substr(sep + 3, hostEnd - sep - 3);
    auto pkgEnd = base.find(u'/', hostEnd + 1);
    if (pkgEnd == std::u16string::npos) return;
    defaultPackage_ = base.substr(hostEnd + 1, pkgEnd - hostEnd - 1);
}

void ResSchemeHandlerFactory::SetMimeLookup(MimeLookup lookup) {
    std::lock_guard l(m_);
    mime_ = std::move(lookup);
}

std::vector<std::string> ResSchemeHandlerFactory::PackageNames() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& [k, v] : packages_) out.push_back(k);
    return out;
}

// Create calls this with m_ held, so taking the mutex here would deadlock, as would a lookup that
// calls Create. The font types below serve when the lookup is absent or returns "".
std::string ResSchemeHandlerFactory::MimeTypeOf(const std::string& ext) const {
    if (ext.empty()) return {};
    if (mime_) {
        std::string m = mime_(ext);
        if (!m.empty()) return m;
    }
    if (ext == "woff") return "application/x-font-woff";
    if (ext == "woff2") return "application/x-font-woff2";
    if (ext == "ttf") return "font/ttf";
    if (ext == "otf") return "font/otf";
    return {};
}

std::string ResSchemeHandlerFactory::NotFoundPage(const std::string& requestUrl) {
    return "<html><body>resource not found.<br>" + htmlEscape(requestUrl) + "</body></html>";
}

ResourceResponse ResSchemeHandlerFactory::Create(const std::string& requestUrl) {
    std::lock_guard l(m_);
    ResourceResponse notFound;
    notFound.status = 404;
    notFound.statusText = "resource not found.";
    notFound.mimeType = "text/html";
    std::string page = NotFoundPage(requestUrl);
    notFound.data.assign(page.begin(), page.end());

    // Cutting at "#" and "?" comes before decoding, so an encoded "%23" or "%3F" stays part of the
    // file name.
    std::string raw = requestUrl;
    if (auto h = raw.rfind('#'); h != std::string::npos) raw.resize(h);
    if (auto q = raw.rfind('?'); q != std::string::npos) raw.resize(q);
    std::string url = percentDecode(raw);

    auto sep = url.find("://");
    if (sep == std::string::npos) return notFound;
    std::string rest = url.substr(sep + 3), rawRest = raw.substr(raw.find("://") + 3);
    std::string host = ToUtf8(host_), def = ToUtf8(defaultPackage_);
    std::string package, path, rawPath;
    if (rest.compare(0, host.size() + 1, host + "/") == 0) {
        package = def;
        path = rest.substr(host.size() + 1);
        rawPath = rawRest.size() > host.size() ? rawRest.substr(host.size() + 1) : std::string();
        // The default package may be named or left out: with default "app", both "app/a.css" and
        // "a.css" after the host lead to "a.css".
        if (!def.empty() && path.compare(0, def.size() + 1, def + "/") == 0) path.erase(0, def.size() + 1);
    } else {
        // Any other authority is skipped and the next segment names the package:
        // "other/pkg/a/b.css" has slashes at 5 and 9, giving "pkg" and "a/b.css". With fewer than
        // two slashes the package stays empty and is refused below.
        auto first = rest.find('/');
        auto second = first == std::string::npos ? std::string::npos : rest.find('/', first + 1);
        if (second != std::string::npos) {
            package = rest.substr(first + 1, second - first - 1);
            path = rest.substr(second + 1);
        }
        rawPath = rawRest;
    }
    if (package.empty() || package == "." || package == ".." || unsafePath(rawPath, path)) return notFound;
    if (path.empty() || path.back() == '/') path += defaultDocument_;

    auto pkg = packages_.find(lowerAscii(package));
    if (pkg != packages_.end()) {
        // A loaded archive has the last word: when its entry is missing or cannot be read, the
        // answer is a 404 and the folder is not tried.
        const uint8_t* entry = pkg->second->FindEntry(qx::text::utf8ToAnsi(path));
        ResourceResponse ok;
        if (!entry || pkg->second->ReadEntry(entry, ok.data) != 0) return notFound;
        ok.status = 200;
        ok.statusText = "OK";
        ok.mimeType = MimeTypeOf(extensionOf(path));
        return ok;
    }

    std::error_code ec;
    fs::path root = fs::path(ToFsPath(programFolder_)) / (package + "." + ToUtf8(extension_));
    // canonical fails for a path that does not exist, so ec also covers a missing folder or file.
    // It resolves links before the inside check, so a link pointing out of the package is refused.
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec) return notFound;
    fs::path file = fs::canonical(canonicalRoot / path, ec);
    if (ec || !inside(canonicalRoot, file) || !fs::is_regular_file(file, ec)) return notFound;
    // The response carries just the path, so opening the file now turns one that cannot be read
    // into a 404.
    std::ifstream probe(file, std::ios::binary);
    if (!probe.is_open()) return notFound;
    ResourceResponse ok;
    ok.status = 200;
    ok.statusText = "OK";
    ok.filePath = file.string();
    ok.mimeType = MimeTypeOf(extensionOf(path));
    if (ok.mimeType.empty()) ok.mimeType = "text/html";
    return ok;
}

PopupDecision DecidePopup(const std::u16string& pageUrl, const std::u16string& targetUrl) {
    auto origin = [](const std::u16string& u, std::u16string& scheme, std::u16string& authority) {
        auto sep = u.find(u"://");
        if (sep == std::u16string::npos) return false;
        auto end = u.find_first_of(u"/?#", sep + 3);
        scheme = u.substr(0, sep);
        authority = u.substr(sep + 3, end == std::u16string::npos ? std::u16string::npos : end - sep - 3);
        return true;
    };
    auto sep = pageUrl.find(u"://");
    if (sep == std::u16string::npos || pageUrl.find(u'/', sep + 3) == std::u16string::npos) return PopupDecision::OpenInside;
    std::u16string ps, pa, ts, ta;
    origin(pageUrl, ps, pa);
    if (origin(targetUrl, ts, ta) && ps == ts && pa == ta) return PopupDecision::OpenInside;
    auto colon = targetUrl.find(u':');
    // The scheme here ends at the first ":", not at "://", so that "mailto:" targets are
    // recognised; lower-casing makes "HTTPS" match as well.
    std::string scheme = colon == std::u16string::npos ? std::string() : lowerAscii(ToUtf8(targetUrl.substr(0, colon)));
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return PopupDecision::OpenOutside;
    return PopupDecision::Drop;
}

}  // namespace varnik::cef
