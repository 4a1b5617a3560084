// Files for one model of each family, checked by tools apart from the library:
// xmllint for well-formedness, and a Python script (expat parser, base64 module)
// for the element order, the values and the samples.
#include "filelib/tests/fakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qxfl_test;
namespace fs = std::filesystem;

namespace {

std::string Hex(const std::vector<uint8_t>& v) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

std::string Json(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

int RunCommand(const std::string& cmd, std::string& output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    output.clear();
    while (fgets(buf, sizeof buf, p)) output += buf;
    return pclose(p);
}

struct FileStream : QxFlByteStream {
    std::ofstream f;
    explicit FileStream(const fs::path& p) : f(p, std::ios::binary) {}
    bool Write(const void* d, size_t n) override { return bool(f.write(static_cast<const char*>(d), std::streamsize(n))); }
    bool Flush() override { return bool(f.flush()); }
};

struct FileOStream : QxOStream {
    FileStream s;
    std::u16string path, author = u"Velk for Windows_Ver.4.30";
    explicit FileOStream(const fs::path& p) : s(p), path(p.u16string()) {}
    QxFlByteStream* GetStream() override { return &s; }
    const char16_t* GetEncoding() override { return u"UTF-8"; }
    const char16_t* GetName() override { return path.c_str(); }
    const char16_t* GetAuthor() override { return author.c_str(); }
};

}  // namespace

TEST(IndependentCheck, FilesOfModels9_27_29_86) {
    char tmpl[] = "/tmp/qxfl_check_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    QxFlSetOEM(0);
    FakeTime time;
    const struct {
        int model;
        bool pathExport;
        int readings;
        const char* modelName;
        const char* ch1Type;
        const char* ch2Type;
    } cases[] = {
        {9, true, 500, "Sorel Velkan", "13", "208"},
        {27, false, 1, "Galvo Velkis", "13", "208"},
        {29, false, 16000, "Omvik Velkan", "13", "208"},
        {86, false, 7, "Liskar Velkis", "13", "208"},
    };
    for (const auto& c : cases) {
        FakeLogger dev = FakeLogger::Of(c.model, c.readings, 600);
        dev.unit = "\x89\xB7\x93\x78 <&>";  // 温度 <&> in the ANSI code page
        dev.ch1 = "Room \"1\"";
        const fs::path file = dir / ("m" + std::to_string(c.model) + ".hvz");
        int r;
        if (c.pathExport) {
            const std::u16string p = file.u16string();
            r = QxFlCreateHvzRecordedDataSorelUSB(p.c_str(), &time, &dev, u"UTF-8");
        } else {
            FileOStream os(file);
            r = QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev);
        }
        ASSERT_EQ(r, 0) << c.model;

        const uint64_t first = uint64_t(dev.last - int64_t(600) * (c.readings - 1));
        const std::string dataId = c.model == 29 || c.model == 86
                                       ? std::to_string(dev.table[108] | dev.table[109] << 8)
                                       : std::to_string(dev.table[10] | dev.table[11] << 8);
        char serial[9];
        snprintf(serial, sizeof serial, "%08X", dev.serial);
        std::ostringstream j;
        j << "{\"encoding\":\"UTF-8\",\"file_attrs\":[[\"format\",\"recorded_data\"],[\"version\",\""
          << (c.pathExport ? "1.22" : "1.23") << "\"],[\"name\",\"" << file.filename().string() << "\"]"
          << (c.pathExport ? "" : ",[\"author\",\"Velk for Windows_Ver.4.30\"]") << "],";
        j << "\"base\":{\"serial\":\"" << serial << "\",\"model\":\"" << c.modelName << "\",\"name\":\"温度 <&>\"},";
        j << "\"group\":" << (c.pathExport ? "null" : "\"Group A\"") << ",\"channels\":[";
        for (int ch = 0; ch < 2; ++ch) {
            j << (ch ? "," : "") << "{\"tag\":" << Json(ch ? dev.ch2 : dev.ch1) << ",\"samples\":\""
              << Hex(ch ? dev.data2 : dev.data1) << "\",\"record_prop\":\"" << Hex(dev.table) << "\",\"texts\":{"
              << "\"serial\":\"" << serial << "\",\"model\":\"" << c.modelName << "\",\"name\":\"温度 <&>\","
              << "\"num\":\"" << ch + 1 << "\",\"time_diff\":\"540\",\"std_bias\":\"0\",\"dst_bias\":\"60\","
              << "\"time_zone\":\"Tokyo Standard Time\",\"type\":\"" << (ch ? c.ch2Type : c.ch1Type) << "\","
              << "\"unix_time\":\"" << first << "\",\"data_id\":\"" << dataId << "\",\"interval\":\"600\","
              << "\"count\":\"" << c.readings << "\",\"upper_limit\":\"" << (ch ? "" : "1300") << "\","
              << "\"lower_limit\":\"" << (ch ? "1100" : "") << "\",\"scale_expr\":\"\"}}";
        }
        j << "]}";
        const fs::path expected = dir / ("m" + std::to_string(c.model) + ".json");
        std::ofstream(expected) << j.str();

        std::string out;
        EXPECT_EQ(RunCommand("xmllint --noout --nonet " + file.string(), out), 0) << c.model << ": " << out;
        EXPECT_EQ(RunCommand(std::string("python3 ") + QXFL_CHECK_SCRIPT + " " + file.string() + " " + expected.string(), out), 0)
            << c.model << ": " << out;
    }
    fs::remove_all(dir);
}
