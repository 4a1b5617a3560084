// Writing one recorded-data file of 16000 readings on two channels: the library's
// stream and path exports against a plain libxml2 text writer that writes the
// same document with the same Base64 text. Reports the median time per file and
// the peak heap in use while a file is written (every operator new and every
// libxml2 allocation counted).
//
//   hvz_bench [iterations] [folder]      (defaults: 200, the system temp folder)
#include "filelib/include/qxfl/QxFl.h"
#include "platform/crypto/base64.h"

#include <libxml/xmlmemory.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

// ---- heap accounting ----
namespace {
// Bytes held right now and the highest value reached, shared by the operator new replacements and
// the libxml2 hooks. Both count what malloc_usable_size reports, not the size requested, so
// freeing a block subtracts exactly what allocating it added.
std::atomic<long long> g_inUse{0}, g_peak{0};

// Adds a fresh block to the total and hands the pointer back. A null from a failed allocation
// passes through uncounted, so the callers can wrap the allocation call directly.
void* Counted(void* p) {
    if (p) {
        const long long now = g_inUse += (long long)malloc_usable_size(p);
        long long peak = g_peak.load();
        // Raises the peak without a lock. A failed exchange reloads peak with the current value,
        // so the loop ends once this thread has stored now or another has stored something at
        // least as high.
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
    }
    return p;
}
void Uncount(void* p) {
    if (p) g_inUse -= (long long)malloc_usable_size(p);
}
void* CMalloc(size_t n) { return Counted(std::malloc(n)); }
void CFree(void* p) {
    Uncount(p);
    std::free(p);
}
void* CRealloc(void* p, size_t n) {
    // The old block has to be measured before realloc, which may free or move it; its size can't
    // be asked for afterwards.
    Uncount(p);
    return Counted(std::realloc(p, n));
}
char* CStrdup(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(CMalloc(n));
    if (d) std::memcpy(d, s, n);
    return d;
}
}  // namespace

