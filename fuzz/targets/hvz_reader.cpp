// A recorded-data file (.hvz) as the report program reads it: loaded, mapped
// onto its records and turned into the record the pages get.
//   the whole input: the file
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/xml/xml_reader.h"
#include "report/app/hvz_file.h"

using namespace corvane::file::hvz126;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = qx::fuzz::writeFile("record.hvz", data, size);
    corvane::XmlElement root;
    if (corvane::XmlHelper::Load(path.c_str(), root) != 0) return 0;
    try {
        const auto file = HvzFile::Read(root);
        file->GetSerial();
        file->GetModelCode();
        file->IsEmpty();
        for (const HvzCh& c : file->channels)
            qx::fuzz::check(c.unix_time <= kLatestUnixTime, "a channel's time past the latest the reader allows");
    } catch (const corvane::file::FileLibException&) {
        // A refused file: the code is what the user sees.
    }
    return 0;
}
