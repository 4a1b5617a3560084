// From a startup file to the PDF on disk for 16000 readings on two channels,
// through the real QxReport; and the reading of that recorded-data file against
// libxml2's own parse (xmllint --noout --timing). Exits 2 on a miss.
#include "filelib/include/qxfl/QxFl.h"
#include "platform/process/process.h"
#include "platform/xml/xml_reader.h"
#include "report/app/hvz_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Readings for each channel. Each is stored as two bytes, so a channel's data is 32 000 bytes
// long, which the reading loop in main checks.
constexpr int kReadings = 16000;

// Hands the file writer one fixed zone, whatever the machine is set to. The offsets are in
// minutes: 540 is the nine hours between Tokyo and UTC.
struct PcTime : IQxFlTime {
    int GetTimeDiff() const override { return -540; }
    int GetStdBias() const override { return 0; }
    int GetDstBias() const override { return -60; }
    const char16_t* GetTimeZone() const override { return u"Tokyo Standard Time"; }
};

// A logger made of memory. The getters return pointers into the vectors, so main fills d1 and d2
// completely before the writer sees the object; a later push_back could move the bytes.
struct Logger : IQxFlSorelUSB {
    std::vector<uint8_t> table = std::vector<uint8_t>(128, 0), d1, d2;
    // Puts 29 in the bits from 17 up and 0x0789 below them, which gives 0x3A0789.
    uint32_t GetSerial() const override { return (29u << 17) | 0x0789; }
    const char* GetGroupName() const override { return "Group"; }
    const char* GetUnitName() const override { return "Bench"; }
    const char* GetCh1Name() const override { return "Ch1"; }
    const char* GetCh2Name() const override { return "Ch2"; }
    int GetCh1UpperLimitEnabled() const override { return 1; }
    int GetCh1LowerLimitEnabled() const override { return 1; }
    // Channel 1's readings run from 1150 to 1349, so as raw numbers some lie above this limit and
    // none below the lower one.
    uint16_t GetCh1UpperLimit() const override { return 1300; }
    uint16_t GetCh1LowerLimit() const override { return 1100; }
    int GetCh2UpperLimitEnabled() const override { return 0; }
    int GetCh2LowerLimitEnabled() const override { return 0; }
    uint16_t GetCh2UpperLimit() const override { return 0; }
    uint16_t GetCh2LowerLimit() const override { return 0; }
    const uint8_t* GetRecTbl() const override { return table.data(); }
    int GetRecTblSize() const override { return int(table.size()); }
    const uint8_t* GetCh1Data() const override { return d1.data(); }
    int GetCh1DataSize() const override { return int(d1.size()); }
    const uint8_t* GetCh2Data() const override { return d2.data(); }
    int GetCh2DataSize() const override { return int(d2.size()); }
    int64_t GetLastDataUnixtime() const override { return 1700000000; }
};

// Both the description of the output and its byte sink: GetStream returns the object itself, so
// everything the writer sends collects in `bytes`. Set `name` before the writer runs, since
// GetName hands out a pointer into it.
struct Out : QxOStream, QxFlByteStream {
    QByteArray bytes;
    std::u16string name;
    bool Write(const void* d, size_t n) override {
        bytes.append(static_cast<const char*>(d), qsizetype(n));
        return true;
    }
    bool Flush() override { return true; }
    QxFlByteStream* GetStream() override { return this; }
    const char16_t* GetEncoding() override { return u"UTF-8"; }
    const char16_t* GetName() override { return name.c_str(); }
    const char16_t* GetAuthor() override { return u"bench"; }
};