// Replaces the global operator for the whole program. Default visibility keeps the symbol exported
// even in a build that hides symbols, so shared libraries can bind to it too.
__attribute__((visibility("default"))) void* operator new(size_t n) {
    // malloc(0) may return null, which would turn a legal zero-size new into bad_alloc, so at
    // least one byte is requested.
    if (void* p = CMalloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { CFree(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { CFree(p); }

namespace {

// ---- the logger handed to the library ----
constexpr int kReadings = 16000;

struct Logger : IQxFlSorelUSB {
    // The shift binds tighter than the or: 29 << 17 is 0x3A0000, giving 0x3A1234, which PlainWrite
    // prints as 003A1234.
    uint32_t serial = 29u << 17 | 0x1234;
    std::vector<uint8_t> table = std::vector<uint8_t>(128, 0);
    std::vector<uint8_t> ch1, ch2;
    Logger() {
        // PlainWrite has 60, 13 and 208 hard-coded as its interval and type texts. Change both
        // places together or the two documents stop matching.
        table[0] = 60;
        table[30] = 13;
        table[31] = 208;
        for (int i = 0; i < kReadings; ++i) {
            // Values cycle through 1200 to 1296 and 1500 to 1588. Each is stored low byte first,
            // so 1200 (0x04B0) becomes B0 04, and each channel ends up with 32000 bytes.
            const uint16_t a = uint16_t(1200 + i % 97), b = uint16_t(1500 + i % 89);
            ch1.push_back(uint8_t(a));
            ch1.push_back(uint8_t(a >> 8));
            ch2.push_back(uint8_t(b));
            ch2.push_back(uint8_t(b >> 8));
        }
    }
    uint32_t GetSerial() const override { return serial; }
    const char* GetGroupName() const override { return "Warehouse"; }
    const char* GetUnitName() const override { return "Cold room 3"; }
    const char* GetCh1Name() const override { return "Air"; }
    const char* GetCh2Name() const override { return "Humidity"; }
    int GetCh1UpperLimitEnabled() const override { return 1; }
    int GetCh1LowerLimitEnabled() const override { return 1; }
    // The limits 1080 and 980 are repeated as text in PlainWrite, which leaves both limit elements
    // empty for the second channel, where the enabled flags here are 0.
    uint16_t GetCh1UpperLimit() const override { return 1080; }
    uint16_t GetCh1LowerLimit() const override { return 980; }
    int GetCh2UpperLimitEnabled() const override { return 0; }
    int GetCh2LowerLimitEnabled() const override { return 0; }
    uint16_t GetCh2UpperLimit() const override { return 0; }
    uint16_t GetCh2LowerLimit() const override { return 0; }
    // The pointers returned here and below belong to the vectors, so a table must not be resized
    // or reassigned while an export is using it.
    const uint8_t* GetRecTbl() const override { return table.data(); }
    int GetRecTblSize() const override { return int(table.size()); }
    const uint8_t* GetCh1Data() const override { return ch1.data(); }
    int GetCh1DataSize() const override { return int(ch1.size()); }
    const uint8_t* GetCh2Data() const override { return ch2.data(); }
    int GetCh2DataSize() const override { return int(ch2.size()); }
    // PlainWrite's unix_time follows from this: 16000 readings at 60 seconds span 15999 * 60 =
    // 959940 seconds, and 1700000000 - 959940 = 1699040060.
    int64_t GetLastDataUnixtime() const override { return 1700000000; }
};

struct Time : IQxFlTime {
    // The biases are negative here, while PlainWrite carries the same values as 540 and 60 with
    // the sign turned.
    int GetTimeDiff() const override { return -540; }
    int GetStdBias() const override { return 0; }
    int GetDstBias() const override { return -60; }
    const char16_t* GetTimeZone() const override { return u"Tokyo Standard Time"; }
};

struct FileStream : QxFlByteStream {
    FILE* f;
    explicit FileStream(const std::string& p) : f(std::fopen(p.c_str(), "wb")) {}
    ~FileStream() override {
        if (f) std::fclose(f);
    }
    // With an element size of 1, fwrite returns the bytes written, so a short write compares
    // unequal and reports failure. A file that failed to open makes Write and Flush return false
    // as well.
    bool Write(const void* d, size_t n) override { return f && std::fwrite(d, 1, n, f) == n; }
    bool Flush() override { return f && std::fflush(f) == 0; }
};

// Owns the open file and the UTF-16 name, and returns pointers into itself, so it must outlive the
// export call it is passed to. Destroying it closes the file.
struct OStream : QxOStream {
    FileStream s;
    std::u16string name;
    OStream(const std::string& p) : s(p), name(std::filesystem::path(p).u16string()) {}
    QxFlByteStream* GetStream() override { return &s; }
    const char16_t* GetEncoding() override { return u"UTF-8"; }
    const char16_t* GetName() override { return name.c_str(); }
    const char16_t* GetAuthor() override { return u"Velk for Windows_Ver.4.30"; }
};

// ---- the plain writer: the same document, nothing checked ----
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool PlainWrite(const std::string& path, const Logger& dev) {
    xmlTextWriterPtr w = xmlNewTextWriterFilename(path.c_str(), 0);
    if (!w) return false;
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
    xmlTextWriterStartElement(w, X("file"));
    xmlTextWriterWriteAttribute(w, X("format"), X("recorded_data"));
    xmlTextWriterWriteAttribute(w, X("version"), X("1.23"));
    // The temporary path lives until the end of this statement, so the pointer is still valid
    // inside the call.
    xmlTextWriterWriteAttribute(w, X("name"), X(std::filesystem::path(path).filename().c_str()));
    xmlTextWriterWriteAttribute(w, X("author"), X("Velk for Windows_Ver.4.30"));
    // Eight hex digits, the most a 32-bit value needs, plus the terminating null.
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", dev.serial);
    xmlTextWriterStartElement(w, X("base"));
    xmlTextWriterWriteElement(w, X("serial"), X(serial));
    xmlTextWriterWriteElement(w, X("model"), X("Omvik Velkan"));
    xmlTextWriterWriteElement(w, X("name"), X(dev.GetUnitName()));
    xmlTextWriterFullEndElement(w);
    xmlTextWriterStartElement(w, X("group"));
    xmlTextWriterWriteElement(w, X("name"), X(dev.GetGroupName()));
    xmlTextWriterFullEndElement(w);
    // Encoded once, since both channels write the same table text.
    const std::string prop = qx::crypto::base64Encode(dev.table.data(), dev.table.size(), qx::crypto::Base64Lines::Crlf64);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<uint8_t>& s = ch ? dev.ch2 : dev.ch1;
        xmlTextWriterStartElement(w, X("ch"));
        xmlTextWriterWriteElement(w, X("serial"), X(serial));
        xmlTextWriterWriteElement(w, X("model"), X("Omvik Velkan"));
        xmlTextWriterStartElement(w, X("name"));
        xmlTextWriterWriteAttribute(w, X("tag"), X(ch ? "Humidity" : "Air"));
        xmlTextWriterWriteString(w, X(dev.GetUnitName()));
        xmlTextWriterEndElement(w);
        xmlTextWriterWriteElement(w, X("num"), X(ch ? "2" : "1"));
        xmlTextWriterWriteElement(w, X("time_diff"), X("540"));
        xmlTextWriterWriteElement(w, X("std_bias"), X("0"));
        xmlTextWriterWriteElement(w, X("dst_bias"), X("60"));
        xmlTextWriterWriteElement(w, X("time_zone"), X("Tokyo Standard Time"));
        xmlTextWriterWriteElement(w, X("type"), X(ch ? "208" : "13"));
        xmlTextWriterWriteElement(w, X("unix_time"), X("1699040060"));
        xmlTextWriterWriteElement(w, X("data_id"), X("0"));
        xmlTextWriterWriteElement(w, X("interval"), X("60"));
        xmlTextWriterWriteElement(w, X("count"), X("16000"));
        // The whole text is built in memory: 32000 bytes become 42668 Base64 characters before
        // line breaks. It therefore counts towards the plain writer's peak heap, and is released
        // at the end of each pass.
        const std::string data = qx::crypto::base64Encode(s.data(), s.size(), qx::crypto::Base64Lines::Crlf64);
        xmlTextWriterWriteElement(w, X("data"), X(data.c_str()));
        xmlTextWriterWriteElement(w, X("upper_limit"), X(ch ? "" : "1080"));
        xmlTextWriterWriteElement(w, X("lower_limit"), X(ch ? "" : "980"));
        xmlTextWriterWriteElement(w, X("scale_expr"), X(""));
        xmlTextWriterWriteElement(w, X("record_prop"), X(prop.c_str()));
        xmlTextWriterEndElement(w);
    }
    xmlTextWriterEndDocument(w);
    // Flushing pushes buffered output to the file and yields the result, which must be taken
    // before the writer is freed.
    const bool ok = xmlTextWriterFlush(w) >= 0;
    xmlFreeTextWriter(w);
    return ok;
}

// The peak is measured above the heap already in use when a write began, so the test data and
// earlier results don't count.
struct Result {
    double medianUs;
    long long peakHeap;
    uintmax_t fileBytes;
};

// Runs the writer repeatedly and keeps the median time and the largest peak of all runs. Needs at
// least one iteration, since the median indexes into the list of times. A failed write ends the
// program with exit code 1.
Result Measure(int iterations, const std::string& path, const std::function<bool()>& write) {
    std::vector<double> us;
    long long peak = 0;
    for (int i = 0; i < iterations; ++i) {
        const long long base = g_inUse.load();
        // Restarts the peak at the current level; otherwise a higher peak from an earlier run or
        // another writer would carry over.
        g_peak = base;
        const auto t0 = std::chrono::steady_clock::now();
        if (!write()) {
            std::fprintf(stderr, "write failed\n");
            std::exit(1);
        }
        const auto t1 = std::chrono::steady_clock::now();
        // Read before push_back, so growth of the times list is not charged to the writer.
        peak = std::max(peak, g_peak.load() - base);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    // With an even count this takes the upper of the two middle values: index 100 of 200. The file
    // size is that of the last run's output.
    return {us[us.size() / 2], peak, std::filesystem::file_size(path)};
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any other libxml2 call. A block allocated with the default functions but
    // released through CFree would be subtracted without ever having been added.
    xmlMemSetup(CFree, CMalloc, CRealloc, CStrdup);
    // Text that isn't a number gives 0 from atoi and is raised to 1, which keeps Measure's need
    // for at least one run.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string plainPath = folder + "/hvz_bench_plain.hvz";
    const std::string streamPath = folder + "/hvz_bench_stream.hvz";
    const std::string pathPath = folder + "/hvz_bench_path.hvz";

    Logger dev;
    Time time;
    QxFlSetOEM(0);
    // Warm up: code pages, encoders and the name tables are set up once per process.
    PlainWrite(plainPath, dev);
    {
        // The inner scope closes the file before measuring starts.
        OStream os(streamPath);
        QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev);
    }

    const Result plain = Measure(iterations, plainPath, [&] { return PlainWrite(plainPath, dev); });
    const Result stream = Measure(iterations, streamPath, [&] {
        // A new stream per run truncates the file and puts opening and closing inside the timed
        // part, as PlainWrite does with its own file.
        OStream os(streamPath);
        return QxFlCreateHvzRecordedDataSorelUSB(&os, &time, &dev) == 0;
    });
    // The path export needs a Sorel-family table; it also makes the file durable
    // before renaming it into place.
    Logger sorel;
    sorel.serial = 9u << 17 | 0x1234;
    // assign also clears what the constructor stored. This table has 64 bytes instead of 128 and
    // keeps 13 and 208 at offsets 32 and 33 instead of 30 and 31.
    sorel.table.assign(64, 0);
    sorel.table[0] = 60;
    sorel.table[32] = 13;
    sorel.table[33] = 208;
    const std::u16string widePath = std::filesystem::path(pathPath).u16string();
    const Result path = Measure(iterations, pathPath, [&] {
        return QxFlCreateHvzRecordedDataSorelUSB(widePath.c_str(), &time, &sorel, u"UTF-8") == 0;
    });

    std::printf("%d readings on two channels, %d iterations, median time per file, peak heap while writing\n",
                kReadings, iterations);
    std::printf("%-28s %10s %12s %10s %8s %8s\n", "writer", "time us", "peak heap B", "file B", "time x", "heap x");
    // Both ratios are relative to the plain writer, so its own row shows 1.00 twice.
    auto row = [&](const char* name, const Result& r) {
        std::printf("%-28s %10.1f %12lld %10ju %8.2f %8.2f\n", name, r.medianUs, r.peakHeap, r.fileBytes,
                    r.medianUs / plain.medianUs, double(r.peakHeap) / double(plain.peakHeap));
    };
    row("plain libxml2 writer", plain);
    row("QxFl stream export", stream);
    row("QxFl path export (fsync)", path);
    std::remove(plainPath.c_str());
    std::remove(streamPath.c_str());
    std::remove(pathPath.c_str());
    // Only the stream export is judged; the path export is reported but doesn't affect the exit
    // code. If the plain writer took 1000 us and 100000 bytes, the limits would be 1500 us and
    // 200000 bytes.
    const bool withinTarget = stream.medianUs <= 1.5 * plain.medianUs && stream.peakHeap <= 2 * plain.peakHeap;
    std::printf("stream export within 1.5x time and 2x heap of the plain writer: %s\n", withinTarget ? "yes" : "no");
    // A missed target returns 2, which a calling script can tell apart from the 1 used for a
    // failed write.
    return withinTarget ? 0 : 2;
}
