#pragma once
// Answers requests to the virtual resource host from the program's packages
// (zip archives "<name>.appres" beside the executable) or from unpacked package
// folders of the same name, or with a small not-found page. Pages never reach
// the network: this is where every page and file of theirs comes from.
#include "report/framework/core/zip_loader.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnik::cef {

struct ResourceResponse {
    int status = 404;
    std::string statusText;
    std::string mimeType;
    std::vector<uint8_t> data;   // a packaged file, or the not-found page
    std::string filePath;        // a folder file, streamed from disk
};

class ResSchemeHandlerFactory {
public:
    // The engine's MIME table: extension (case kept, no dot) to type, "" unknown.
    using MimeLookup = std::function<std::string(const std::string& extension)>;

    ResSchemeHandlerFactory();  // the executable's folder
    explicit ResSchemeHandlerFactory(std::u16string programFolder);
    virtual ~ResSchemeHandlerFactory() = default;

    void SetBaseUrl(const std::u16string& baseUrl);
    void SetMimeLookup(MimeLookup lookup);
    // One request, by its URL as the engine gives it (UTF-8).
    ResourceResponse Create(const std::string& requestUrl);

    const std::u16string& Scheme() const { return scheme_; }
    const std::u16string& Host() const { return host_; }
    const std::u16string& DefaultPackage() const { return defaultPackage_; }
    std::vector<std::string> PackageNames() const;

    std::string MimeTypeOf(const std::string& extension) const;
    static std::string NotFoundPage(const std::string& requestUrl);

private:
    void LoadPackages();

    mutable std::mutex m_;
    std::u16string scheme_, host_, defaultPackage_;
    std::map<std::string, std::shared_ptr<corvane::zip::ZipLoader>> packages_;
    std::u16string programFolder_;
    const std::u16string extension_ = u"appres";
    const std::string defaultDocument_ = "index.html";
    MimeLookup mime_;
};

// How a page's request to open a new window is answered.
enum class PopupDecision { OpenInside, OpenOutside, Drop };
// Same origin (scheme, host and port exactly) opens inside the program; other
// http, https and mailto targets go to the user's browser; the rest is dropped.
PopupDecision DecidePopup(const std::u16string& pageUrl, const std::u16string& targetUrl);

}  // namespace varnik::cef
