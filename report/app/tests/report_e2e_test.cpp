// The report road end to end: a simulated logger downloaded through the
// communication library, its file written by the file library, a job in the
// main program's startup-file layout, Ladro started as the main program starts
// it, QxReport printing the PDF. The files stay under build/e2e/report/.
#include "filelib/include/qxfl/QxFl.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/presence.h"
#include "report/app/hvz_file.h"
#include "platform/xml/xml_reader.h"
#include "sim/model/logger_model.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/chtype.h"
#include "sorel/core/launch/launch.h"
#include "usbcom/QxSorelCom.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

namespace {

using namespace std::chrono;

constexpr uint32_t kSerial = (29u << 17) | 0x0789;
constexpr int kReadings = 300;
const char kName[] = "温度計・二階";

struct PcTime : IQxFlTime {
    int GetTimeDiff() const override { return -540; }
    int GetStdBias() const override { return 0; }
    int GetDstBias() const override { return -60; }
    const char16_t* GetTimeZone() const override { return u"Tokyo Standard Time"; }
};

// What the download gave, as the file library asks for it.
struct Downloaded : IQxFlSorelUSB {
    uint32_t serial = 0;
    std::string group, unit, ch1, ch2;
    std::vector<uint8_t> table, data1, data2;
    int64_t last = 0;
    uint32_t GetSerial() const override { return serial; }
    const char* GetGroupName() const override { return group.c_str(); }
    const char* GetUnitName() const override { return unit.c_str(); }
    const char* GetCh1Name() const override { return ch1.c_str(); }
    const char* GetCh2Name() const override { return ch2.c_str(); }
    int GetCh1UpperLimitEnabled() const override { return 0; }
    int GetCh1LowerLimitEnabled() const override { return 0; }
    uint16_t GetCh1UpperLimit() const override { return 0; }
    uint16_t GetCh1LowerLimit() const override { return 0; }
    int GetCh2UpperLimitEnabled() const override { return 0; }
    int GetCh2LowerLimitEnabled() const override { return 0; }
    uint16_t GetCh2UpperLimit() const override { return 0; }
    uint16_t GetCh2LowerLimit() const override { return 0; }
    const uint8_t* GetRecTbl() const override { return table.data(); }
    int GetRecTblSize() const override { return int(table.size()); }
    const uint8_t* GetCh1Data() const override { return data1.data(); }
    int GetCh1DataSize() const override { return int(data1.size()); }
    const uint8_t* GetCh2Data() const override { return data2.data(); }
    int GetCh2DataSize() const override { return int(data2.size()); }
    int64_t GetLastDataUnixtime() const override { return last; }
};

// The startup file exactly as the download page writes it: CR LF lines, its
// separators, the blank before the title's comma.
std::string startupText(const std::string& record, const std::string& output, int64_t created) {
    const std::string e = "\r\n";
    return "{" + e + "\"reportType\": \"OmvikReport\"," + e + "\"autoDelete\": true," + e + "\"oem\": \"Ostrel\"," + e +
           "\"locale\": \"jpn\"," + e + "\"timeDiff\": 540," + e + "\"daylightSaving\" : {" + e + "\"report\": false," + e +
           "\"record\": false" + e + "}," + e + "\"celsius\": true," + e + "\"createdTime\": " + std::to_string(created) + "," + e +
           "\"recordFile\": \"" + record + "\"," + e + "\"output\" : \"" + output + "\"," + e + "\"isVaccinationMode\": false," +
           e + "\"prms\" : {" + e + "\"recModeOnetime\": false," + e + "\"title\": \"温度記録レポート\" ," + e +
           "\"warningCh1Sensor\": false," + e + "\"warningCh2Sensor\": false," + e + "\"reportCh1Table\": true," + e +
           "\"reportCh1Chart\": true," + e + "\"reportCh2Table\": true," + e + "\"reportCh2Chart\": true" + e + "}" + e + "}" + e;
}

std::string timeText(int64_t unix) {
    const time_t t = time_t(unix);
    struct tm tm;
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y/%m/%d %H:%M:%S", &tm);
    return b;
}

// Running: the pid answers and is no zombie. QxReport outlives Ladro, so once it
// ends it waits as a zombie for the system's reaper, which may take seconds.
bool alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // "pid (name) state ...": the name may hold blanks and brackets.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || (text[close + 2] != 'Z' && text[close + 2] != 'X');
}

