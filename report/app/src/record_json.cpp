/*
 * Builds the JSON text describing a loaded record, which the getRecord query returns. RecordJson
 * takes the record from the start-up parameters, throws if either is lacking, and lets channelJson
 * shape each channel as a single block of readings.
 */
#include "report/app/js_notify.h"

#include "platform/text/text.h"

#include <cstdio>

using json = nlohmann::json;

namespace Omvik {
namespace {

std::string utf8(const std::u16string& s) { return qx::text::utf16ToUtf8(s); }

// A channel the record lacks is null; the pages show "no data".
json channelJson(const corvane::file::hvz126::HvzFile& f, size_t i) {
    if (i >= f.channels.size()) return nullptr;
    const auto& c = f.channels[i];
    json data = json::array();
    // Each reading is two bytes, low byte first: 0x34, 0x12 becomes 0x1234, or 4660. An odd last
    // byte is dropped, and k + 1 on the left keeps empty data from wrapping the comparison.
    for (size_t k = 0; k + 1 < c.data.size(); k += 2) data.push_back(unsigned(c.data[k]) | unsigned(c.data[k + 1]) << 8);
    json block = {{"connect", false}, {"data", std::move(data)}, {"first", c.unix_time},
                  {"interval", c.interval},  {"scaleExpr", nullptr},   {"type", c.type}};
    json ch = {{"blocks", json::array({std::move(block)})}, {"chName", utf8(c.tag)}, {"chNumber", c.num}};
    ch["lowerLimit"] = c.lower_limit ? json(*c.lower_limit) : json(nullptr);
    ch["upperLimit"] = c.upper_limit ? json(*c.upper_limit) : json(nullptr);
    return ch;
}

}  // namespace

std::string RecordJson(const StartupPrms* prms) {
    const auto* omvik = dynamic_cast<const OmvikStartupPrms*>(prms);
    if (!omvik) throw NotifyArgumentError(-1, "Omvik::GetRecord::notify #1");
    const auto record = omvik->record();
    if (!record) throw NotifyArgumentError(-1, "Omvik::GetRecord::notify #2");
    // Eight hexadecimal digits and the closing zero; serial 0x1A2B prints as 00001A2B.
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", record->GetSerial());
    json top = json::object();
    // The array has two entries whatever the record holds; channels beyond the second are not
    // passed on.
    top["channels"] = json::array({channelJson(*record, 0), channelJson(*record, 1)});
    // Without a base the identity texts are empty.
    top["loggerName"] = record->base ? utf8(record->base->name) : std::string();
    top["model"] = record->base ? utf8(record->base->model) : std::string();
    top["serial"] = serial;
    // Widened before multiplying so that a large time_diff cannot overflow; 540 gives 32400.
    top["timeDiff"] = record->channels.empty() ? int64_t(0) : int64_t(record->channels[0].time_diff) * 60;
    return top.dump();
}

}  // namespace Omvik