// Sorts its own copy, so the caller's order stays. Five values give the third, twenty give the
// mean of the tenth and eleventh. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // An argument that is no number reads as 0 and is raised to 1, so there is at least one time
    // to take the median of.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // The program's profile, documents and runtime folder stay in this run's folder.
    const QString home = dir.filePath(QStringLiteral("home")), runtime = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // The XDG rules want the runtime folder open to its owner alone, and Qt complains about wider
    // permissions.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("HOME", home.toUtf8().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8().constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    Logger dev;
    dev.table[0] = uint8_t(60);
    dev.table[30] = 13;
    dev.table[31] = 208;
    for (int i = 0; i < kReadings; ++i) {
        // Repeating ramps: channel 1 covers 1150 to 1349, channel 2 covers 1500 to 1899. Reading
        // 30, for example, is 1150 + 210 % 200 = 1160 and 1500 + 90 = 1590.
        const uint16_t a = uint16_t(1150 + (i * 7) % 200), b = uint16_t(1500 + (i * 3) % 400);
        // Low byte first, the order in which the file's samples are kept: 1150 is 0x047E and goes
        // in as 7E 04.
        dev.d1.push_back(uint8_t(a));
        dev.d1.push_back(uint8_t(a >> 8));
        dev.d2.push_back(uint8_t(b));
        dev.d2.push_back(uint8_t(b >> 8));
    }
    const QString hvz = dir.filePath(QStringLiteral("bench.hvz"));
    Out out;
    out.name = hvz.toStdU16String();
    PcTime pc;
    QxFlSetOEM(0);
    // Exit code 1 stands for a bench that could not do its work; 2 is kept for a missed limit or a
    // PDF that never came.
    if (QxFlCreateHvzRecordedDataSorelUSB(&out, &pc, &dev) != 0) return 1;
    {
        // The inner block closes the file, so its buffered bytes are on disk before the reader and
        // xmllint open it by name.
        QFile f(hvz);
        if (!f.open(QIODevice::WriteOnly) || f.write(out.bytes) != out.bytes.size()) return 1;
    }

    // Reading: our reader against libxml2's parse of the same file.
    std::vector<double> reads;
    for (int i = 0; i < 20; ++i) {
        // The time covers loading the tree and mapping it onto records. The checks below and the
        // destruction of both fall outside it.
        const auto t0 = Clock::now();
        corvane::XmlElement root;
        if (corvane::XmlHelper::Load(QFile::encodeName(hvz).constData(), root) != 0) return 1;
        const auto rec = corvane::file::hvz126::HvzFile::Read(root);
        reads.push_back(ms(Clock::now() - t0));
        // A quick but wrong read must not count as a good time; `data` counts bytes, hence twice
        // the readings.
        if (rec->channels.size() != 2 || rec->channels[0].data.size() != 2u * kReadings) return 1;
    }
    std::vector<double> lints;
    for (int i = 0; i < 5; ++i) {
        QProcess p;
        p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--timing"), hvz});
        if (!p.waitForFinished(30000)) return 1;
        // xmllint writes its timing to standard error, not to standard output.
        const QString text = QString::fromUtf8(p.readAllStandardError());
        const auto m = QRegularExpression(QStringLiteral("Parsing took ([0-9.]+) ms")).match(text);
        if (!m.hasMatch()) {
            std::fprintf(stderr, "xmllint gave no timing: %s\n", text.toUtf8().constData());
            return 1;
        }
        lints.push_back(m.captured(1).toDouble());
    }
    // xmllint counts whole milliseconds: below one it says 0.
    const double lint = std::max(1.0, median(lints)), read = median(reads);

    // Startup file to PDF, through the program.
    const std::string program = std::string(QXREPORT_PROGRAM);
    std::vector<double> prints;
    for (int r = 0; r < runs; ++r) {
        // A new name for each run, because the wait below only asks whether the file exists; the
        // PDF of an earlier run would end it at once.
        const QString pdf = dir.filePath(QStringLiteral("bench%1.pdf").arg(r));
        const QString job = dir.filePath(QStringLiteral("job.QxReportStartup"));
        QFile f(job);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // Written anew for each run, since autoDelete makes the program remove the startup file
        // once it has read it. The creation time lies 100 000 seconds after the last reading.
        f.write(("{\"reportType\":\"OmvikReport\",\"autoDelete\":true,\"locale\":\"jpn\",\"celsius\":true,\"createdTime\":1700100000,"
                 "\"daylightSaving\":{\"report\":false,\"record\":false},\"recordFile\":\"" + hvz.toStdString() +
                 "\",\"output\":\"" + pdf.toStdString() +
                 "\",\"prms\":{\"title\":\"bench\",\"reportCh1Table\":true,\"reportCh1Chart\":true,\"reportCh2Table\":true,"
                 "\"reportCh2Chart\":true}}").c_str());
        // Closed before the clock starts, so the program finds the whole text and writing it is
        // not timed.
        f.close();
        const auto t0 = Clock::now();
        const auto child = qx::process::spawn(program, {job.toStdString()});
        if (child.error) return 1;
        bool done = false;
        // Looks every 5 ms, so a time can come out about that much too long. After 60 seconds the
        // run is given up.
        while (!done && Clock::now() - t0 < std::chrono::seconds(60)) {
            done = QFile::exists(pdf);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Taken before the program is told to end, because it keeps its window open after printing
        // and its shutdown is not part of the measurement.
        const double t = ms(Clock::now() - t0);
        ::kill(child.pid, SIGTERM);
        // The next run must not start while this program lives: unless the package allows several
        // starts, the new one would find the instance lock taken, raise the old window and leave
        // without printing.
        qx::process::waitExit(child.pid);
        // Tested only after the child has ended, so a failed run leaves no program behind.
        if (!done) {
            std::fprintf(stderr, "no PDF from run %d\n", r);
            return 2;
        }
        prints.push_back(t);
    }
    const double print = median(prints);
    std::printf("startup file to PDF (%d readings x 2 channels): median %.0f ms over %d runs (limit 3000 ms)\n", kReadings,
                print, runs);
    std::printf("reading the file: median %.2f ms; xmllint parse %.2f ms (limit 2 x)\n", read, lint);
    bool miss = false;
    if (print > 3000) {
        std::printf("MISS: the PDF took longer than 3 s\n");
        miss = true;
    }
    // With xmllint at 4 ms, a read of 7.5 ms passes and one of 8.5 ms misses. As its time counts
    // as at least 1 ms, a read of up to 2 ms passes in any case.
    if (read > 2 * lint) {
        std::printf("MISS: reading took more than twice xmllint's parse\n");
        miss = true;
    }
    return miss ? 2 : 0;
}
