// The report program's user-interface package (a zip archive beside the
// program): its settings read at start-up, and every file of it served to the
// pages through the resource scheme.
//   the whole input: the package
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/text/text.h"
#include "blecom/common/serious_error.h"
#include "report/framework/core/app_settings.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/res_scheme.h"
#include "report/framework/core/zip_loader.h"

using qx::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = qx::fuzz::writeFile("QxReport.appres", data, size);
    const std::u16string widePath = qx::text::utf8ToUtf16(path);

    // The program catches these two and stops with a message; anything else
    // would end it.
    try {
        varnik::cef::AppSettings settings;
        settings.LoadFromPackage(widePath);
    } catch (const varnik::cef::AppSettingsException&) {
    } catch (const corvane::detail::SeriousError&) {
    }

    corvane::zip::ZipLoader zip;
    std::vector<std::string> names;
    if (zip.Open(widePath) == 0) {
        for (const auto& [name, record] : zip.Entries()) {
            names.push_back(name);
            std::vector<uint8_t> bytes;
            if (zip.ReadEntry(record, bytes) == 0)
                check(bytes.size() <= corvane::zip::ZipLoader::kMaxEntrySize, "an entry larger than a package holds");
        }
    }

    // The pages' requests, through the scheme that serves the package.
    varnik::cef::ResSchemeHandlerFactory scheme(qx::text::utf8ToUtf16(qx::fuzz::privateFolder()));
    scheme.SetMimeLookup([](const std::string&) { return std::string(); });
    names.push_back("index.html");
    names.push_back("missing/file.js");
    for (const std::string& name : names) scheme.Create("varnik://appres/QxReport/" + name);
    return 0;
}
