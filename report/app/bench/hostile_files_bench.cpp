// How long the report program's readers take to refuse files that no recording
// or job holds, made here: one element with 200 000 attributes (2.3 MB, in UTF-8
// and in UTF-16), document types that would give an element 200 000 default
// attributes or hold one in an entity, a file one byte over the size limit,
// 16 MiB of empty elements, and a startup file nested 100 000 levels deep; for
// comparison the biggest real recording (two channels of 30000 readings) and
// libxml2's own parse of an element with 20 000 attributes (a tenth of the
// above: the time grows with the square). Exits 2 when a refusal takes longer
// than a second or gives another result.
#include "filelib/tests/fakes.h"
#include "platform/xml/xml_reader.h"
#include "report/app/startup_prms.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvane::XmlElement;
using corvane::XmlHelper;

namespace {

using Clock = std::chrono::steady_clock;

std::string attributes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"1\"";
    return s;
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += c, out += '\0';
    return out;
}

double medianMs(int runs, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / ("qx_hostile_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string p = (dir / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    };

    const std::string many = "<file version=\"1.23\"" + attributes(200000) + "/>";
    std::string defaults;
    for (int i = 0; i < 200000; ++i) defaults += " a" + std::to_string(i) + " CDATA \"1\"";
    std::string empties = "<file>";
    while (empties.size() < XmlHelper::kMostFileBytes - 16) empties += "<a/>";
    const std::string oversize = (dir / "oversize.hvz").string();
    std::ofstream(oversize).close();
    fs::resize_file(oversize, XmlHelper::kMostFileBytes + 1);

    std::string full;
    {
        qxfl_test::FakeTime time;
        qxfl_test::FakeLogger dev = qxfl_test::FakeLogger::Of(29, 30000, 60);
        struct Out : QxOStream {
            qxfl_test::MemoryStream s;
            QxFlByteStream* GetStream() override { return &s; }
            const char16_t* GetEncoding() override { return u"UTF-8"; }
            const char16_t* GetName() override { return u"full.hvz"; }
            const char16_t* GetAuthor() override { return u"bench"; }
        } out;
        QxFlSetOEM(0);
        if (QxFlCreateHvzRecordedDataSorelUSB(&out, &time, &dev) != 0) return 1;
        full = out.s.bytes;
    }

    struct Row {
        const char* what;
        std::string path;
        int expected;
        bool refusal;
    } rows[] = {
        {"200 000 attributes, UTF-8", write("attrs.hvz", many), XmlHelper::kTooManyAttributes, true},
        {"200 000 attributes, UTF-16", write("attrs16.hvz", utf16le(many)), XmlHelper::kTooManyAttributes, true},
        {"200 000 default attributes in the document type",
         write("defaults.hvz", "<!DOCTYPE file [<!ATTLIST file" + defaults + ">]><file/>"),
         XmlHelper::kDocumentTypeTooLarge, true},
        {"an entity holding 200 000 attributes",
         write("entity.hvz", "<!DOCTYPE file [<!ENTITY e \"<x" + attributes(200000) + "/>\">]><file>&e;</file>"),
         XmlHelper::kDocumentTypeTooLarge, true},
        {"one byte over the size limit", oversize, XmlHelper::kFileTooLarge, true},
        {"16 MiB of empty elements", write("empties.hvz", empties + "</file>"), XmlHelper::kTooManyElements, true},
        {"the biggest recording (2 x 30000 readings)", write("full.hvz", full), 0, false},
    };
    bool miss = false;
    std::printf("%-52s %10s  %s\n", "file", "median ms", "code");
    for (const Row& r : rows) {
        int code = -1;
        const double ms = medianMs(runs, [&] {
            XmlElement root;
            code = XmlHelper::Load(r.path.c_str(), root);
        });
        std::printf("%-52s %10.2f  %d\n", r.what, ms, code);
        if (code != r.expected || (r.refusal && ms > 1000)) {
            std::printf("MISS: %s gave %d (expected %d) in %.0f ms\n", r.what, code, r.expected, ms);
            miss = true;
        }
    }

    // The startup file of 100 000 levels.
    const std::string job = write("deep.QxReportStartup", "{\"autoDelete\":false,\"prms\":" +
                                                              std::string(100000, '[') + std::string(100000, ']') + "}");
    std::string message;
    const double jobMs = medianMs(runs, [&] {
        bool autoDelete = false;
        try {
            CreateStartupPrms(job, autoDelete, ReportAppInfo{"QxReport", "bench"});
        } catch (const ReportException& e) {
            message = e.what();
        }
    });
    const bool syntax = message.rfind("syntax error at line 1 near: [", 0) == 0;
    std::printf("%-52s %10.2f  %s\n", "startup file nested 100 000 deep", jobMs, syntax ? "syntax error" : "?");
    if (!syntax || jobMs > 1000) {
        std::printf("MISS: the deep startup file was not refused within a second\n");
        miss = true;
    }

    // libxml2 alone on a tenth of the attributes.
    const std::string tenth = write("tenth.hvz", "<file" + attributes(20000) + "/>");
    const double libxmlMs = medianMs(1, [&] {
        xmlTextReaderPtr r = xmlReaderForFile(tenth.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
        while (r && xmlTextReaderRead(r) == 1) {
        }
        xmlFreeTextReader(r);
    });
    std::printf("%-52s %10.2f  (libxml2's own parse)\n", "20 000 attributes, not refused", libxmlMs);
    fs::remove_all(dir);
    return miss ? 2 : 0;
}