template <class F>
bool waitFor(F f, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (!f()) {
        if (steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return true;
}

TEST(ReportEndToEnd, ADownloadedRecordBecomesAPdfThroughLadroAndQxReport) {
    const QString keep = QStringLiteral(QX_E2E_DIR) + QStringLiteral("/report");
    QDir(keep).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(keep));
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    // A home of the test's own for the programs: the report program's data
    // folder, and the desktop association Ladro looks up first, are then
    // nobody else's (not another run's QxReport, nor one a person registered).
    const QByteArray home = QFile::encodeName(work.filePath(QStringLiteral("home")));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(home)));
    ::setenv("HOME", home.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").constData(), 1);

    // The logger and its download.
    qx::sim::testing::UsbRig rig({{kSerial, 0x1D02, qx::sim::Transport::UsbSerial, kName, {}}});
    std::array<uint8_t, qx::sim::DeviceState::kTableSize> header{};
    header[0] = uint8_t(600 & 0xFF);  // a reading every 10 minutes
    header[1] = uint8_t(600 >> 8);
    rig.logger(kSerial).model->device().setRecordingHeader(header);
    rig.logger(kSerial).model->device().setReadings(qx::sim::makeReadings(kReadings, qx::sim::ReadingPattern::Ramp, 1180));
    // Listed and identified first, as the main view does.
    ASSERT_EQ(QxSorelCom_IsConnect(), 1);
    uint32_t listed = 0;
    uint16_t code = 0;
    char listedName[32] = {}, listedGroup[32] = {};
    ASSERT_EQ(QxSorelCom_GetConctMachInfo(0, &listed, &code, listedName, listedGroup, 10), 0);
    ASSERT_EQ(listed, kSerial);
    Downloaded dev;
    dev.serial = kSerial;
    std::vector<uint16_t> c1(kReadings + 16), c2(kReadings + 16);
    dev.table.assign(128, 0);
    const int n = QxSorelCom_GetRecData_Omvik(kSerial, c1.data(), c2.data(), dev.table.data(), 0, 30);
    ASSERT_EQ(n, kReadings);
    for (int i = 0; i < n; ++i) {
        dev.data1.push_back(uint8_t(c1[i]));
        dev.data1.push_back(uint8_t(c1[i] >> 8));
        dev.data2.push_back(uint8_t(c2[i]));
        dev.data2.push_back(uint8_t(c2[i] >> 8));
    }
    char devName[64] = {}, group[64] = {}, ch1[64] = {}, ch2[64] = {};
    ASSERT_EQ(QxSorelCom_GetName(kSerial, devName, group, ch1, ch2, 10), 0);
    // Names come, and go to the file library, in the ANSI code page.
    ASSERT_EQ(qx::text::ansiToUtf8(devName), kName);
    dev.unit = devName;
    dev.group = group;
    dev.ch1 = ch1;
    dev.ch2 = ch2;
    dev.last = 1700000000;
    const QString hvz = work.filePath(QStringLiteral("温度計 二階.hvz"));
    PcTime pc;
    QxFlSetOEM(0);
    // This family goes through the stream export, as the main program writes it.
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
        const char16_t* GetAuthor() override { return u"Sorel"; }
    } out;
    out.name = hvz.toStdU16String();
    ASSERT_EQ(QxFlCreateHvzRecordedDataSorelUSB(&out, &pc, &dev), 0);
    {
        QFile f(hvz);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(out.bytes), out.bytes.size());
    }

    // What the report must show, read back from the file.
    corvane::XmlElement root;
    ASSERT_EQ(corvane::XmlHelper::Load(QFile::encodeName(hvz).constData(), root), 0);
    const auto rec = corvane::file::hvz126::HvzFile::Read(root);
    ASSERT_FALSE(rec->channels.empty());
    const auto& ch = rec->channels[0];
    ASSERT_EQ(ch.interval, 600u);
    const auto* type = corvane::detail::QxChTypeFromCode(ch.type);
    auto raw = [&](size_t i) { return uint16_t(ch.data[2 * i] | ch.data[2 * i + 1] << 8); };
    std::u16string firstValue, lastValue;
    type->toText16(raw(0), true, firstValue);
    type->toText16(raw(kReadings - 1), true, lastValue);
    const int64_t offset = int64_t(ch.time_diff) * 60;
    const std::string firstTime = timeText(int64_t(ch.unix_time) + offset);
    const std::string lastTime = timeText(int64_t(ch.unix_time) + int64_t(ch.interval) * (kReadings - 1) + offset);

    // The job, and Ladro as the main program starts it.
    const QString pdf = work.filePath(QStringLiteral("温度計 二階.pdf"));
    const QString startup = work.filePath(QStringLiteral("startup.json"));
    {
        QFile f(startup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(startupText(hvz.toStdString(), pdf.toStdString(), 1700100000).c_str());
    }
    QFile::copy(startup, keep + QStringLiteral("/startup.json"));
    const std::string ladro = std::string(QX_PROGRAM_DIR) + "/Ladro";
    const auto started = qx::process::spawn(ladro, sorel::launch::LadroArguments(startup));
    ASSERT_EQ(started.error, 0);
    ASSERT_GE(qx::process::waitExit(started.pid), 0);  // Ladro ends once QxReport's window is there

    EXPECT_TRUE(waitFor([&] { return QFile::exists(pdf); }, seconds(60)));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(startup); }, seconds(10)));
    const auto windows = qx::ui::findWindows(QStringLiteral("QxReport_Module"));
    ASSERT_EQ(windows.size(), 1u);
    const pid_t report = pid_t(windows[0].pid);
    EXPECT_TRUE(windows[0].title.startsWith(QStringLiteral("QxReport")));

    QFile::copy(hvz, keep + QStringLiteral("/record.hvz"));
    QFile::copy(pdf, keep + QStringLiteral("/report.pdf"));

    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString shown = QString::fromUtf8(text.readAllStandardOutput());
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", kSerial);
    EXPECT_TRUE(shown.contains(QLatin1String(serial))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8(kName)));
    EXPECT_TRUE(shown.contains(QString::fromStdString(firstTime))) << firstTime;
    EXPECT_TRUE(shown.contains(QString::fromStdString(lastTime))) << lastTime;
    EXPECT_TRUE(shown.contains(QString::fromStdU16String(firstValue))) << qx::text::utf16ToUtf8(firstValue);
    EXPECT_TRUE(shown.contains(QString::fromStdU16String(lastValue))) << qx::text::utf16ToUtf8(lastValue);

    // Ended by the pid its window names, within 2 s.
    ASSERT_EQ(::kill(report, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return !alive(report); }, seconds(2)));
    if (alive(report)) ::kill(report, SIGKILL);
}

}  // namespace
