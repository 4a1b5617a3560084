// The report job (startup file) as the report program reads it at start-up,
// with the recorded-data file it names, and the answers the pages then get.
//   up to the first NUL byte: the startup file; "@RECORD@" in it stands for
//                             the path of the recorded-data file
//   after it (when present):  the recorded-data file, else a small sound one
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/support/temp_files.h"
#include "report/app/js_notify.h"
#include "report/app/startup_prms.h"

namespace {

const char kRecord[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<file format=\"recorded_data\" version=\"1.23\" name=\"unit1.hvz\" author=\"Velk for Windows_Ver.4.30\">"
    "<base><serial>5A1234</serial><model>Omvik Velkan</model><name>Unit 1</name></base>"
    "<group><name>Group A</name></group>"
    "<ch><serial>5A1234</serial><model>Omvik Velkan</model><name tag=\"Room\">Unit 1</name><num>1</num>"
    "<time_diff>540</time_diff><std_bias>0</std_bias><dst_bias>60</dst_bias>"
    "<time_zone>Tokyo Standard Time</time_zone><type>13</type><unix_time>1700000000</unix_time>"
    "<data_id>500</data_id><interval>60</interval><count>2</count><data>6AP1Aw==</data>"
    "<upper_limit>1300</upper_limit><lower_limit>900</lower_limit><scale_expr/><record_prop>AQID</record_prop></ch>"
    "</file>\n";

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* nul = std::find(data, end, uint8_t(0));
    const std::string recordPath =
        nul == end ? qx::fuzz::writeFile("record.hvz", std::string(kRecord))
                   : qx::fuzz::writeFile("record.hvz", nul + 1, size_t(end - nul - 1));
    std::string job(data, nul);
    replaceAll(job, "@RECORD@", recordPath);
    const std::string jobPath = qx::fuzz::writeFile("job.QxReportStartup", job);

    bool autoDelete = false;
    try {
        const auto prms = CreateStartupPrms(jobPath, autoDelete, ReportAppInfo{"QxReport", "1.00"});
        prms->GetReportType();
        prms->GetMainPagePath();
        prms->GetWorkPagePath();
        prms->GetFilePath();
        prms->GetOutputFileName();
        prms->PrmsAnswer();
        Omvik::RecordJson(prms.get());
    } catch (const std::exception&) {
        // Refused jobs end the program with a message; nothing else may happen.
    }
    return 0;
}
